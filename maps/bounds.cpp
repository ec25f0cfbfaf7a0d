/*
 * Parses JSON through a SAX handler that charges an estimated memory cost for each event before
 * passing it on to nlohmann's own DOM builder. A document is thus refused while it is read, not
 * after it has been built. The handler stops the parse by returning false once the cost or the
 * nesting depth passes its JsonBounds, and it sets tooBig so parseBoundedJson can tell a bound
 * from bad syntax. LineTally sums the points and approximate lengths of polylines for the line
 * bounds.
 */
#include "maps/bounds.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace orvl {
namespace {

using nlohmann::json;

// What nlohmann::json spends, a little over: a value's slot (twice, as an
// array's buffer grows by doubling), a container's own record with its heap
// block, an object member's tree node, a string's record.
constexpr size_t kValue = 32;
constexpr size_t kContainer = 48;
constexpr size_t kMember = 64;
constexpr size_t kString = 32;

// The DOM builder of nlohmann::json, charged as it goes.
class CostedSax {
 public:
  // The DOM builder writes straight into `out`; with false, a syntax error makes parse_error
  // return false instead of throwing, so sax_parse returns false and tooBig tells the two causes
  // apart.
  CostedSax(json& out, const JsonBounds& b) : dom_(out, false), bounds_(b) {}
  bool tooBig = false;

  bool null() { return charge(kValue) && dom_.null(); }
  bool boolean(bool v) { return charge(kValue) && dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return charge(kValue) && dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return charge(kValue) && dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) {
    return charge(kValue) && dom_.number_float(v, s);
  }
  // A string is charged its slot, its record and its bytes: a 10-byte string costs 32 + 32 + 10 =
  // 74.
  bool string(json::string_t& v) { return charge(kValue + kString + v.size()) && dom_.string(v); }
  bool binary(json::binary_t& v) { return charge(kValue + v.size()) && dom_.binary(v); }
  // Depth is checked before cost, and each container is charged its slot plus its record.
  bool start_object(size_t n) { return enter() && charge(kValue + kContainer) && dom_.start_object(n); }
  bool key(json::string_t& k) { return charge(kMember + k.size()) && dom_.key(k); }
  // Closing a container charges nothing; the depth falls again, so sibling containers do not add
  // up as nesting.
  bool end_object() { --depth_; return dom_.end_object(); }
  bool start_array(size_t n) { return enter() && charge(kValue + kContainer) && dom_.start_array(n); }
  bool end_array() { --depth_; return dom_.end_array(); }
  bool parse_error(size_t pos, const std::string& tok, const nlohmann::detail::exception& e) {
    return dom_.parse_error(pos, tok, e);
  }

 private:
  // Cost only grows and nothing is refunded when a container closes, so the total estimates the
  // whole document.
  bool charge(size_t n) {
    cost_ += n;
    if (cost_ <= bounds_.maxCost) return true;
    tooBig = true;
    return false;
  }
  bool enter() {
    if (++depth_ <= bounds_.maxDepth) return true;
    tooBig = true;
    return false;
  }
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  JsonBounds bounds_;
  size_t cost_ = 0;
  int depth_ = 0;
};

// Flat-earth approximation: 111,320 m per degree, with the longitude difference scaled by the
// cosine of the mean latitude. Two points one degree of latitude apart give 111,320 m; one degree
// of longitude at latitude 60 gives about 55,660 m.
double metres(const ftg::Pt& a, const ftg::Pt& b) {
  constexpr double kPerDegree = 111320.0;
  constexpr double kRad = 3.14159265358979323846 / 180.0;
  const double dLat = (b.lat - a.lat) * kPerDegree;
  const double dLon = (b.lon - a.lon) * kPerDegree * std::cos((a.lat + b.lat) / 2 * kRad);
  return std::sqrt(dLat * dLat + dLon * dLon);
}

}  // namespace

JsonRead parseBoundedJson(const std::string& text, const JsonBounds& bounds, json& out) {
  // Reset first, so no outcome leaves an earlier value in `out`.
  out = json();
  try {
    CostedSax sax(out, bounds);
    // Strict: anything after the top-level value is a syntax error.
    const bool ok = json::sax_parse(text, &sax, json::input_format_t::json, true);
    if (ok) return JsonRead::Ok;
    // Drops whatever the DOM builder had built before the parse stopped.
    out = json();
    return sax.tooBig ? JsonRead::TooBig : JsonRead::Syntax;
  } catch (...) {
    out = json();
    return JsonRead::Syntax;
  }
}

void LineTally::add(const ftg::Polyline& line) {
  points += line.size();
  // A line of n points adds n points and n - 1 segments; a single point adds no length.
  for (size_t i = 1; i < line.size(); ++i) lengthM += metres(line[i - 1], line[i]);
}

void LineTally::add(const std::vector<ftg::Polyline>& lines) {
  for (const auto& l : lines) add(l);
}

std::string LineTally::excess(const LineBounds& b) const {
  // Points are checked first, so when both bounds are passed the message names the points.
  if (points > b.maxPoints) return "more than " + std::to_string(b.maxPoints) + " points";
  // A length that is not a finite number (a coordinate of 1e400) fails too.
  if (!(lengthM <= b.maxLengthM))
    return "lines longer than " + std::to_string(static_cast<long long>(b.maxLengthM / 1000)) + " km";
  return "";
}

}  // namespace orvl
