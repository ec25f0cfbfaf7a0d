// Bounds on what one published document can cost: the memory of its parsed
// JSON, and the lines it hands to the coverage analysis (points and length of
// one airport's lines, which size the analysis's spatial index: its cells
// hold pieces of segments, so their number follows the length of the lines).
//
// The figures are about ten times the largest real documents: the whole-world
// geometry is estimated at ~6 MiB and ~400,000 points; the largest airport of
// the test data (LFPG) has ~24,000 line nodes and ~600 km of painted lines.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "aptdat/pt.h"

namespace orvl {

// What the parsed JSON of a document may cost, in estimated bytes of memory
// (each value, array, object member and string byte is charged what
// nlohmann::json spends on it), and how deep it may nest.
struct JsonBounds {
  size_t maxCost = 0;
  int maxDepth = 32;
};

enum class JsonRead { Ok, Syntax, TooBig };

// Strict parse of `text` into `out`; stops as soon as a bound is passed
// (TooBig, `out` then null). Never throws.
JsonRead parseBoundedJson(const std::string& text, const JsonBounds& bounds, nlohmann::json& out);

// Bounds of the lines of one airport scope (a geometry's base map or variant,
// or one FTG network).
struct LineBounds {
  size_t maxPoints = 250000;     // LFPG's line nodes, ten times
  double maxLengthM = 6.0e6;     // 6,000 km: LFPG's painted lines, ten times
};

// Adds up lines and tells whether they stay within a LineBounds.
struct LineTally {
  size_t points = 0;
  double lengthM = 0;

  void add(const ftg::Polyline& line);
  void add(const std::vector<ftg::Polyline>& lines);
  // Empty when within; otherwise what was passed, e.g. "more than 250000 points".
  std::string excess(const LineBounds& b) const;
};

// Geometry document: the answer cap, its JSON cost, and all lines together.
inline constexpr size_t kGeometryMaxBytes = size_t(64) << 20;
// A point costs ~144 bytes of parsed JSON as charged, so the JSON bound
// admits ~3.7 million points: about nine times the estimated real geometry.
inline constexpr size_t kGeometryMaxJsonCost = size_t(512) << 20;
inline constexpr size_t kGeometryMaxPoints = 4000000;
inline constexpr size_t kGeometryMaxLines = 1000000;

// FTG network: the answer cap and its JSON cost; the lines are bounded by
// LineBounds per network and by kPassMaxNetPoints over one pass.
inline constexpr size_t kNetMaxBytes = size_t(16) << 20;
inline constexpr size_t kNetMaxJsonCost = size_t(128) << 20;
inline constexpr size_t kPassMaxNetPoints = 4000000;

// FTG airport list.
inline constexpr size_t kAirportListMaxBytes = size_t(1) << 20;
inline constexpr size_t kAirportListMaxJsonCost = size_t(16) << 20;

}  // namespace orvl
