// The apt.dat block analysis as it was written first: two walks per block,
// every row tokenised into strings by each. Kept as the reference that the
// shared feature walker must match output for output.
#pragma once
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "aptdat/coverage_index.h"
#include "aptdat/taken.h"

namespace reference {

using ftg::Node;
using ftg::Pt;
using ftgdb::TakenRun;

// The blank set of isspace in the C locale; tok splits rows on exactly these six characters.
inline bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// Plain decimal text: an optional minus, digits, optionally a point and digits.
inline bool plainDecimal(const std::string& s) {
  // The minus is skipped before digits are counted, so a lone "-" or an empty string has no
  // integer digits and is refused.
  size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
  const size_t intStart = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == intStart) return false;
  if (i == s.size()) return true;
  // A point must be followed by at least one digit: "12.5" passes, while "12." fails below and
  // "1e5" fails here at its 'e'.
  if (s[i] != '.') return false;
  const size_t fracStart = ++i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i == s.size() && i > fracStart;
}

// atof's value. Plain decimal text, as every coordinate in practice, goes
// through from_chars where the library has it: both round correctly, so the
// value is the same, and from_chars neither depends on the locale nor is slow.
inline double readDouble(const std::string& s) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  // Only text that from_chars reads to its last character returns here; anything else, such as
  // "+7.8" or "1e-3", falls through to atof.
  if (plainDecimal(s)) {
    double v = 0;
    const std::from_chars_result r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return v;
  }
#endif
  return std::atof(s.c_str());
}

// atoi's reading (leading blanks, sign, digits; otherwise 0) without its
// undefined behaviour on overflow: out-of-range text saturates.
inline long long readInt(const std::string& s) { return std::strtoll(s.c_str(), nullptr, 10); }

// An empty or all-blank row gives no tokens, which both walkers below send to their non-feature
// branch.
inline std::vector<std::string> tok(const std::string& row) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = row.size();
  while (i < n) {
    while (i < n && isBlank(row[i])) ++i;
    if (i >= n) break;
    size_t j = i;
    while (j < n && !isBlank(row[j])) ++j;
    out.emplace_back(row, i, j - i);
    i = j;
  }
  return out;
}

inline Node parseNode(const std::vector<std::string>& t) {
  Node n;
  if (t.size() < 3) return n;  // callers never pass such a row
  const std::string& code = t[0];
  n.isBezier = code == "112" || code == "114" || code == "116";
  n.isEnd = code == "113" || code == "114" || code == "115" || code == "116";
  n.closesLoop = code == "113" || code == "114";
  n.pos.lat = readDouble(t[1]);
  n.pos.lon = readDouble(t[2]);
  // A bezier node with only three or four tokens keeps the Node's default control point.
  if (n.isBezier && t.size() >= 5) {
    n.ctrl.lat = readDouble(t[3]);
    n.ctrl.lon = readDouble(t[4]);
  }
  // Lights are read after the position (and control point), and each token in 100..199 overwrites
  // the one before: "111 46.5 7.8 101 51" gives 101, "... 101 105" gives 105.
  for (size_t i = n.isBezier ? 5 : 3; i < t.size(); ++i) {
    long long v = readInt(t[i]);
    if (v >= 100 && v <= 199) n.light = static_cast<int32_t>(v);
  }
  return n;
}

// With a.pos in front, a straight segment gives two points and one midpoint test, while a bezier
// gives nine points and is covered when more than half of its eight sub-segment midpoints, at
// least five, are.
inline bool segmentCovered(const ftg::CoverageIndex& cover, const Node& a, const Node& b) {
  std::vector<Pt> pts;
  pts.reserve(9);
  pts.push_back(a.pos);
  ftg::bezSegment(a, b, pts, 8);
  auto mid = [&](size_t i) { return Pt{(pts[i].lat + pts[i + 1].lat) / 2, (pts[i].lon + pts[i + 1].lon) / 2}; };
  if (pts.size() == 2) return ftg::coveredAt(cover, mid(0));
  const size_t k = pts.size() - 1;
  size_t c = 0;
  for (size_t i = 0; i < k; ++i) {
    if (ftg::coveredAt(cover, mid(i))) ++c;
    // The loop stops once the verdict is fixed: five hits settle it true, and with c = 0 after i =
    // 3 the four left reach only 2*4 <= 8, so it is false.
    if (2 * c > k) return true;
    if (2 * (c + (k - 1 - i)) <= k) return false;
  }
  return 2 * c > k;
}

inline bool isNodeCode(const std::string& t) {
  return t == "111" || t == "112" || t == "113" || t == "114" || t == "115" || t == "116";
}

inline bool isTakenText(const std::string& t) {
  return t == "101" || t == "103" || t == "104" || t == "105";
}

// Tokens are taken from `from` up to `to`, clamped to the token count, so a short row gives fewer
// fields instead of reading past its end.
inline std::string joined(const std::vector<std::string>& t, size_t from, size_t to,
                   const std::string& first) {
  std::string out = first;
  for (size_t i = from; i < to && i < t.size(); ++i) {
    out += ' ';
    out += t[i];
  }
  return out;
}

// Declared ahead because closeFeature calls both before their definitions.
inline std::string stripLightCodes(const std::string& row);
inline std::string endNodeRow(const std::string& row);

// The working state of one split call.
class BlockSplitter {
 public:
  BlockSplitter(const ftg::CoverageIndex& cover, int32_t& splitCount)
      : cover_(cover), splitCount_(splitCount) {}

  // A "120" row opens a feature and closes any open one, node rows join it while it is open, and
  // any other row closes it and is copied through. Node rows are kept as pointers into `rows`,
  // which stays untouched until the swap.
  bool run(std::vector<std::string>& rows) {
    out_.reserve(rows.size() + 8);
    for (const std::string& row : rows) {
      std::vector<std::string> t = tok(row);
      if (!t.empty() && t[0] == "120") {
        closeFeature();
        open_ = true;
        header_ = row;
      } else if (open_ && !t.empty() && isNodeCode(t[0])) {
        nodes_.push_back(&row);
        nodeTokens_.push_back(std::move(t));
      } else {
        closeFeature();
        out_.push_back(row);
      }
    }
    closeFeature();
    // When nothing was cut, `rows` keeps its exact bytes and out_ is dropped.
    if (changed_) rows.swap(out_);
    return changed_;
  }

 private:
  // Writes the open feature as it was read and forgets it.
  void passThrough() {
    if (open_) out_.push_back(header_);
    for (const std::string* r : nodes_) out_.push_back(*r);
    clear();
  }

  void clear() {
    open_ = false;
    header_.clear();
    nodes_.clear();
    nodeTokens_.clear();
  }

  void closeFeature() {
    if (!open_) return;
    const size_t n = nodes_.size();
    // A feature of fewer than two nodes, one with a node row of fewer than three tokens, or one
    // with no covered segment is written back as read.
    if (n < 2) {
      passThrough();
      return;
    }
    std::vector<Node> parsed;
    parsed.reserve(n);
    for (const std::vector<std::string>& t : nodeTokens_) {
      if (t.size() < 3) {
        passThrough();
        return;
      }
      parsed.push_back(parseNode(t));
    }
    // covered[i] is the verdict on the segment from node i to node i + 1.
    std::vector<char> covered(n - 1, 0);
    bool any = false;
    for (size_t i = 0; i + 1 < n; ++i) {
      covered[i] = reference::segmentCovered(cover_, parsed[i], parsed[i + 1]) ? 1 : 0;
      any = any || covered[i];
    }
    if (!any) {
      passThrough();
      return;
    }
    changed_ = true;
    out_.push_back(header_);
    // A node loses its taken codes when the segment it starts is covered; the last node follows
    // the last segment.
    out_.push_back(covered[0] ? stripLightCodes(*nodes_[0]) : *nodes_[0]);
    for (size_t j = 1; j + 1 < n; ++j) {
      // Where coverage flips at node j, an end-node copy of j closes the feature and a repeated
      // header opens a new one at j again, two rows per cut. Example: four nodes covered 1,0,0
      // give header, stripped node 0, end row of node 1, header, nodes 1 to 3: seven rows from
      // five.
      if (covered[j] != covered[j - 1]) {
        out_.push_back(endNodeRow(*nodes_[j]));
        out_.push_back(header_);
        ++splitCount_;
      }
      out_.push_back(covered[j] ? stripLightCodes(*nodes_[j]) : *nodes_[j]);
    }
    out_.push_back(covered[n - 2] ? stripLightCodes(*nodes_[n - 1]) : *nodes_[n - 1]);
    clear();
  }

  const ftg::CoverageIndex& cover_;
  int32_t& splitCount_;
  bool open_ = false;
  bool changed_ = false;
  std::string header_;
  // Pointers into the caller's rows; nodeTokens_ holds their tokens in the same order.
  std::vector<const std::string*> nodes_;
  std::vector<std::vector<std::string>> nodeTokens_;
  std::vector<std::string> out_;
};

// Short rows and rows that are not node rows come back byte for byte; any other is rebuilt with
// single spaces, so blanks are normalised even when no code is dropped.
inline std::string stripLightCodes(const std::string& row) {
  std::vector<std::string> t = tok(row);
  if (t.size() < 3) return row;
  size_t keep;
  if (t[0] == "112" || t[0] == "114" || t[0] == "116")
    keep = 5;
  else if (t[0] == "111" || t[0] == "113" || t[0] == "115")
    keep = 3;
  else
    return row;
  std::string out = t[0];
  for (size_t i = 1; i < t.size(); ++i) {
    // Only tokens after the position (and control point) are tested, so a coordinate token is
    // never dropped: "111 46.5 7.8 101 51" becomes "111 46.5 7.8 51".
    if (i >= keep && isTakenText(t[i])) continue;
    out += ' ';
    out += t[i];
  }
  return out;
}

// A bezier row becomes 116 with its position and control point, a plain one 115 with its position;
// every later token, lights included, is dropped.
inline std::string endNodeRow(const std::string& row) {
  std::vector<std::string> t = tok(row);
  if (t.size() < 3) return row;
  if (t[0] == "112" || t[0] == "114" || t[0] == "116") return joined(t, 1, 5, "116");
  if (t[0] == "111" || t[0] == "113" || t[0] == "115") return joined(t, 1, 3, "115");
  return row;
}

inline bool splitBlockLights(std::vector<std::string>& rows, const ftg::CoverageIndex& index,
                             int32_t& splitCount) {
  // Zeroed here so the count is that of this call alone.
  splitCount = 0;
  BlockSplitter splitter(index, splitCount);
  return splitter.run(rows);
}

inline bool isTakenCode(int32_t c) { return c == 101 || c == 103 || c == 104 || c == 105; }

// Points within 1e-9 degrees on both axes count as one; this skips zero-length sub-segments and
// keeps repeated points out of a run.
inline bool samePoint(const Pt& a, const Pt& b) {
  return std::fabs(a.lat - b.lat) < 1e-9 && std::fabs(a.lon - b.lon) < 1e-9;
}

// The two predicates of every sub-segment midpoint, each asked at most once.
class MidpointCoverage {
 public:
  // Entries start at -1 (not asked) and become 0 or 1; index k is the sub-segment from pts[k] to
  // pts[k + 1].
  MidpointCoverage(const ftg::CoverageIndex& index, const std::vector<Pt>& pts)
      : index_(index), pts_(pts), covered_(pts.size(), -1), barOrLeadOn_(pts.size(), -1) {}

  bool covered(size_t k) {
    if (covered_[k] < 0) covered_[k] = ftg::coveredAt(index_, mid(k)) ? 1 : 0;
    return covered_[k] != 0;
  }
  bool barOrLeadOn(size_t k) {
    if (barOrLeadOn_[k] < 0) barOrLeadOn_[k] = ftg::barOrLeadOnAt(index_, mid(k)) ? 1 : 0;
    return barOrLeadOn_[k] != 0;
  }

 private:
  Pt mid(size_t k) const {
    return Pt{(pts_[k].lat + pts_[k + 1].lat) / 2, (pts_[k].lon + pts_[k + 1].lon) / 2};
  }
  const ftg::CoverageIndex& index_;
  const std::vector<Pt>& pts_;
  std::vector<signed char> covered_, barOrLeadOn_;
};

// C[d] is the lighting code of the sub-segment from P[d] to P[d + 1]. A run starts at a covered,
// non-zero-length sub-segment with a taken code, and its first midpoint fixes its kind: under a
// bar or lead-on, or FTG only.
inline void extractRuns(const std::vector<Pt>& P, const std::vector<int32_t>& C,
                 const ftg::CoverageIndex& index, std::vector<TakenRun>& out) {
  const size_t n = P.size();
  MidpointCoverage cov(index, P);
  size_t d = 0;
  while (d + 1 < n) {
    const int32_t e = C[d];
    if (!isTakenCode(e) || samePoint(P[d], P[d + 1]) || !cov.covered(d)) {
      ++d;
      continue;
    }
    const bool f = cov.barOrLeadOn(d);
    TakenRun run;
    run.code = e;
    run.ftgOnly = !f;
    run.points.push_back(P[d]);
    size_t k = d;
    size_t stop;
    for (;;) {
      // Here the run ends before sub-segment k, which is where the scan resumes, so k may start
      // the next run of the other kind.
      if (!cov.covered(k) || cov.barOrLeadOn(k) != f) {
        stop = k;
        break;
      }
      if (!samePoint(P[k + 1], run.points.back())) run.points.push_back(P[k + 1]);
      // Here it ends after sub-segment k: with C = 101,101,103, all covered, one run spans the
      // first two sub-segments and the third starts another.
      if (k == n - 2 || C[k + 1] != e) {
        stop = k + 1;
        break;
      }
      ++k;
    }
    if (run.points.size() >= 2) out.push_back(std::move(run));
    d = stop > d ? stop : d + 1;
  }
}

// Flattens one feature's node rows and appends its runs; a feature with an
// unreadable node row yields none.
inline void closeTakenFeature(const std::vector<std::vector<std::string>>& rows,
                  const ftg::CoverageIndex& index, std::vector<TakenRun>& out) {
  if (rows.size() < 2) return;
  std::vector<ftg::Node> nodes;
  nodes.reserve(rows.size());
  for (const auto& t : rows) {
    if (t.size() < 3) return;
    nodes.push_back(parseNode(t));
  }
  std::vector<Pt> P;
  std::vector<int32_t> C;
  P.reserve(nodes.size() * 9);
  C.reserve(nodes.size() * 9);
  // The code starts at -1, which is no taken code, and carries forward; a terminating end node
  // never sets it.
  int32_t code = -1;
  std::vector<Pt> seg;
  for (size_t i = 0; i + 1 < nodes.size(); ++i) {
    const ftg::Node& a = nodes[i];
    const bool terminating = a.isEnd && !a.closesLoop;  // 115, 116
    if (!terminating && a.light != -1) code = a.light;
    seg.clear();
    seg.push_back(a.pos);
    ftg::bezSegment(a, nodes[i + 1], seg, 8);
    // Each segment adds all its points but the last, which the next segment or the final push
    // supplies, so shared nodes appear once and C gets one code per point.
    for (size_t k = 0; k + 1 < seg.size(); ++k) {
      P.push_back(seg[k]);
      C.push_back(code);
    }
  }
  // The last node's own light is never read; its carried code pairs with no sub-segment.
  P.push_back(nodes.back().pos);
  C.push_back(code);
  extractRuns(P, C, index, out);
}

// Groups features as BlockSplitter::run does, leaves the rows as they are, and returns the runs of
// every feature in block order.
inline std::vector<TakenRun> takenByPass(const std::vector<std::string>& rows,
                                  const ftg::CoverageIndex& index) {
  std::vector<TakenRun> out;
  std::vector<std::vector<std::string>> feature;
  bool open = false;
  for (const std::string& row : rows) {
    std::vector<std::string> t = tok(row);
    if (!t.empty() && t[0] == "120") {
      if (open) closeTakenFeature(feature, index, out);
      feature.clear();
      open = true;
    } else if (open && !t.empty() && isNodeCode(t[0])) {
      feature.push_back(std::move(t));
    } else {
      if (open) closeTakenFeature(feature, index, out);
      feature.clear();
      open = false;
    }
  }
  if (open) closeTakenFeature(feature, index, out);
  return out;
}

}  // namespace reference
