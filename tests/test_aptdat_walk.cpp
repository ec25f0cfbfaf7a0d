// The shared feature walker against the two separate walks it replaced
// (tests/support/aptdat_reference.h): taken runs, split rows and cut counts
// must come out identical, bit for bit, on hostile random blocks and on every
// block of the real files, through the standalone calls and the combined one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "aptdat/codes.h"
#include "aptdat/coverage_index.h"
#include "aptdat/split.h"
#include "aptdat/taken.h"
#include "tests/support/aptdat_reference.h"
#include "tests/support/geo.h"
#include "tests/support/realdata.h"

using ftg::Polyline;
using ftg::Pt;
using ftg::SuppressScope;
using ftgdb::TakenRun;
using Rows = std::vector<std::string>;
using testutil::offsetPt;

namespace {

// Same runs, compared bit for bit.
::testing::AssertionResult sameRuns(const std::vector<TakenRun>& a, const std::vector<TakenRun>& b) {
  // Count, code, ftgOnly and point count first. Then memcmp compares the points byte for byte, so
  // 0.0 against -0.0, or NaNs with other bits, count as different, which is stricter than ==.
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << a.size() << " runs against " << b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].code != b[i].code || a[i].ftgOnly != b[i].ftgOnly || a[i].points.size() != b[i].points.size())
      return ::testing::AssertionFailure() << "run " << i << " differs";
    if (std::memcmp(a[i].points.data(), b[i].points.data(), a[i].points.size() * sizeof(Pt)) != 0)
      return ::testing::AssertionFailure() << "run " << i << " has other points";
  }
  return ::testing::AssertionSuccess();
}

// Totals over all compared blocks, checked at the end against lower bounds so the inputs are shown
// to exercise the code.
struct Tally {
  size_t blocks = 0, changed = 0, splits = 0, runs = 0;
};

// Runs the block through the reference and through every new path and
// compares everything they give.
void compareBlock(const Rows& block, const ftg::CoverageIndex& index, Tally& tally, const std::string& what) {
  SCOPED_TRACE(what);
  const std::vector<TakenRun> wantRuns = reference::takenByPass(block, index);
  Rows want = block;
  int32_t wantSplits = -1;
  const bool wantChanged = reference::splitBlockLights(want, index, wantSplits);

  EXPECT_TRUE(sameRuns(ftgdb::takenByPass(block, index), wantRuns));
  Rows split = block;
  int32_t splits = -1;
  EXPECT_EQ(ftg::splitBlockLights(split, index, splits), wantChanged);
  EXPECT_EQ(splits, wantSplits);
  EXPECT_TRUE(split == want);

  for (bool withRuns : {true, false}) {
    Rows both = block;
    // Seeded with one default run, so a takeAndSplit that appended instead of replacing would fail
    // sameRuns.
    std::vector<TakenRun> runs{TakenRun{}};  // replaced, not appended to
    int32_t bothSplits = -1;
    // With nullptr, no runs are asked for, yet the rows and cut count must still match.
    EXPECT_EQ(ftgdb::takeAndSplit(both, index, withRuns ? &runs : nullptr, bothSplits), wantChanged);
    EXPECT_EQ(bothSplits, wantSplits);
    EXPECT_TRUE(both == want);
    if (withRuns) {
      EXPECT_TRUE(sameRuns(runs, wantRuns));
    }
  }
  ++tally.blocks;
  // The bool adds 0 or 1.
  tally.changed += wantChanged;
  tally.splits += static_cast<size_t>(wantSplits);
  tally.runs += wantRuns.size();
}

class Gen {
 public:
  // Every random choice comes from this one mt19937, so a seed always regenerates the same block
  // and cover.
  explicit Gen(uint32_t seed) : rng_(seed) {}
  double uni(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
  // Uniform over 0..n-1; n must be at least 1.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(double p) { return uni(0, 1) < p; }
  template <size_t N>
  const char* of(const char* const (&list)[N]) {
    return list[pick(N)];
  }

  // Blanks between tokens: mostly one space, sometimes any of the others.
  std::string gap() {
    // " " appears four times in ten entries, weighting single spaces toward 40% of the draws.
    static const char* const gaps[] = {" ", " ", " ", " ", "  ", "\t", " \t ", "\v", "\f", " \r "};
    return of(gaps);
  }

  std::string coord(double v) {
    static const char* const odd[] = {"abc", "1e-3", ".5", "5.", "-0.5x", "", "+47.1", "0x1p4", "nan", "1e400"};
    // 2% of coordinates take a malformed or unusual spelling from the list.
    if (chance(0.02)) return of(odd);
    char buf[40];
    // Half in fixed %.8f notation, half in %.9g.
    std::snprintf(buf, sizeof buf, chance(0.5) ? "%.8f" : "%.9g", v);
    return buf;
  }

  // A row of attribute tokens: line types, the light codes in odd spellings.
  std::string attrs() {
    // "101" is listed twice. Beside the real codes are near-miss spellings that both walks must
    // treat alike.
    static const char* const tokens[] = {"101", "101", "103", "104", "105", "102", "1", "51", "3",
                                         "0101", "+103", "101abc", "-101", "1010", "106", "199", "200",
                                         "99999999999999999999101", "x"};
    std::string out;
    // Zero to three attribute tokens.
    for (size_t k = pick(4); k > 0; --k) out += gap() + of(tokens);
    return out;
  }

  // A node row at p (the code's text sometimes not quite a node code).
  std::string node(const Pt& p, const Pt& c) {
    static const char* const codes[] = {"111", "112", "113", "114", "115", "116", "111", "112",
                                        "0111", "+112", "1110", "110", "116.0"};
    const std::string code = chance(0.97) ? of(codes) : "111";
    // The control point goes only on spellings of the bezier codes, and even then is left off 3%
    // of the time.
    const bool bez = code == "112" || code == "114" || code == "116" || code == "+112" || code == "116.0";
    std::string row = (chance(0.02) ? gap() : "") + code + gap() + coord(p.lat) + gap() + coord(p.lon);
    if (bez && chance(0.97)) row += gap() + coord(c.lat) + gap() + coord(c.lon);
    // 1% of rows are cut back to code and latitude; attributes are still appended after that.
    if (chance(0.01)) row = code + gap() + coord(p.lat);  // too short to read
    row += attrs();
    // 5% end in "\r" or a space.
    if (chance(0.05)) row += chance(0.5) ? "\r" : " ";
    return row;
  }

  // A block of features along and across the scope's lines, with other rows between.
  Rows block(const Pt& origin) {
    static const char* const others[] = {"", "110 1 0.25 0.00 Apron", "1302 icao_code RAND", "0120 not a feature",
                                         "120.0 not a feature", "1201 47.0 8.0 both 1 A", "130 Boundary",
                                         "120", "21 47.1 8.1 2 270.0 3.0 0.0 PAPI"};
    Rows rows{"1 0 0 0 RAND generated"};
    for (int f = 0; f < 30; ++f) {
      if (chance(0.3)) rows.push_back(of(others));
      rows.push_back(chance(0.9) ? "120" + gap() + "Taxiway " + std::to_string(f) : "120");
      Pt p = offsetPt(origin, uni(-300, 300), uni(-300, 300));
      const double heading = uni(0, 6.3);
      for (size_t i = 0, n = 1 + pick(14); i < n; ++i) {
        if (chance(0.15)) {
          // Control point equal to the position.
          rows.push_back(node(p, p));  // a repeated position
        } else {
          const Pt c = offsetPt(p, uni(-20, 20), uni(-20, 20));
          rows.push_back(node(p, c));
        }
        if (chance(0.02)) rows.push_back(of(others));  // a row inside a feature
        const double step = uni(2, 40);
        // Each step advances 2 to 40 offsetPt units along the heading, plus up to 5 of jitter on
        // each axis.
        p = offsetPt(p, step * std::cos(heading) + uni(-5, 5), step * std::sin(heading) + uni(-5, 5));
      }
    }
    return rows;
  }

  // Geometry that covers part of the block: lines that follow some node
  // rows (as parsed by the reference), plus bars across some.
  struct Cover {
    std::vector<Polyline> leadOns, bars, ftgRuns;
    SuppressScope scope() const {
      SuppressScope s;
      s.leadOns = ftg::scopeRef(leadOns);
      s.bars = ftg::scopeRef(bars);
      s.ftgRuns = ftg::scopeRef(ftgRuns);
      return s;
    }
  };
  // Node positions are read as the reference parses them. Every 1 to 6 nodes, a short line runs
  // through the following nodes, each point jittered by up to 6. Half become ftgRuns, a quarter
  // leadOns, the rest are dropped, and 20% also add a bar across the starting node.
  Cover cover(const Rows& rows) {
    Cover out;
    std::vector<Polyline>& leadOns = out.leadOns;
    std::vector<Polyline>& bars = out.bars;
    std::vector<Polyline>& ftgRuns = out.ftgRuns;
    std::vector<Pt> nodes;
    for (const std::string& r : rows) {
      const Rows t = reference::tok(r);
      if (t.size() >= 3 && ftg::isNode(ftg::codeOf(t[0]))) nodes.push_back(reference::parseNode(t).pos);
    }
    for (size_t i = 0; i + 3 < nodes.size(); i += 1 + pick(6)) {
      Polyline line;
      // pick(3) is drawn again on every pass, so the line length varies within the loop.
      for (size_t k = i; k < i + 2 + pick(3) && k < nodes.size(); ++k)
        line.push_back(offsetPt(nodes[k], uni(-6, 6), uni(-6, 6)));
      if (chance(0.5)) ftgRuns.push_back(line);
      else if (chance(0.5)) leadOns.push_back(line);
      if (chance(0.2)) bars.push_back({offsetPt(nodes[i], -9, -3), offsetPt(nodes[i], 9, 3)});
    }
    return out;
  }

 private:
  std::mt19937 rng_;
};

}  // namespace

TEST(AptWalk, RandomBlocksGiveWhatTheTwoWalksGave) {
  Tally tally;
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    // Multiplying by 2654435761 spreads the consecutive seeds apart before they reach mt19937.
    Gen g(seed * 2654435761u);
    const Pt origin{g.uni(-70, 70), g.uni(-179, 179)};
    const Rows block = g.block(origin);
    const Gen::Cover cover = g.cover(block);
    // Each block is compared through indexes built with grid true and grid false; both must match
    // the reference.
    for (bool grid : {true, false})
      compareBlock(block, ftg::buildCoverageIndex(cover.scope(), grid), tally, "seed " + std::to_string(seed));
  }
  // The blocks really exercise the rewrite and the runs.
  EXPECT_GT(tally.changed, 200u);
  EXPECT_GT(tally.splits, 1000u);
  EXPECT_GT(tally.runs, 1000u);
}

// Row-level helpers are compared directly on every generated row. parseNode is compared only on
// rows of three or more tokens, with positions and control points checked bit for bit.
TEST(AptWalk, RowFormsMatchOnHostileRows) {
  size_t stripped = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    Gen g(seed);
    for (const std::string& row : g.block(Pt{47, 8})) {
      EXPECT_EQ(ftg::stripLightCodes(row), reference::stripLightCodes(row)) << row;
      EXPECT_EQ(ftg::endNodeRow(row), reference::endNodeRow(row)) << row;
      const Rows t = reference::tok(row);
      EXPECT_EQ(ftg::tok(row), t) << row;
      if (t.size() >= 3) {
        const ftg::Node a = ftg::parseNode(t), b = reference::parseNode(t);
        EXPECT_EQ(std::memcmp(&a.pos, &b.pos, sizeof a.pos), 0) << row;
        EXPECT_EQ(std::memcmp(&a.ctrl, &b.ctrl, sizeof a.ctrl), 0) << row;
        EXPECT_EQ(a.light, b.light) << row;
        EXPECT_EQ(a.isBezier, b.isBezier) << row;
        EXPECT_EQ(a.isEnd, b.isEnd) << row;
        EXPECT_EQ(a.closesLoop, b.closesLoop) << row;
      }
      stripped += ftg::stripLightCodes(row) != row;
    }
  }
  // Over 1000 rows losing tokens shows the generator yields light codes often enough to test
  // stripping.
  EXPECT_GT(stripped, 1000u);
}

TEST(AptWalk, RealBlocksGiveWhatTheTwoWalksGave) {
  const std::string dir = testutil::realDataDir();
  if (dir.empty()) GTEST_SKIP() << "no real apt.dat data (ORVL_REALDATA or ../shared/realdata)";
  Tally tally;
  uint32_t seed = 1;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().filename() != "apt.dat") continue;
    for (const Rows& block : testutil::aptDatBlocks(e.path().string())) {
      // A fresh seed per block gives each real block its own random cover, labelled by file path
      // and airport row.
      Gen g(seed++);
      const Gen::Cover cover = g.cover(block);
      compareBlock(block, ftg::buildCoverageIndex(cover.scope()), tally, e.path().string() + " " + block[0]);
    }
  }
  EXPECT_GT(tally.blocks, 10u);
  EXPECT_GT(tally.changed, 5u);
  EXPECT_GT(tally.runs, 100u);
}
