/*
 * Lists the lit stretches of each feature that a pass takes, running inside walkFeatures over the
 * flattened points, codes and cached coverage. extractRuns scans the sub-segments in order: a run
 * starts at a covered sub-segment with a taken code and grows while the code, the coverage and the
 * coverage kind stay the same. takeAndSplit extracts runs before LightSplitter sees the same
 * feature, so both share cached answers and the runs reflect the unsplit rows.
 */
#include "aptdat/taken.h"

#include <cmath>

#include "aptdat/codes.h"
#include "aptdat/features.h"

namespace ftgdb {

namespace {

using ftg::Pt;

bool samePoint(const Pt& a, const Pt& b) {
  return std::fabs(a.lat - b.lat) < 1e-9 && std::fabs(a.lon - b.lon) < 1e-9;
}

// Appends the runs of one feature, walking its flattened chain.
void extractRuns(const ftg::Feature& f, ftg::FeatureCoverage& cov, std::vector<TakenRun>& out) {
  const std::vector<Pt>& P = f.points;
  const std::vector<int32_t>& C = f.codes;
  const size_t n = P.size();
  size_t d = 0;
  while (d + 1 < n) {
    const int32_t e = C[d];
    // Sub-segments with another code, zero length or no coverage start no run.
    if (!ftg::isTakenLight(e) || samePoint(P[d], P[d + 1]) || !cov.covered(d)) {
      ++d;
      continue;
    }
    // f0 fixes the run's kind; the run stops as soon as sub-segment k switches between bar/lead-on
    // and FTG-only.
    const bool f0 = cov.barOrLeadOn(d);
    TakenRun run;
    run.code = e;
    run.ftgOnly = !f0;
    run.points.push_back(P[d]);
    size_t k = d;
    size_t stop;
    for (;;) {
      if (!cov.covered(k) || cov.barOrLeadOn(k) != f0) {
        // The run ends at P[k], and the next scan resumes at sub-segment k, so the next run starts
        // at that same point.
        stop = k;
        break;
      }
      // Coincident points are merged so that no two consecutive run points are equal.
      if (!samePoint(P[k + 1], run.points.back())) run.points.push_back(P[k + 1]);
      // The run also ends after the chain's last sub-segment or where the next point's code
      // differs.
      if (k == n - 2 || C[k + 1] != e) {
        stop = k + 1;
        break;
      }
      ++k;
    }
    // Runs that collapse to one point after merging are dropped.
    if (run.points.size() >= 2) out.push_back(std::move(run));
    d = stop > d ? stop : d + 1;
  }
}

bool nothingToCover(const ftg::SuppressScope& s) { return !s.leadOns && !s.bars && !s.ftgRuns; }

}  // namespace

std::vector<TakenRun> takenByPass(const std::vector<std::string>& rows, const ftg::CoverageIndex& index) {
  std::vector<TakenRun> out;
  ftg::walkFeatures(rows, index, [&](const ftg::Feature& f, ftg::FeatureCoverage& cov) { extractRuns(f, cov, out); });
  return out;
}

std::vector<TakenRun> takenByPass(const std::vector<std::string>& rows, const ftg::SuppressScope& scope) {
  if (nothingToCover(scope)) return {};
  return takenByPass(rows, ftg::buildCoverageIndex(scope));
}

bool takeAndSplit(std::vector<std::string>& rows, const ftg::CoverageIndex& index, std::vector<TakenRun>* taken,
                  int32_t& splitCount) {
  if (taken) taken->clear();
  ftg::LightSplitter splitter(rows);
  ftg::walkFeatures(rows, index, [&](const ftg::Feature& f, ftg::FeatureCoverage& cov) {
    if (taken) extractRuns(f, cov, *taken);  // the rows as given: the split replaces them only at the end
    splitter.feature(f, cov);
  });
  return splitter.finish(splitCount);
}

}  // namespace ftgdb
