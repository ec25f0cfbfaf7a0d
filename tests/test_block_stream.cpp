// The block streamer of ftg::rewriteBlocks against a plain model of the
// rewrite, on random files made to hit its edges: line ends split across
// reads, "\r" before a read boundary, lines longer than the read buffer,
// rows that look like headers or identifier rows and are not, a last line
// without its end.
#include <gtest/gtest.h>

#include <random>

#include "aptdat/codes.h"
#include "aptdat/rows.h"
#include "scenery/rewrite.h"
#include "tests/support/failing_reads.h"
#include "tests/support/plain_rewrite.h"
#include "tests/support/tmpdir.h"

namespace {

using Rows = std::vector<std::string>;

// A random file of rows that matter to the streamer.
std::string randomFile(std::mt19937& rng, size_t rows, bool giantLines) {
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  static const char* const kinds[] = {
      "1 0 0 0 ID", "16 0 0 0 SEA", "17 0 0 0 HEL", "1", "1 0 0 0", "1\t0 0 0 TAB", "10 0 0 0 TEN",
      "01 0 0 0 ZERO", " 1 0 0 0 LEAD", "99", "99 trailing", "099", "1302 icao_code ICAO",
      "1302 icao_code", "13021 icao_code LONG", "1302 city X", "1302\ticao_code\tTABS", "111 47.0 8.0 101",
      "120 line", "", " ", "\r", "1302 icao_code ICAO\r"};
  static const char* const ends[] = {"\n", "\n", "\n", "\r\n", "\r\r\n"};
  std::string text;
  for (size_t i = 0; i < rows; ++i) {
    std::string row = kinds[pick(sizeof kinds / sizeof *kinds)];
    if (row.find("ICAO") != std::string::npos || row.find("ID") != std::string::npos || row.find("SEA") != std::string::npos)
      row += std::to_string(pick(40));
    if (pick(50) == 0) row += std::string(pick(3000), 'p');
    // Up to the longest row an apt.dat may hold, its "\r" counted.
    if (giantLines && pick(400) == 0) row += std::string(ftg::kMaxRowBytes - row.size() - 2 - pick(1 << 19), 'g');
    text += row + ends[pick(sizeof ends / sizeof *ends)];
  }
  switch (pick(4)) {
    case 0: text += "last line without its end"; break;
    case 1: text += "1 0 0 0 LASTHEADER\r"; break;
    case 2: text += "\r"; break;
    default: break;
  }
  return text;
}

}  // namespace

TEST(BlockStream, RandomFilesGiveThePlainRewrite) {
  testutil::TempDir dir;
  const std::string f = dir / "apt.dat";
  size_t blocks = 0, giant = 0;
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const bool giantLines = seed % 4 == 0;
    const std::string text = randomFile(rng, giantLines ? 3000 : 60000, giantLines);
    giant += giantLines && text.size() > (1u << 20);
    // Every other run wants only some identifiers: the rest stream through.
    const auto wants = [&](const std::string& id) { return seed % 2 == 0 || id.size() % 3 != 0; };
    Rows wantIds;
    bool wantChanged = false;
    const std::string wantOut = testutil::plainRewrite(
        text,
        [&](const std::string& id, Rows& rows) {
          if (!wants(id)) return false;
          wantIds.push_back(id);
          rows.push_back("X " + id);
          return true;
        },
        &wantChanged);
    testutil::writeFile(f, text);
    Rows ids;
    bool changed = false;
    ASSERT_TRUE(ftg::rewriteBlocks(
        f,
        [&](const std::string& id, std::vector<std::string>& rows) {
          ids.push_back(id);
          rows.push_back("X " + id);
          return true;
        },
        changed, wants));
    EXPECT_EQ(ids, wantIds);
    EXPECT_EQ(changed, wantChanged);
    EXPECT_TRUE(testutil::readFile(f) == (wantChanged ? wantOut : text)) << "the rewrite differs from the model";
    blocks += ids.size();
  }
  EXPECT_GT(blocks, 10000u);
  EXPECT_GT(giant, 3u);
}

// A read that fails inside a line longer than the read buffer is still a
// failed rewrite.
TEST(BlockStream, ReadErrorInsideAGiantLineFails) {
  testutil::TempDir dir;
  const std::string f = dir / "apt.dat";
  const std::string giant(ftg::kMaxRowBytes - 1, 'g');  // with its "\r", as long as a row may be
  const std::string text = "I\n1000 Version\n1 0 0 0 AAAA\n" + giant + "\r\n99\n";
  testutil::writeFile(f, text);
  const auto changeAll = [](const std::string&, std::vector<std::string>& rows) {
    rows.push_back("CHANGED");
    return true;
  };
  bool changed = true;
  for (int64_t at : {int64_t(40), int64_t(1) << 19, int64_t(1) << 20, int64_t(text.size() - 2)}) {
    SCOPED_TRACE(at);
    EXPECT_FALSE(ftg::rewriteBlocks(f, changeAll, changed, ftg::WantsFn(), testutil::readsFailAfter(at)));
    EXPECT_FALSE(changed);
    EXPECT_TRUE(testutil::readFile(f) == text);
  }
  ASSERT_TRUE(ftg::rewriteBlocks(f, changeAll, changed));
  EXPECT_TRUE(testutil::readFile(f) ==
              "I\n1000 Version\n1 0 0 0 AAAA\n" + giant + "\nCHANGED\n99\n");
}
