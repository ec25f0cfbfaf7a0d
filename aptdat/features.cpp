/*
 * Groups each "120" row with the node rows that follow it, reads and flattens that chain once, and
 * passes each readable feature to a callback along with one FeatureCoverage cache. walkFeatures
 * collects token views into the Feature's shared token list and offset table. Its close() checks
 * the feature, flattens it through readFeature, resets the cache and calls the callback.
 * FeatureCoverage remembers two predicates per sub-segment midpoint, so callbacks that run on the
 * same feature share the answers. LightSplitter copies rows into out_ lazily, rewrites each
 * feature that has a covered segment, and cuts it where coverage flips; finish() swaps the new
 * rows in.
 */
#include "aptdat/features.h"

#include <algorithm>

#include "aptdat/codes.h"

namespace ftg {

namespace {

// Reads the collected node rows of a feature and flattens its chain; false
// when a row has fewer than three tokens.
bool readFeature(Feature& f) {
  // n is the node row count: tokenStart holds one more offset than there are rows, and the caller
  // ensures it has at least three entries.
  const size_t n = f.tokenStart.size() - 1;
  f.nodes.clear();
  for (size_t i = 0; i < n; ++i) {
    const size_t count = f.tokenStart[i + 1] - f.tokenStart[i];
    if (count < 3) return false;
    f.nodes.push_back(parseNode(f.tokenList.data() + f.tokenStart[i], count));
  }
  f.points.clear();
  f.codes.clear();
  f.first.clear();
  int32_t code = -1;
  for (size_t i = 0; i + 1 < n; ++i) {
    const Node& a = f.nodes[i];
    // The loop stops before the last node, so only ends inside the chain can reach here; a 115 or
    // 116 there does not change the code that carries forward.
    const bool terminating = a.isEnd && !a.closesLoop;  // 115, 116
    if (!terminating && a.light != -1) code = a.light;
    f.first.push_back(static_cast<uint32_t>(f.points.size()));
    f.points.push_back(a.pos);
    // Example for a straight segment: a.pos is pushed, bezSegment pushes b.pos, and the pop
    // removes it, leaving one point. A bezier segment leaves 1 + 8 - 1 = 8 points, so first[i + 1]
    // - first[i] is 1 or 8.
    bezSegment(a, f.nodes[i + 1], f.points, 8);
    f.points.pop_back();  // b's position: the next segment's first point
    // Each point just added takes the code in force from node i, so codes stays as long as points.
    f.codes.resize(f.points.size(), code);
  }
  // The final node's position closes the chain. It takes the last code in force, so three straight
  // nodes give points [p0, p1, p2], first [0, 1, 2] and three equal codes.
  f.first.push_back(static_cast<uint32_t>(f.points.size()));
  f.points.push_back(f.nodes.back().pos);
  f.codes.push_back(code);
  return true;
}

// Builds `first` followed by tokens [from, to), each preceded by a space.
std::string joined(const std::string_view* t, size_t from, size_t to, std::string_view first) {
  std::string out(first);
  for (size_t i = from; i < to; ++i) {
    out += ' ';
    out += t[i];
  }
  return out;
}

}  // namespace

void FeatureCoverage::reset(const Feature& f) {
  f_ = &f;
  // Both caches are indexed by the starting point of each sub-segment, and -1 marks a midpoint not
  // yet asked.
  barOrLeadOn_.assign(f.points.size(), -1);
  ftg_.assign(f.points.size(), -1);
}

// k + 1 must be a valid point index, so k runs up to points.size() - 2.
Pt FeatureCoverage::mid(size_t k) const {
  const std::vector<Pt>& p = f_->points;
  return Pt{(p[k].lat + p[k + 1].lat) / 2, (p[k].lon + p[k + 1].lon) / 2};
}

bool FeatureCoverage::barOrLeadOn(size_t k) {
  if (barOrLeadOn_[k] < 0) barOrLeadOn_[k] = barOrLeadOnAt(index_, mid(k)) ? 1 : 0;
  return barOrLeadOn_[k] != 0;
}

bool FeatureCoverage::covered(size_t k) {
  if (barOrLeadOn(k)) return true;
  // The FTG query runs only when the bar/lead-on test failed, and its answer is cached separately
  // for barOrLeadOn callers.
  if (ftg_[k] < 0) ftg_[k] = nearFtgAt(index_, mid(k)) ? 1 : 0;
  return ftg_[k] != 0;
}

bool FeatureCoverage::segmentCovered(size_t i) {
  const size_t from = f_->first[i];
  // Segment i covers sub-segments first[i] to first[i + 1] - 1, so moreThanHalf sees k = 1 or 8.
  return moreThanHalf(f_->first[i + 1] - from, [&](size_t j) { return covered(from + j); });
}

void walkFeatures(const std::vector<std::string>& rows, const CoverageIndex& index, const FeatureFn& onFeature) {
  Feature f;
  FeatureCoverage cover(index);
  bool open = false;
  auto close = [&] {
    if (!open) return;
    open = false;
    // tokenStart has one entry plus one per node row, so a size below 3 means fewer than two node
    // rows.
    if (f.tokenStart.size() < 3 || !readFeature(f)) return;  // fewer than two node rows, or unreadable
    cover.reset(f);
    onFeature(f, cover);
  };
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::string_view row = rows[r];
    size_t pos = 0;
    const std::string_view first = nextToken(row, pos);
    const int32_t code = codeOf(first);
    // A "120" row closes any open feature and starts a new one; tokenList holds views into `rows`,
    // which must therefore stay unchanged until close().
    if (code == rowcode::kLinearFeature) {
      close();
      open = true;
      f.header = r;
      f.tokenList.clear();
      f.tokenStart.assign(1, 0);
    } else if (open && isNode(code)) {
      f.tokenList.push_back(first);
      for (std::string_view t = nextToken(row, pos); !t.empty(); t = nextToken(row, pos)) f.tokenList.push_back(t);
      f.tokenStart.push_back(static_cast<uint32_t>(f.tokenList.size()));
    } else {
      // Any other row, including a node row with no open feature, ends the current feature.
      close();
    }
  }
  // Flushes a feature that runs to the end of the block.
  close();
}

void LightSplitter::copyUpTo(size_t row) {
  // Copies rows [next_, row) verbatim; rows already rewritten are skipped because feature() moves
  // next_ past them.
  for (; next_ < row; ++next_) out_.push_back(rows_[next_]);
}

void LightSplitter::feature(const Feature& f, FeatureCoverage& cover) {
  const size_t n = f.nodeRows();
  covered_.assign(n - 1, 0);
  bool any = false;
  for (size_t i = 0; i + 1 < n; ++i) {
    covered_[i] = cover.segmentCovered(i) ? 1 : 0;
    any = any || covered_[i];
  }
  // out_ is only filled once a first feature changes, so a block with no covered segment is never
  // copied.
  if (!any) return;  // the feature stays as it is
  if (!changed_) out_.reserve(rows_.size() + 8);
  changed_ = true;
  // This also copies any unchanged features that lie between the last rewritten one and this
  // header.
  copyUpTo(f.header);
  const std::string& header = rows_[f.header];
  auto node = [&](size_t j, bool strip) {
    // Covered node rows lose their taken light codes; uncovered ones keep the original row text.
    out_.push_back(strip ? stripLightCodes(f.tokens(j), f.tokenCount(j)) : rows_[f.header + 1 + j]);
  };
  out_.push_back(header);
  node(0, covered_[0]);
  for (size_t j = 1; j + 1 < n; ++j) {
    // Example: n = 4 and covered_ = [1, 1, 0] give node 0 and node 1 stripped, then an end row
    // made from node 2, the header again, node 2 unchanged and node 3 unchanged; splits_ becomes
    // 1.
    if (covered_[j] != covered_[j - 1]) {
      out_.push_back(endNodeRow(f.tokens(j), f.tokenCount(j)));
      out_.push_back(header);
      ++splits_;
    }
    node(j, covered_[j]);
  }
  // The last node follows the coverage of its incoming segment.
  node(n - 1, covered_[n - 2]);
  // Skips the header and its n node rows, which have already been written.
  next_ = f.header + 1 + n;
}

bool LightSplitter::finish(int32_t& splitCount) {
  splitCount = splits_;
  if (!changed_) return false;
  copyUpTo(rows_.size());
  rows_.swap(out_);
  return true;
}

std::string stripLightCodes(const std::string_view* t, size_t count) {
  // Position and control tokens are kept even when their text reads as a light code.
  const size_t keep = isBezierNode(codeOf(t[0])) ? 5 : 3;  // code and coordinates
  std::string out(t[0]);
  for (size_t i = 1; i < count; ++i) {
    // Only attributes that are taken light codes are dropped; every other token keeps its original
    // text.
    if (i >= keep && isTakenLight(codeOf(t[i]))) continue;
    out += ' ';
    out += t[i];
  }
  return out;
}

// Rewrites the row as an end node of the same kind, keeping only its coordinates (up to four for a
// bezier node, two otherwise) and dropping attributes.
std::string endNodeRow(const std::string_view* t, size_t count) {
  if (isBezierNode(codeOf(t[0])))
    return joined(t, 1, std::min<size_t>(5, count), std::to_string(rowcode::kBezierEndNode));
  return joined(t, 1, std::min<size_t>(3, count), std::to_string(rowcode::kEndNode));
}

}  // namespace ftg
