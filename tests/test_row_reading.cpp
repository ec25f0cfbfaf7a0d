// How every reader of an apt.dat reads its rows: the rewrite of the pass, the
// block reader behind the taken-lights view and the view itself take a row's
// code and a block's identifier through the same functions, so a header
// written with a tab or indented is a header for all of them; and a line
// longer than ftg::kMaxRowBytes marks a file that is no apt.dat, which the pass
// leaves alone, whatever size its reads are.
#include <gtest/gtest.h>

#include "aptdat/codes.h"
#include "scenery/airport_block.h"
#include "scenery/pass.h"
#include "scenery/rewrite.h"
#include "scenery/suppress_file.h"
#include "scenery/taken_view.h"
#include "tests/support/pass_fixture.h"
#include "tests/support/scenery_cut.h"
#include "tests/support/tmpdir.h"
#include "tests/support/xplane_folder.h"

namespace {

using testutil::airportRows;
using testutil::barAcross;
using testutil::exists;
using testutil::joinRows;
using testutil::readFile;
using testutil::writeFile;
using Rows = std::vector<std::string>;

const double L0 = 8.5;

// Reads of at most `cap` bytes.
orvl::durable::FsCalls capped(size_t cap) {
  orvl::durable::FsCalls fs = orvl::durable::realFs();
  fs.read = [cap, real = fs.read](int fd, void* b, size_t n) { return real(fd, b, n < cap ? n : cap); };
  return fs;
}

ftgdb::Scopes barsAt(const std::vector<std::pair<std::string, double>>& airports) {
  ftgdb::Scopes s;
  for (const auto& [id, lat] : airports) s[id].bars = {barAcross(lat, L0, 1)};
  return s;
}

const char* const kCompanions[] = {".orvane-orig", ".orvane-cut", ".orvane-tmp"};

}  // namespace

// KAAA's block, then an airport whose header has a tab after its code and one
// whose header is indented: three blocks for the pass and for the view alike.
TEST(RowReading, TabsAndIndentedHeadersAreHeadersForEveryReader) {
  testutil::TempDir dir;
  const std::string f = dir / "apt.dat";
  Rows tab = airportRows("KTAB", 47.2, L0), spc = airportRows("KSPC", 47.3, L0);
  tab[0] = "1\t100 0 0 KTAB tab header";
  spc[0] = " 1 100 0 0 KSPC indented header";
  const Rows aaa = airportRows("KAAA", 47.1, L0);
  writeFile(f, "I\n1200 Version\n\n" + joinRows(aaa) + joinRows(tab) + joinRows(spc) + "99\n");

  std::vector<std::pair<std::string, Rows>> pass;
  bool changed = false;
  for (const size_t cap : {size_t(1) << 20, size_t(7)}) {
    SCOPED_TRACE(cap);
    pass.clear();
    ASSERT_TRUE(ftg::rewriteBlocks(
        f, [&](const std::string& id, Rows& rows) { pass.emplace_back(id, rows); return false; }, changed,
        ftg::WantsFn(), capped(cap)));
    ASSERT_EQ(pass.size(), 3u);
    EXPECT_EQ(pass[0], std::make_pair(std::string("KAAA"), aaa));
    EXPECT_EQ(pass[1], std::make_pair(std::string("KTAB"), tab));
    EXPECT_EQ(pass[2], std::make_pair(std::string("KSPC"), spc));
    for (const auto& [id, rows] : pass) {
      Rows view;
      std::string err;
      ASSERT_TRUE(ftgdb::readAirportBlock(f, id, view, err, capped(cap))) << err;
      EXPECT_EQ(view, rows) << id;
      // The view draws the block's one lit feature of four nodes.
      const std::vector<orvl::MapLine> lines = orvl::featureLines(view, ftg::Pt{47.2, L0});
      ASSERT_EQ(lines.size(), 1u) << id;
      EXPECT_EQ(lines[0].ink, orvl::MapInk::LitFeature);
      EXPECT_EQ(lines[0].pts.size(), 4u);
    }
  }

  // The pass claims and cuts all three airports under their own geometry.
  std::vector<std::string> claimed;
  ftgdb::TakenMap taken;
  const ftg::OpResult r = ftgdb::suppressAll(f, barsAt({{"KAAA", 47.1}, {"KTAB", 47.2}, {"KSPC", 47.3}}),
                                             ftg::SuppressScope(), claimed, &taken, "");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(claimed, (std::vector<std::string>{"KAAA", "KTAB", "KSPC"}));
  EXPECT_EQ(taken.size(), 3u);
  EXPECT_EQ(r.count, 6);  // each feature cut around its middle segment
}

// A line longer than the longest row: the rewrite stops there without holding
// it, the pass leaves the file alone and claims nothing from it, and the block
// reader refuses it; a line of exactly the longest row is read as a row.
TEST(RowReading, ALineLongerThanAnyRowMarksAFileThatIsNoAptDat) {
  const std::string head = "I\n1200 Version\n\n" + joinRows(airportRows("KAAA", 47.1, L0));
  struct Case {
    const char* what;
    std::string text;
    bool aptDat;
  };
  const size_t max = ftg::kMaxRowBytes;
  const std::vector<Case> cases = {
      {"NUL bytes only", std::string(3 * max, '\0'), false},
      {"one line too long in a covered block", head + std::string(max + 1, 'x') + "\n99\n", false},
      {"the same without its line end", head + std::string(max + 1, 'x'), false},
      {"a row of the longest length, its \\r counted", head + std::string(max - 1, 'x') + "\r\n99\n", true},
  };
  for (const Case& c : cases) {
    for (const size_t cap : {size_t(1) << 30, size_t(4096)}) {
      SCOPED_TRACE(std::string(c.what) + ", reads of " + std::to_string(cap));
      testutil::TempDir dir;
      const std::string f = dir / "apt.dat";
      writeFile(f, c.text);
      testutil::setMtime(f, 1600000000);
      bool changed = true;
      const auto cut = [](const std::string&, Rows& rows) {
        rows.push_back("CHANGED");
        return true;
      };
      EXPECT_EQ(ftg::rewriteBlocks(f, cut, changed, ftg::WantsFn(), capped(cap)), c.aptDat);
      EXPECT_EQ(changed, c.aptDat);
      if (!c.aptDat) {
        EXPECT_TRUE(readFile(f) == c.text);
        EXPECT_EQ(testutil::mtimeOf(f), 1600000000);
      }
      writeFile(f, c.text);

      std::vector<std::string> claimed;
      ftgdb::TakenMap taken;
      const ftg::OpResult r =
          ftgdb::suppressAll(f, barsAt({{"KAAA", 47.1}}), ftg::SuppressScope(), claimed, &taken, "", capped(cap));
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.changed, c.aptDat);
      EXPECT_EQ(claimed.size(), c.aptDat ? 1u : 0u);
      EXPECT_EQ(taken.size(), c.aptDat ? 1u : 0u);
      Rows rows;
      std::string err;
      EXPECT_EQ(ftgdb::readAirportBlock(f, "KAAA", rows, err, capped(cap)), c.aptDat) << err;
      if (c.aptDat) continue;
      EXPECT_EQ(r.message.rfind("not an apt.dat: the line at byte ", 0), 0u) << r.message;
      EXPECT_NE(r.message.find(" is longer than 1 MiB - left alone"), std::string::npos) << r.message;
      EXPECT_TRUE(readFile(f) == c.text);
      for (const char* companion : kCompanions) EXPECT_FALSE(exists(f + companion)) << companion;
      EXPECT_EQ(err, f + " is not an apt.dat: it holds a line longer than 1 MiB");
    }
  }
}

// In a pass, such a file gets a "!! " line naming it, and the airport goes to
// the next file that defines it.
TEST(RowReading, ThePassSaysWhichFileItLeftAloneAndGoesOn) {
  testutil::FakeXPlane x;
  const std::string broken = x.pack("Broken Pack"), global = x.global();
  x.packList({"Broken Pack", "*"});
  const std::string brokenText = "I\n1200 Version\n" + joinRows(airportRows("KAAA", 47.1, L0)) +
                                 std::string(ftg::kMaxRowBytes + 5, '\0');
  writeFile(broken, brokenText);
  writeFile(global, "I\n1200 Version\n" + joinRows(airportRows("KAAA", 47.1, L0)) + "99\n");
  orvl::Geometry g;
  g.airports["KAAA"].base.bars = {barAcross(47.1, L0, 1)};
  std::vector<std::string> log;
  const orvl::PassResult r = orvl::applyPass(x.root, x.pluginDir, g, [&](const std::string& l) { log.push_back(l); },
                                             true, "127.0.0.1", 1);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.files, 1);
  EXPECT_EQ(r.airports, 1);
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "!! " + broken + " - not an apt.dat: the line at byte " +
                          std::to_string(brokenText.size() - ftg::kMaxRowBytes - 5) +
                          " is longer than 1 MiB - left alone"),
            log.end());
  EXPECT_TRUE(readFile(broken) == brokenText);
  for (const char* companion : kCompanions) EXPECT_FALSE(exists(broken + companion)) << companion;
  EXPECT_TRUE(exists(global + ".orvane-orig"));
}
