// Every airport block of the real apt.dat files through the split and the
// taken runs, with scopes whose answers are known without the code under test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "aptdat/coverage_index.h"
#include "aptdat/split.h"
#include "aptdat/taken.h"
#include "tests/support/realdata.h"

using ftg::Polyline;
using ftg::SuppressScope;
using Rows = std::vector<std::string>;

namespace {

using testutil::realDataDir;

// Sorted so the files, and the printed counts, come in the same order on every run.
std::vector<std::string> aptFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename() == "apt.dat") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Node codes are exactly three characters from "111" to "116" by string order, so "1110" and
// "0111" do not count.
bool isNode(const std::string& c) { return c.size() == 3 && c >= "111" && c <= "116"; }
// The light codes a pass takes; 102 is not among them.
bool isTaken(const std::string& t) { return t == "101" || t == "103" || t == "104" || t == "105"; }
// Tokens before the attributes: 112, 114 and 116 carry a control point (code, lat, lon, control
// lat, control lon = 5), the rest code, lat, lon = 3. For "112 47 8 47.1 8.1 101", the 101 is
// token index 5.
size_t coordTokens(const std::string& code) {
  return code == "112" || code == "114" || code == "116" ? 5 : 3;
}

// One item of a block: a plain row, or a "120" feature with its node rows.
struct Item {
  bool feature = false;
  // For a feature, this is its 120 row.
  std::string header;  // the row itself for a plain row
  Rows nodes;
};

// A 120 row opens a feature and the node rows that follow join it. Any other row closes the
// feature and becomes a plain item, including a node row that follows no 120 row.
std::vector<Item> itemsOf(const Rows& rows) {
  std::vector<Item> items;
  bool open = false;
  for (const std::string& r : rows) {
    const Rows t = ftg::tok(r);
    if (!t.empty() && t[0] == "120") {
      items.push_back(Item{true, r, {}});
      open = true;
    } else if (open && !t.empty() && isNode(t[0])) {
      items.back().nodes.push_back(r);
    } else {
      items.push_back(Item{false, r, {}});
      open = false;
    }
  }
  return items;
}

// At least two node rows, each with code, lat and lon. Only such features are followed and split.
bool readable(const Item& f) {
  if (f.nodes.size() < 2) return false;
  for (const auto& r : f.nodes)
    if (ftg::tok(r).size() < 3) return false;
  return true;
}

// The flattened points of node rows [from, to] of a feature.
Polyline follow(const Item& f, size_t from, size_t to) {
  std::vector<ftg::Node> n;
  for (size_t i = from; i <= to; ++i) n.push_back(ftg::parseNode(ftg::tok(f.nodes[i])));
  Polyline p{n[0].pos};
  for (size_t i = 0; i + 1 < n.size(); ++i) ftg::bezSegment(n[i], n[i + 1], p, 8);
  return p;
}

// The row's tokens without the taken codes after its coordinates.
Rows withoutTaken(const std::string& row) {
  const Rows t = ftg::tok(row);
  Rows out;
  for (size_t i = 0; i < t.size(); ++i)
    if (i < coordTokens(t[0]) || !isTaken(t[i])) out.push_back(t[i]);
  return out;
}

class RealData : public ::testing::Test {
 protected:
  // Both skips leave the whole fixture unrun on machines without the shared data.
  void SetUp() override {
    dir_ = realDataDir();
    if (dir_.empty()) GTEST_SKIP() << "no real apt.dat data (ORVL_REALDATA or ../shared/realdata) on this machine";
    files_ = aptFiles(dir_);
    if (files_.empty()) GTEST_SKIP() << "no apt.dat under " << dir_;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

}  // namespace

// An empty scope must change nothing, whether given as a bare SuppressScope or as the index built
// from it. The split counts are 0 and no runs are taken.
TEST_F(RealData, EmptyScopeLeavesEveryBlockIdentical) {
  size_t blocks = 0;
  const ftg::CoverageIndex none = ftg::buildCoverageIndex(SuppressScope{});
  for (const std::string& file : files_)
    for (const Rows& block : testutil::aptDatBlocks(file)) {
      Rows a = block, b = block;
      // Starting at -1 makes an expected 0 prove that the call wrote the count.
      int32_t sa = -1, sb = -1;
      EXPECT_FALSE(ftg::splitBlockLights(a, SuppressScope{}, sa)) << file;
      EXPECT_FALSE(ftg::splitBlockLights(b, none, sb)) << file;  // the full walk, nothing covered
      EXPECT_EQ(a, block);
      EXPECT_EQ(b, block);
      EXPECT_EQ(sa, 0);
      EXPECT_EQ(sb, 0);
      EXPECT_TRUE(ftgdb::takenByPass(block, none).empty());
      ++blocks;
    }
  EXPECT_EQ(blocks, 23u);  // 1 + 1 + 1 + 20 airports
}

// Every readable feature is covered end to end. Each light code on its node rows must go, and
// nothing else may change. Rows keep their count because no feature is split.
TEST_F(RealData, FtgFollowingEveryFeatureTakesEveryLightAndNothingElse) {
  size_t stripped = 0, lit = 0, runs = 0;
  for (const std::string& file : files_) {
    for (const Rows& block : testutil::aptDatBlocks(file)) {
      const std::vector<Item> items = itemsOf(block);
      std::vector<Polyline> ftg;
      for (const Item& it : items)
        if (it.feature && readable(it)) ftg.push_back(follow(it, 0, it.nodes.size() - 1));
      SuppressScope s;
      s.ftgRuns = ftg::scopeRef(ftg);
      const std::vector<ftgdb::TakenRun> taken = ftgdb::takenByPass(block, s);
      Rows rows = block;
      int32_t splits = -1;
      const bool changed = ftg::splitBlockLights(rows, s, splits);
      // The block is expected to count as changed whenever any feature was followed, even one
      // without light codes.
      EXPECT_EQ(changed, !ftg.empty()) << file;
      EXPECT_EQ(splits, 0) << file;
      ASSERT_EQ(rows.size(), block.size()) << file;
      // With equal row counts, r walks the output in step with the input's items.
      size_t r = 0;
      for (const Item& it : items) {
        if (!it.feature) {
          EXPECT_EQ(rows[r++], it.header) << file;
          continue;
        }
        EXPECT_EQ(rows[r++], it.header) << file;
        for (const std::string& in : it.nodes) {
          const std::string& out = rows[r++];
          if (!readable(it)) {
            EXPECT_EQ(out, in) << file;  // one node row, or one unreadable: left alone
            continue;
          }
          const Rows t = ftg::tok(out);
          for (size_t i = coordTokens(t[0]); i < t.size(); ++i)
            EXPECT_FALSE(isTaken(t[i])) << file << ": " << out;
          // Compared as tokens, so the rewritten row's spacing may differ from the input's.
          EXPECT_EQ(t, withoutTaken(in)) << file << ": " << in;
          // stripped counts removed tokens; lit counts the node rows that lost at least one.
          const size_t before = ftg::tok(in).size();
          stripped += before - t.size();
          lit += before != t.size();
        }
      }
      for (const auto& run : taken) {
        EXPECT_GE(run.points.size(), 2u);
        EXPECT_TRUE(run.ftgOnly);
        EXPECT_TRUE(run.code == 101 || run.code == 103 || run.code == 104 || run.code == 105);
      }
      runs += taken.size();
    }
  }
  std::printf("taken codes stripped %zu on %zu node rows, %zu runs\n", stripped, lit, runs);
  // SOURCES.md counts the node rows of 120 features carrying 101, 103, 104 and
  // 105: 1383 (eddb) + 3817 (lfpg) + 45 (keyw) + 630 (rus) = 5875.
  if (files_.size() == 4) {
    EXPECT_EQ(lit, 5875u);
  }
  EXPECT_GT(lit, 0u);
  // Each lit row loses at least one token, so stripped can never fall below lit.
  EXPECT_GE(stripped, lit);
  EXPECT_GT(runs, 900u);
}

// Each feature of three or more nodes is followed over nodes 0..(n-1)/2. For n = 5 that is nodes
// 0..2, so the uncovered rest forces a cut.
TEST_F(RealData, HalfCoveredFeaturesSplitIntoPiecesOfAtLeastTwoNodes) {
  size_t totalSplits = 0;
  for (const std::string& file : files_) {
    // For the keyw file only, the split is also run through an index built with false as its
    // second argument. Rows and cut count must match.
    const bool compareWithPlain = file.find("keyw") != std::string::npos;
    for (const Rows& block : testutil::aptDatBlocks(file)) {
      const std::vector<Item> items = itemsOf(block);
      std::vector<Polyline> ftg;  // follows the first half of every feature
      for (const Item& it : items)
        if (it.feature && readable(it) && it.nodes.size() >= 3)
          ftg.push_back(follow(it, 0, (it.nodes.size() - 1) / 2));
      SuppressScope s;
      s.ftgRuns = ftg::scopeRef(ftg);
      Rows rows = block;
      int32_t splits = -1;
      ftg::splitBlockLights(rows, s, splits);
      totalSplits += static_cast<size_t>(splits);
      if (compareWithPlain) {
        Rows plain = block;
        int32_t plainSplits = -1;
        ftg::splitBlockLights(plain, ftg::buildCoverageIndex(s, false), plainSplits);
        EXPECT_EQ(plain, rows);
        EXPECT_EQ(plainSplits, splits);
      }
      // Walk the output against the input: plain rows equal, every feature
      // becomes pieces with its header, sharing one node at each cut.
      const std::vector<Item> out = itemsOf(rows);
      size_t o = 0;
      int32_t pieces = 0, features = 0;
      for (const Item& it : items) {
        ASSERT_LT(o, out.size()) << file;
        if (!it.feature) {
          EXPECT_FALSE(out[o].feature);
          EXPECT_EQ(out[o++].header, it.header) << file;
          continue;
        }
        ++features;
        // Pieces share the node at each cut, so the next piece starts at the previous piece's last
        // input node.
        size_t next = 0;  // the input node the next piece starts at
        for (;;) {
          ASSERT_LT(o, out.size()) << file;
          const Item& piece = out[o++];
          ++pieces;
          ASSERT_TRUE(piece.feature) << file;
          EXPECT_EQ(piece.header, it.header) << file;
          if (readable(it)) {
            EXPECT_GE(piece.nodes.size(), 2u) << file << " " << it.header;
          }
          // Input index of the piece's final node. For five nodes cut at node 2, the first piece
          // covers 0..2 and the second 2..4.
          const size_t last = next + piece.nodes.size() - 1;
          ASSERT_LT(last, std::max<size_t>(it.nodes.size(), 1)) << file;
          for (size_t k = 0; k < piece.nodes.size(); ++k) {
            const std::string& in = it.nodes[next + k];
            const std::string& got = piece.nodes[k];
            // A piece's last node that is not the feature's last must be rewritten by endNodeRow.
            // Every other node is kept or has its light codes stripped.
            const bool cutEnd = k + 1 == piece.nodes.size() && last + 1 < it.nodes.size();
            if (cutEnd)
              EXPECT_EQ(got, ftg::endNodeRow(in)) << file;
            else
              EXPECT_TRUE(got == in || got == ftg::stripLightCodes(in)) << file << ": " << got;
          }
          if (last + 1 >= it.nodes.size()) break;
          next = last;
        }
      }
      EXPECT_EQ(o, out.size()) << file;
      // Each cut adds one piece, so pieces beyond one per feature must equal the reported cuts.
      EXPECT_EQ(pieces - features, splits) << file;
    }
  }
  std::printf("%zu cuts\n", totalSplits);
  EXPECT_GT(totalSplits, 500u);
}
