#include "aptdat/rows.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "aptdat/codes.h"

namespace ftg {

double metricCos(double refLatDeg) { return std::cos(refLatDeg * metricPi / 180.0); }

namespace {

// Plain decimal text: an optional minus, digits, optionally a point and digits.
bool plainDecimal(std::string_view s) {
  size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
  const size_t intStart = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == intStart) return false;
  if (i == s.size()) return true;
  if (s[i] != '.') return false;
  const size_t fracStart = ++i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i == s.size() && i > fracStart;
}

// Calls f with the token as a NUL-terminated string, for the C readers.
template <class F>
auto withCString(std::string_view s, F f) {
  char small[64];
  if (s.size() < sizeof small) {
    s.copy(small, s.size());
    small[s.size()] = '\0';
    return f(static_cast<const char*>(small));
  }
  const std::string copy(s);
  return f(copy.c_str());
}

// atof's value. Plain decimal text, as every coordinate in practice, goes
// through from_chars where the library has it: both round correctly, so the
// value is the same, and from_chars neither depends on the locale nor is slow.
double readDouble(std::string_view s) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  if (plainDecimal(s)) {
    double v = 0;
    const std::from_chars_result r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return v;
  }
#endif
  return withCString(s, [](const char* c) { return std::atof(c); });
}

// atoi's reading (leading blanks, sign, digits; otherwise 0) without its
// undefined behaviour on overflow: out-of-range text saturates.
long long readInt(std::string_view s) {
  return withCString(s, [](const char* c) { return std::strtoll(c, nullptr, 10); });
}

}  // namespace

std::string_view nextToken(std::string_view row, size_t& pos) {
  const size_t n = row.size();
  size_t i = pos;
  while (i < n && isRowBlank(row[i])) ++i;
  size_t j = i;
  while (j < n && !isRowBlank(row[j])) ++j;
  pos = j;
  return row.substr(i < n ? i : n, j - i);
}

void tokViews(std::string_view row, std::vector<std::string_view>& out) {
  size_t pos = 0;
  for (std::string_view t = nextToken(row, pos); !t.empty(); t = nextToken(row, pos)) out.push_back(t);
}

std::vector<std::string> tok(const std::string& row) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (std::string_view t = nextToken(row, pos); !t.empty(); t = nextToken(row, pos)) out.emplace_back(t);
  return out;
}

bool icaoCodeRow(std::string_view row, std::string_view& icao) {
  if (row.substr(0, kMetadataText.size()) != kMetadataText) return false;
  size_t pos = 0;
  nextToken(row, pos);
  if (nextToken(row, pos) != "icao_code") return false;
  const std::string_view id = nextToken(row, pos);
  if (id.empty()) return false;
  icao = id;
  return true;
}

std::string_view headerIcao(std::string_view header) {
  size_t pos = 0;
  std::string_view t;
  for (int i = 0; i < 5; ++i) {
    t = nextToken(header, pos);
    if (t.empty()) break;
  }
  return t;
}

void BlockId::header(std::string_view row) {
  icao.assign(headerIcao(row));
  fromRow = false;
  this->row(row);
}

void BlockId::row(std::string_view row) {
  std::string_view id;
  if (!fromRow && icaoCodeRow(row, id)) {
    icao.assign(id);
    fromRow = true;
  }
}

std::string blockIcao(const std::vector<std::string>& headerTokens,
                      const std::vector<std::string>& rows) {
  std::string_view icao;
  for (const std::string& row : rows)
    if (icaoCodeRow(row, icao)) return std::string(icao);
  if (headerTokens.size() >= 5) return headerTokens[4];
  return std::string();
}

Node parseNode(const std::string_view* t, size_t count) {
  Node n;
  if (count < 3) return n;  // callers never pass such a row
  const int32_t code = codeOf(t[0]);
  n.isBezier = isBezierNode(code);
  n.isEnd = isChainEnd(code);
  n.closesLoop = closesLoop(code);
  n.pos.lat = readDouble(t[1]);
  n.pos.lon = readDouble(t[2]);
  if (n.isBezier && count >= 5) {
    n.ctrl.lat = readDouble(t[3]);
    n.ctrl.lon = readDouble(t[4]);
  }
  for (size_t i = n.isBezier ? 5 : 3; i < count; ++i) {
    long long v = readInt(t[i]);
    if (v >= lightcode::kFirst && v <= lightcode::kLast) n.light = static_cast<int32_t>(v);
  }
  return n;
}

Node parseNode(const std::vector<std::string>& t) {
  std::vector<std::string_view> views(t.begin(), t.end());
  return parseNode(views.data(), views.size());
}

void bezSegment(const Node& a, const Node& b, std::vector<Pt>& out, int32_t steps) {
  if (!a.isBezier && !b.isBezier) {
    out.push_back(b.pos);
    return;
  }
  if (steps <= 0) return;
  const Pt p0 = a.pos;
  const Pt p3 = b.pos;
  const Pt c1 = a.isBezier ? a.ctrl : a.pos;
  const Pt c2 = b.isBezier ? Pt{2 * b.pos.lat - b.ctrl.lat, 2 * b.pos.lon - b.ctrl.lon} : b.pos;
  for (int32_t i = 1; i <= steps; ++i) {
    if (i == steps) {  // t = 1 is b itself, also when a control point is not finite
      out.push_back(p3);
      break;
    }
    const double t = static_cast<double>(i) / static_cast<double>(steps);
    const double u = 1.0 - t;
    const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
    out.push_back(Pt{w0 * p0.lat + w1 * c1.lat + w2 * c2.lat + w3 * p3.lat,
                     w0 * p0.lon + w1 * c1.lon + w2 * c2.lon + w3 * p3.lon});
  }
}

}  // namespace ftg
