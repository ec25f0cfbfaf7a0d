/*
 * Coverage tests in a flat metre frame centred on the tested midpoint, and the entry points that
 * split a block's lit features. segmentDistanceM and inSegmentBox test one polyline segment;
 * nearPolylines and insideBarBox apply them across polylines. barOrLeadOnAt and coveredAt combine
 * the sources, checking lead-ons first, then bars, then FTG runs. segmentCovered flattens one node
 * pair and applies moreThanHalf to the sub-segment midpoints, and splitBlockLights hands the block
 * to walkFeatures and LightSplitter.
 */
#include "aptdat/split.h"

#include <cmath>

#include "aptdat/codes.h"
#include "aptdat/coverage_index.h"
#include "aptdat/features.h"

// The two segment tests are kept out of line so that the plain scan and the
// index run the very same machine code on every candidate.
#if defined(__GNUC__)
#define FTG_OUT_OF_LINE __attribute__((noinline))
#else
#define FTG_OUT_OF_LINE
#endif

namespace ftg {

// m is the frame origin, so t is the clamped projection of the origin onto p to q. Example: a =
// (-3, 4) and b = (3, 4) give de = 6, dd = 36, t = 0.5 and a distance of 4 m.
FTG_OUT_OF_LINE double segmentDistanceM(const Pt& m, double cosM, const Pt& p, const Pt& q) {
  const OffsetM a = offsetM(m, cosM, p);
  const OffsetM b = offsetM(m, cosM, q);
  const double de = b.east - a.east;
  const double dn = b.north - a.north;
  const double dd = de * de + dn * dn;
  double t = 0;
  // A segment shorter than about 3e-5 m is treated as the point p, because t stays 0.
  if (!(dd < 1e-9)) t = -(a.east * de + a.north * dn) / dd;
  if (t < 0) t = 0;
  if (t > 1) t = 1;
  return std::hypot(a.east + t * de, a.north + t * dn);
}

// m is inside when its along-segment coordinate s lies within reachM beyond either end and its
// perpendicular offset is at most halfWidthM. Example: pa = (-10, 0) and pb = (10, 0) give s = 10,
// cross = 0, so m is inside.
FTG_OUT_OF_LINE bool inSegmentBox(const Pt& m, double cosM, const Pt& pa, const Pt& pb,
                                  double reachM, double halfWidthM) {
  const OffsetM a = offsetM(m, cosM, pa);
  const OffsetM b = offsetM(m, cosM, pb);
  const double le = b.east - a.east;
  const double ln = b.north - a.north;
  const double len = std::hypot(le, ln);
  // Segments shorter than 1e-6 m, or with a length that is not a number, never contain the point.
  if (!(len >= 1e-6)) return false;
  const double ue = le / len;
  const double un = ln / len;
  const double s = -(a.east * ue + a.north * un);
  const double cross = a.east * un - a.north * ue;
  return -reachM <= s && s <= len + reachM && std::fabs(cross) <= halfWidthM;
}

bool nearPolylines(const std::vector<Polyline>& lines, const Pt& m, double tolM) {
  // The east scale is computed once per query point and reused for every segment.
  const double cosM = metricCos(m.lat);
  for (const Polyline& line : lines)
    for (size_t i = 1; i < line.size(); ++i)
      if (segmentDistanceM(m, cosM, line[i - 1], line[i]) <= tolM) return true;
  return false;
}

bool insideBarBox(const std::vector<Polyline>& bars, const Pt& m, double reachM,
                  double halfWidthM) {
  const double cosM = metricCos(m.lat);
  for (const Polyline& bar : bars)
    for (size_t i = 1; i < bar.size(); ++i)
      if (inSegmentBox(m, cosM, bar[i - 1], bar[i], reachM, halfWidthM)) return true;
  return false;
}

bool barOrLeadOnAt(const SuppressScope& s, const Pt& m) {
  // A null pointer means that kind of source is absent, and lead-ons are tried before bars.
  if (s.leadOns && nearPolylines(*s.leadOns, m, s.leadOnTolM)) return true;
  return s.bars && insideBarBox(*s.bars, m, s.barReachM, s.barHalfWidthM);
}

bool coveredAt(const SuppressScope& s, const Pt& m) {
  if (barOrLeadOnAt(s, m)) return true;
  return s.ftgRuns && nearPolylines(*s.ftgRuns, m, s.ftgTolM);
}

namespace {

Pt midpoint(const Pt& a, const Pt& b) { return Pt{(a.lat + b.lat) / 2, (a.lon + b.lon) / 2}; }

// Segment coverage over any coverage source (a scope or an index).
template <class Cover>
bool segmentCoveredBy(const Cover& cover, const Node& a, const Node& b) {
  std::vector<Pt> pts;
  pts.reserve(9);
  pts.push_back(a.pos);
  bezSegment(a, b, pts, 8);
  // pts.size() - 1 is 1 for a straight pair or 8 when either node is a bezier node.
  return moreThanHalf(pts.size() - 1, [&](size_t i) { return coveredAt(cover, midpoint(pts[i], pts[i + 1])); });
}

}  // namespace

bool segmentCovered(const SuppressScope& scope, const Node& a, const Node& b) {
  return segmentCoveredBy(scope, a, b);
}

bool segmentCovered(const CoverageIndex& index, const Node& a, const Node& b) {
  return segmentCoveredBy(index, a, b);
}

bool splitBlockLights(std::vector<std::string>& rows, const CoverageIndex& index,
                      int32_t& splitCount) {
  LightSplitter splitter(rows);
  walkFeatures(rows, index, [&](const Feature& f, FeatureCoverage& cover) { splitter.feature(f, cover); });
  return splitter.finish(splitCount);
}

bool splitBlockLights(std::vector<std::string>& rows, const SuppressScope& scope,
                      int32_t& splitCount) {
  splitCount = 0;
  // With no source at all, no index is built and the rows are left as they are.
  if (!scope.leadOns && !scope.bars && !scope.ftgRuns) return false;  // nothing can be covered
  return splitBlockLights(rows, buildCoverageIndex(scope), splitCount);
}

namespace {

// The row's tokens when it is a node row of at least three tokens.
bool nodeTokens(const std::string& row, std::vector<std::string_view>& t) {
  tokViews(row, t);
  // Only node rows with at least three tokens qualify; the string overloads return any other row
  // unchanged.
  return t.size() >= 3 && isNode(codeOf(t[0]));
}

}  // namespace

std::string stripLightCodes(const std::string& row) {
  std::vector<std::string_view> t;
  return nodeTokens(row, t) ? stripLightCodes(t.data(), t.size()) : row;
}

std::string endNodeRow(const std::string& row) {
  std::vector<std::string_view> t;
  return nodeTokens(row, t) ? endNodeRow(t.data(), t.size()) : row;
}

}  // namespace ftg
