// The readers of the server's JSON answers (geometry, FTG airport list, FTG
// network, release) over the same bytes. Properties: each reader accepts or
// refuses with a message, and never throws; what it accepts is of the shape
// the pass relies on (polylines of two points or more, counts that match the
// stored lines, pairs whose airport is listed, a release with a version).
#include <cstdint>
#include <set>

#include "maps/ftg_net.h"
#include "maps/geometry.h"
#include "tests/fuzz/fuzz_support.h"
#include "update/release.h"

namespace {

void checkLines(const std::vector<ftg::Polyline>& lines) {
  for (const ftg::Polyline& l : lines) fuzz::check(l.size() >= 2, "a stored polyline has two points or more");
}

void geometry(const std::string& body) {
  orvl::Geometry g;
  std::string err;
  if (!orvl::readGeometryAnswer("host", body, g, err)) {
    fuzz::check(!err.empty(), "a refused geometry says why");
    return;
  }
  fuzz::check(!g.airports.empty(), "an accepted geometry holds an airport");
  size_t bars = 0, leads = 0, variants = 0;
  for (const auto& a : g.airports) {
    checkLines(a.second.base.bars);
    checkLines(a.second.base.leadOns);
    bars += a.second.base.bars.size();
    leads += a.second.base.leadOns.size();
    variants += a.second.variants.size();
    bool lines = !a.second.base.bars.empty() || !a.second.base.leadOns.empty();
    for (const auto& v : a.second.variants) {
      checkLines(v.second.bars);
      checkLines(v.second.leadOns);
      fuzz::check(!v.second.bars.empty() || !v.second.leadOns.empty(), "a stored variant has lines");
      lines = true;
    }
    fuzz::check(lines, "a stored airport has lines");
  }
  fuzz::check(bars == static_cast<size_t>(g.barCount) && leads == static_cast<size_t>(g.leadCount) &&
                  variants == static_cast<size_t>(g.variantCount),
              "the counts are those of the stored lines");
}

void airportList(const std::string& body) {
  std::set<std::string> airports, pairs;
  std::string err;
  const bool ok = orvl::readFtgAirportsAnswer("host", body, airports, pairs, err);
  fuzz::check(ok || !err.empty(), "a refused airport list says why");
  for (const std::string& p : pairs) {
    const size_t sep = p.find(orvl::kPairSep);
    fuzz::check(sep != std::string::npos && airports.count(p.substr(0, sep)) == 1, "a pair's airport is listed");
  }
}

void network(const std::string& body) {
  orvl::FtgNet net;
  std::string err;
  orvl::NetBudget budget;
  const bool ok = orvl::readFtgNetAnswer("host", "XDMA", body, net, err, &budget);
  checkLines(net.edges);
  fuzz::check(ok || !err.empty() || (net.available && net.edges.empty()),
              "a refused network says why, unless it just has no usable edge");
  fuzz::check(!ok || net.available || net.edges.empty(), "a network that is not available has no edges");
}

void release(const std::string& body) {
  orvl::Release r;
  std::string err;
  const bool ok = orvl::readRelease(body, r, err, "xplane");
  fuzz::check(ok ? !r.version.empty() : !err.empty(), "a release has a version, a refusal a message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  try {
    geometry(body);
    airportList(body);
    network(body);
    release(body);
  } catch (...) {
    fuzz::check(false, "no reader throws");
  }
  return 0;
}
