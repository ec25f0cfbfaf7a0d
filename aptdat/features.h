// The one walk over an airport block that the taken runs and the splitting
// share: every row is tokenised once, every "120" feature's node rows are read
// once and its chain flattened once, and each coverage question about a
// sub-segment midpoint is asked at most once, whoever asks it first.
//
// A feature is a "120" row and the node rows (111 to 116) right after it; any
// other row ends it. Only readable features are handed out: two node rows or
// more, each of at least three tokens (the others are left as they are by
// both the split and the taken runs).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "aptdat/coverage_index.h"
#include "aptdat/rows.h"

namespace ftg {

struct Feature {
  size_t header = 0;  // index of the "120" row in the block; the node rows follow it
  std::vector<Node> nodes;  // one per node row, in order
  // The chain flattened: node i's position is points[first[i]]; a segment to
  // the next node adds 1 point (straight) or 8 (bezier). codes[k] is the
  // lighting code in force on the sub-segment that starts at points[k]: that
  // of the last node up to there that has one and does not end the line
  // (115, 116), or -1.
  std::vector<Pt> points;
  std::vector<int32_t> codes;
  std::vector<uint32_t> first;

  size_t nodeRows() const { return nodes.size(); }
  // The tokens of node row i (views into the block's rows).
  const std::string_view* tokens(size_t i) const { return tokenList.data() + tokenStart[i]; }
  size_t tokenCount(size_t i) const { return tokenStart[i + 1] - tokenStart[i]; }

  // Every node row's tokens back to back; row i's begin at tokenStart[i]
  // (one more offset than rows).
  std::vector<std::string_view> tokenList;
  std::vector<uint32_t> tokenStart;
};

// The segment rule: whether strictly more than half of a segment's k
// sub-segments are covered (its only one when k is 1), asking covered(j) in
// order and stopping as soon as the answer is known.
template <class Covered>
bool moreThanHalf(size_t k, Covered covered) {
  size_t c = 0;
  for (size_t j = 0; j < k; ++j) {
    if (covered(j)) ++c;
    if (2 * c > k) return true;                    // already more than half
    if (2 * (c + (k - 1 - j)) <= k) return false;  // can no longer reach it
  }
  return 2 * c > k;
}

// The coverage of one feature's sub-segment midpoints, each predicate asked
// at most once.
class FeatureCoverage {
 public:
  explicit FeatureCoverage(const CoverageIndex& index) : index_(index) {}
  void reset(const Feature& f);

  bool barOrLeadOn(size_t k);  // at the midpoint of sub-segment k
  bool covered(size_t k);      // barOrLeadOn, or near an FTG polyline
  // The segment between node i and node i + 1 (segmentCovered's rule: its one
  // midpoint, or strictly more than half of its eight).
  bool segmentCovered(size_t i);

 private:
  Pt mid(size_t k) const;
  const CoverageIndex& index_;
  const Feature* f_ = nullptr;
  std::vector<signed char> barOrLeadOn_, ftg_;  // -1 not asked yet
};

using FeatureFn = std::function<void(const Feature&, FeatureCoverage&)>;

// Walks the rows once and calls `onFeature` for each readable feature, in
// block order. The rows must not change during the walk.
void walkFeatures(const std::vector<std::string>& rows, const CoverageIndex& index, const FeatureFn& onFeature);

// The rewrite of splitBlockLights, fed one feature at a time by a walk over
// `rows`; finish() puts the result in place.
class LightSplitter {
 public:
  explicit LightSplitter(std::vector<std::string>& rows) : rows_(rows) {}
  void feature(const Feature& f, FeatureCoverage& cover);
  // Replaces the rows when a feature changed; returns whether one did and
  // sets splitCount to the extra pieces made.
  bool finish(int32_t& splitCount);

 private:
  void copyUpTo(size_t row);
  std::vector<std::string>& rows_;
  std::vector<std::string> out_;  // filled from the first change on
  size_t next_ = 0;               // first row not yet copied to out_
  bool changed_ = false;
  int32_t splits_ = 0;
  std::vector<char> covered_;
};

// The two row forms of aptdat/split.h over the tokens of a node row (codes
// 111 to 116, at least three tokens).
std::string stripLightCodes(const std::string_view* tokens, size_t count);
std::string endNodeRow(const std::string_view* tokens, size_t count);

}  // namespace ftg
