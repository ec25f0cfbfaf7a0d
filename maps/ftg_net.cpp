// Publisher picks, the FTG airport list and one airport's FTG network.
#include "maps/ftg_net.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "maps/bounds.h"
#include "net/net.h"

namespace orvl {
namespace {

using nlohmann::json;

// A member that must be a string when present: false when it is of another
// type; `out` is empty when the member is missing.
bool optString(const json& obj, const char* key, std::string& out) {
  // Cleared first, so a missing member reads as empty and not as the caller's earlier value.
  out.clear();
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// A point is an array whose first two entries are numbers.
bool readPoint(const json& v, ftg::Pt& p) {
  // Entries after the second are ignored: [1.5, 2.5, 100] reads as a point.
  if (!v.is_array() || v.size() < 2 || !v[0].is_number() || !v[1].is_number()) return false;
  p = {v[0].get<double>(), v[1].get<double>()};
  return true;
}

// Unreadable is a member of the wrong type; NoGeometry is a network marked available whose nodes
// are missing or whose edges are not an array.
enum class NetRead { Ok, Unreadable, NoGeometry };

NetRead readNet(const json& doc, FtgNet& out) {
  if (!doc.is_object()) return NetRead::Unreadable;
  auto avail = doc.find("available");
  if (avail != doc.end() && !avail->is_boolean()) return NetRead::Unreadable;
  std::string geom, pubRev;
  if (!optString(doc, "geom", geom) || !optString(doc, "pubRev", pubRev)) return NetRead::Unreadable;
  // Available only when the member is present and true; a document without it is read as not
  // available, and its geometry is not looked at.
  out.available = avail != doc.end() && avail->get<bool>();
  out.byPublisher = geom == "publisher";
  out.pubRev = pubRev;
  if (!out.available) return NetRead::Ok;

  auto nodes = doc.find("nodes");
  auto edges = doc.find("edges");
  // The nodes member must exist, but its type is checked per edge: when it is not an object, every
  // edge is skipped and the result is Ok with no edges.
  if (nodes == doc.end() || edges == doc.end() || !edges->is_array()) return NetRead::NoGeometry;
  for (const json& e : *edges) {
    if (!e.is_object()) return NetRead::Unreadable;
    std::string a, b;
    // Each edge must be an object with string ends even when it is skipped later; a single bad
    // edge makes the whole network unreadable.
    if (!optString(e, "a", a) || !optString(e, "b", b)) return NetRead::Unreadable;
    if (!nodes->is_object()) continue;
    auto na = nodes->find(a);
    auto nb = nodes->find(b);
    // An edge naming an unknown node is skipped without error; a missing end reads as "" and is
    // looked up as that key.
    if (na == nodes->end() || nb == nodes->end()) continue;
    ftg::Polyline line;
    ftg::Pt p;
    // A start node that is not a point is left out, yet the edge can still be built from its shape
    // and end: a bad start, one shape point and an end give two points.
    if (readPoint(*na, p)) line.push_back(p);
    auto shape = e.find("shape");
    if (shape != e.end() && shape->is_array())
      for (const json& s : *shape)
        if (readPoint(s, p)) line.push_back(p);
    if (!readPoint(*nb, p)) continue;  // no end node: the edge is dropped
    line.push_back(p);
    // With fewer than two points there is no segment, so the edge is dropped.
    if (line.size() >= 2) out.edges.push_back(std::move(line));
  }
  return NetRead::Ok;
}

}  // namespace

// The unreserved characters of RFC 3986 pass unchanged; every other byte, each byte of a UTF-8
// character included, becomes %XX with upper-case hex: "A B" becomes "A%20B".
std::string percentEncode(const std::string& s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Reads a flat object whose string members map key to value; other members are skipped, and a
// missing or unparsable file gives an empty map.
std::unordered_map<std::string, std::string> loadPublishers(const std::string& pluginDir) {
  std::unordered_map<std::string, std::string> out;
  try {
    std::ifstream f(pluginDir + "/resources/publishers.json", std::ios::binary);
    if (!f) return out;
    const json doc = json::parse(f, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return out;
    for (auto it = doc.begin(); it != doc.end(); ++it)
      if (it.value().is_string()) out[it.key()] = it.value().get<std::string>();
  } catch (...) {
    // An exception part way through discards the entries read so far.
    out.clear();
  }
  return out;
}

bool fetchFtgAirports(const std::string& host, int port, std::set<std::string>& airports,
                      std::set<std::string>& pairs, std::string& err) {
  std::string body, note;
  bool tooLarge = false;
  // An empty body counts as no answer as well.
  if (!net::get(host, port, "/api/ftg/airports", body, "", kAirportListMaxBytes, tooLarge, &note) ||
      body.empty()) {
    err = tooLarge ? "the FTG airport list from " + host + " is larger than 1 MiB"
                   : "no answer from " + host + note;
    return false;
  }
  return readFtgAirportsAnswer(host, body, airports, pairs, err);
}

bool readFtgAirportsAnswer(const std::string& host, const std::string& body, std::set<std::string>& airports,
                           std::set<std::string>& pairs, std::string& err) {
  const std::string unreadable = "could not read the FTG airport list";
  try {
    json doc;
    // The list is bounded at 16 MiB of estimated JSON cost and 32 levels of nesting.
    const JsonRead read = parseBoundedJson(body, {kAirportListMaxJsonCost, 32}, doc);
    if (read == JsonRead::TooBig) {
      err = "the FTG airport list from " + host + " is too large to read";
      return false;
    }
    if (read != JsonRead::Ok) {
      err = unreadable;
      return false;
    }
    // find is called only on an object; for anything else `list` is end() and the check below
    // reports no list.
    auto list = doc.is_object() ? doc.find("airports") : doc.end();
    if (!doc.is_object() || list == doc.end() || !list->is_array()) {
      err = "no airport list";
      return false;
    }
    // The sets are not cleared here or on failure: entries added before a later bad entry stay in
    // them.
    for (const json& e : *list) {
      if (!e.is_object()) {
        err = unreadable;
        return false;
      }
      std::string platform, icao, publisher;
      if (!optString(e, "platform", platform)) {
        err = unreadable;
        return false;
      }
      // Entries for other platforms are skipped before their other members are checked.
      if (platform != "xplane") continue;
      if (!optString(e, "icao", icao)) {
        err = unreadable;
        return false;
      }
      // An entry without an icao is skipped before its publisher is checked.
      if (icao.empty()) continue;
      airports.insert(icao);
      if (!optString(e, "publisher", publisher)) {
        err = unreadable;
        return false;
      }
      // The icao and publisher joined by kPairSep; a missing publisher gives the icao and kPairSep
      // alone.
      pairs.insert(icao + kPairSep + publisher);
    }
    return true;
  } catch (...) {
    err = unreadable;
    return false;
  }
}

bool fetchFtgNet(const std::string& host, int port, const std::string& icao,
                 const std::string& publisher, FtgNet& out, std::string& err, NetBudget* budget) {
  std::string path = "/api/ftg/" + icao + "/net?platform=xplane";
  if (!publisher.empty()) path += "&publisher=" + percentEncode(publisher);
  std::string body, note;
  bool tooLarge = false;
  if (!net::get(host, port, path, body, "", kNetMaxBytes, tooLarge, &note) || body.empty()) {
    err = tooLarge ? icao + ": the network from " + host + " is larger than 16 MiB"
                   : "no answer for " + icao + note;
    return false;
  }
  return readFtgNetAnswer(host, icao, std::move(body), out, err, budget);
}

bool readFtgNetAnswer(const std::string& host, const std::string& icao, std::string body, FtgNet& out,
                      std::string& err, NetBudget* budget) {
  NetRead r = NetRead::Unreadable;
  try {
    json doc;
    const JsonRead read = parseBoundedJson(body, {kNetMaxJsonCost, 32}, doc);
    // Swapping with an empty string frees the body's buffer before the parsed document is walked.
    std::string().swap(body);
    if (read == JsonRead::TooBig) {
      err = icao + ": the network from " + host + " is too large to read";
      return false;
    }
    // A syntax error leaves r as Unreadable.
    if (read == JsonRead::Ok) r = readNet(doc, out);
  } catch (...) {
    r = NetRead::Unreadable;
  }
  if (r == NetRead::Unreadable) {
    err = icao + ": could not read the network";
    return false;
  }
  if (r == NetRead::NoGeometry) {
    err = icao + ": no network geometry";
    return false;
  }
  // A network that is not available succeeds with no edges and is not charged to the budget.
  if (!out.available) return true;
  LineTally tally;
  tally.add(out.edges);
  std::string why = tally.excess(LineBounds());
  // The pass budget is checked only once the line bounds hold.
  if (why.empty() && budget && tally.points > budget->pointsLeft)
    why = "more points than the networks of one pass may hold (" +
          std::to_string(kPassMaxNetPoints) + ")";
  if (!why.empty()) {
    // shrink_to_fit hands the refused geometry's memory back instead of only emptying the vector.
    out.edges.clear();
    out.edges.shrink_to_fit();
    err = icao + ": the network from " + host + " is past its bounds: " + why;
    return false;
  }
  // Points are taken from the budget only on success, so a refused network costs the pass nothing.
  if (budget) budget->pointsLeft -= tally.points;
  // An available network that yields no edges returns false without setting err.
  return !out.edges.empty();
}

}  // namespace orvl
