// Rewriting one apt.dat block by block, and the suppression of one file with
// its backup and cut mark.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "scenery/rewrite.h"
#include "scenery/suppress_file.h"
#include "tests/support/failing_reads.h"
#include "tests/support/pass_fixture.h"
#include "tests/support/plain_rewrite.h"
#include "tests/support/realdata.h"
#include "tests/support/scenery_cut.h"
#include "tests/support/tmpdir.h"
#include "tests/support/tmpfs.h"

namespace {

using testutil::exists;
using testutil::readFile;
using testutil::writeFile;

// A generated file of about 4 MB (several read chunks, lines that straddle
// them, mixed line ends) and what the rewrite must make of it when the
// callback appends a row to every seventh block.
struct Generated {
  std::string input, expected;
  std::vector<std::string> ids;  // every block's identifier, in order
};

// Builds 2000 blocks over about 4 MB. Every third block has a header whose own field is HDR<n> and
// carries its identifier in a 1302 icao_code row, so the callback must be given that row's value
// rather than the header field. Headers use codes 1, 16 and 17. Blocks hold one to five 111 rows,
// some have a tab-separated "10" line, and some have a line thousands of bytes long. Every block
// ends with a blank line.
Generated generate() {
  Generated g;
  // Input keeps the chosen line end, but expected ends every line with "\n". A rewrite that
  // changes something is expected to write all its lines that way, including lines outside changed
  // blocks.
  auto line = [&](const std::string& text, const char* end) {
    g.input += text + end;
    g.expected += text + "\n";
  };
  // The header lines before the first block, and the lines from the 99 row on, are expected to
  // come through with only their line ends changed.
  line("I", "\r\n");
  line("1200 Version - data cycle 2024.01", "\n");
  line("", "\n");
  for (int b = 0; b < 2000; ++b) {
    const std::string id = "A" + std::to_string(b);
    // Odd blocks use CRLF and even blocks LF, so both kinds of line end meet inside one read.
    const char* end = b % 2 ? "\r\n" : "\n";
    const char* code = b % 50 == 1 ? "16" : b % 50 == 2 ? "17" : "1";
    if (b % 3 == 0) {
      line(std::string(code) + " 0 0 0 HDR" + std::to_string(b) + " name", end);
      line("1302 icao_code " + id, end);
    } else {
      line(std::string(code) + " 0 0 0 " + id + " name", end);
    }
    // k runs from 0 to b%5, giving one to five rows. Their lengths vary up to 899 bytes; for b=1,
    // k=1 the row has (37+101)%900 = 138 x's.
    for (int k = 0; k <= b % 5; ++k) line("111 47.0 8.0 " + std::string((b * 37 + k * 101) % 900, 'x'), end);
    // A "10" followed by a tab and not a space; the block headers seen by the callback must still
    // start with '1', as checked below.
    if (b % 11 == 0) line("10\t0 0 0 TAB not a header", end);
    // Blocks 0, 97, 194 and so on get a line of 6000+b bytes, for example 6000 bytes at b=0.
    if (b % 97 == 0) line(std::string(6000 + b, 'L'), end);
    line("", end);
    g.ids.push_back(id);
    // Mirrors the callback below, which changes the blocks it sees at positions 0, 7, 14 and so
    // on. The added row follows the block's closing blank line.
    if (b % 7 == 0) g.expected += "CHANGED " + id + "\n";
  }
  line("99", "\r\n");
  line("after the end row", "\n");
  // The final line has no end; the expected text gives it a "\n".
  g.input += "a last line without its end";
  g.expected += "a last line without its end\n";
  return g;
}

TEST(RewriteBlocks, StreamsEveryLineAndBlockAcrossReadChunks) {
  testutil::TempDir dir;
  const std::string f = dir / "apt.dat";
  const Generated g = generate();
  // 2u << 20 is 2 MiB, so the file cannot fit in one small read.
  ASSERT_GT(g.input.size(), 2u << 20);
  writeFile(f, g.input);

  std::vector<std::string> seen;
  bool headersOk = true;
  bool changed = false;
  ASSERT_TRUE(ftg::rewriteBlocks(
      f,
      [&](const std::string& icao, std::vector<std::string>& rows) {
        seen.push_back(icao);
        // The first row handed over must be the block's header row, so that row must start with
        // '1'.
        if (rows.empty() || (rows[0][0] != '1')) headersOk = false;
        const size_t n = seen.size() - 1;
        // Returning false leaves the block as it was; only every seventh block seen is extended.
        if (n % 7 != 0) return false;
        rows.push_back("CHANGED " + icao);
        return true;
      },
      changed));
  EXPECT_TRUE(changed);
  EXPECT_TRUE(headersOk);
  EXPECT_EQ(seen, g.ids);
  EXPECT_TRUE(readFile(f) == g.expected) << "the rewritten file differs from the expected text";
  // The temporary beside F, F + ".orvane-tmp", must be gone after a successful rewrite.
  EXPECT_FALSE(exists(f + ".orvane-tmp"));

  // Blocks the callback does not want are copied through without it.
  seen.clear();
  // The first run replaced F, so the generated input is written again.
  writeFile(f, g.input);
  ASSERT_TRUE(ftg::rewriteBlocks(
      f,
      [&](const std::string& icao, std::vector<std::string>& rows) {
        seen.push_back(icao);
        rows.push_back("CHANGED " + icao);
        return true;
      },
      changed, [](const std::string& icao) { return (std::stoi(icao.substr(1)) % 7) == 0; }));
  // Multiples of 7 in 0..1999 are 0 to 1995, which is 286 blocks, and (2000+6)/7 is also 286.
  EXPECT_EQ(seen.size(), (g.ids.size() + 6) / 7);
  EXPECT_TRUE(readFile(f) == g.expected);
}

TEST(RewriteBlocks, UnchangedFileStaysAsItWas) {
  testutil::TempDir dir;
  const std::string f = dir / "apt.dat";
  const Generated g = generate();
  writeFile(f, g.input);
  // A known mtime shows whether the file was written at all.
  testutil::setMtime(f, 1600000000);
  // Starts as true to show that the rewrite resets it to false when nothing changes.
  bool changed = true;
  int calls = 0;
  // ++calls < 0 is never true, so the callback counts blocks and declines each one.
  ASSERT_TRUE(ftg::rewriteBlocks(f, [&](const std::string&, std::vector<std::string>&) { return ++calls < 0; }, changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(calls, 2000);
  // Byte for byte, CRLF and the unterminated last line included: with no change the file is not
  // rewritten.
  EXPECT_TRUE(readFile(f) == g.input);
  EXPECT_EQ(testutil::mtimeOf(f), 1600000000);
  EXPECT_FALSE(exists(f + ".orvane-tmp"));
}

// A file that nothing changes needs no temporary: with its name taken by a
// folder, the unchanged run still succeeds (a small file never tries to make
// one, a large one gives up on it), and a run that changes a block fails
// without touching the file.
TEST(RewriteBlocks, NoTemporaryNeededUntilSomethingChanges) {
  // One block stays within a single write; 30000 blocks of 70 bytes or so need more than one.
  for (const int blocks : {1, 30000}) {  // a few bytes; about 1.5 MB, more than one write
    SCOPED_TRACE(blocks);
    testutil::TempDir dir;
    const std::string f = dir / "apt.dat";
    std::string text = "I\n1200 Version\n\n";
    for (int i = 0; i < blocks; ++i)
      text += "1 100 0 0 K" + std::to_string(i) + " Field\n110 1 0.0 0.0 A\n1302 city Testville\n";
    text += "99\n";
    writeFile(f, text);
    // A directory takes the temporary's name, so no temporary can be created.
    std::filesystem::create_directories(f + ".orvane-tmp");
    bool changed = true;
    EXPECT_TRUE(ftg::rewriteBlocks(f, [](const std::string&, std::vector<std::string>&) { return false; }, changed));
    EXPECT_FALSE(changed);
    EXPECT_FALSE(ftg::rewriteBlocks(
        f,
        [](const std::string&, std::vector<std::string>& rows) {
          // Dropping a row counts as a change, so this run needs the temporary and must fail.
          rows.pop_back();
          return true;
        },
        changed));
    // A failed run leaves changed false, even though the callback reported a change.
    EXPECT_FALSE(changed);
    EXPECT_TRUE(readFile(f) == text);
    // The failing run does not remove the directory it collided with.
    EXPECT_TRUE(std::filesystem::is_directory(f + ".orvane-tmp"));
  }
}

// A read error is not the end of the file: nothing may replace F.
TEST(RewriteBlocks, ReadErrorsFailAndLeaveTheFile) {
  testutil::TempDir dir;
  const auto changeAll = [](const std::string&, std::vector<std::string>& rows) {
    rows.push_back("CHANGED");
    return true;
  };
  // Set to true so the failing call must be seen to clear it.
  bool changed = true;
  // Reading a folder fails at once; taken for an empty file it would pass.
  std::filesystem::create_directories(dir / "folder");
  EXPECT_FALSE(ftg::rewriteBlocks(dir / "folder", changeAll, changed));
  EXPECT_FALSE(changed);
  EXPECT_FALSE(exists(dir / "folder.orvane-tmp"));

  // A disk that fails half way, after blocks that changed.
  const std::string f = dir / "apt.dat";
  const Generated g = generate();
  writeFile(f, g.input);
  // Reads fail at points from the very start to the last byte of the input, with changed blocks
  // already behind the later ones.
  for (int64_t at : {int64_t(0), int64_t(1) << 20, int64_t(g.input.size() / 2), int64_t(g.input.size() - 1)}) {
    SCOPED_TRACE(at);
    EXPECT_FALSE(ftg::rewriteBlocks(f, changeAll, changed, ftg::WantsFn(), testutil::readsFailAfter(at)));
    // Whatever was already rewritten, F keeps its original bytes and no temporary is left.
    EXPECT_TRUE(readFile(f) == g.input);
    EXPECT_FALSE(exists(f + ".orvane-tmp"));
  }
  // A path that does not exist fails as well.
  EXPECT_FALSE(ftg::rewriteBlocks(dir / "missing", changeAll, changed));
}

// ---- suppressAll

const double kLon0 = 8.5;

// Fixture with one pack file holding the airport KONE, a plugin folder for manifest rows, and the
// backup (.orvane-orig) and cut mark (.orvane-cut) paths beside F. KONE's scope gets one bar
// across it.
struct OneFile {
  testutil::TempDir dir;
  std::string plugin = dir / "plugin";
  std::string f = dir / "Pack/Earth nav data/apt.dat";
  std::string b = f + ".orvane-orig", mark = f + ".orvane-cut";
  std::string original;
  ftgdb::Scopes scopes;
  ftg::SuppressScope base;

  OneFile() {
    std::filesystem::create_directories(plugin);
    original = "I\n1200 Version\n\n" + testutil::joinRows(testutil::airportRows("KONE", 47.5, kLon0)) + "99\n";
    writeFile(f, original);
    // A fixed mtime lets marks and manifest rows quote it as 1650000000.
    testutil::setMtime(f, 1650000000);
    scopes["KONE"].bars = {testutil::barAcross(47.5, kLon0, 1)};
  }
  // Passes this fixture's file, scopes and plugin folder to suppressAll. claimed is appended to,
  // and taken may be null.
  ftg::OpResult run(std::vector<std::string>& claimed, ftgdb::TakenMap* taken = nullptr) {
    return ftgdb::suppressAll(f, scopes, base, claimed, taken, plugin);
  }
};

// The mark text is F's size and mtime on one line; a 120-byte file with that mtime gives "120
// 1650000000\n".
std::string markOf(const std::string& path) {
  return std::to_string(orvl::sizeOf(path)) + " " + std::to_string(testutil::mtimeOf(path)) + "\n";
}

TEST(SuppressAll, BackupAndMarkDecisions) {
  // How F's cut is recorded before the run: a mark file, a manifest row in the plugin folder, or
  // both. Each one either matches F's current size and mtime or describes some other file.
  enum Mark { kNone, kMatching, kOther, kRowMatching, kRowOther, kOtherButRowMatching };
  // A prior backup: none, an older copy, a copy of F's very bytes, F's own inode.
  enum Backup { kNoBackup, kOlder, kSameBytes, kSameInode };
  struct Case {
    const char* name;
    Backup backup;
    Mark mark;
    std::string failure;  // empty: the file is cut; "alone": left as it is
  };
  const Case cases[] = {
      {"no backup, no mark: a fresh backup", kNoBackup, kNone, ""},
      {"a backup without any mark or row may not be ours", kOlder, kNone, "alone"},
      {"a backup without any mark holding F's bytes is taken afresh", kSameBytes, kNone, ""},
      {"a backup without any mark that is F itself is taken afresh", kSameInode, kNone, ""},
      {"a backup whose mark says F is reused", kOlder, kMatching, ""},
      {"a backup whose manifest row says F is reused", kOlder, kRowMatching, ""},
      {"a backup whose row says F, beside an older mark, is reused", kOlder, kOtherButRowMatching, ""},
      {"a backup older than a change of F", kOlder, kOther, "stale"},
      {"a backup older than a change of F, by the manifest", kOlder, kRowOther, "stale"},
      {"a cut file whose backup is gone", kNoBackup, kMatching, "gone"},
      {"the mark of an older file goes", kNoBackup, kOther, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneFile x;
    if (c.backup == kOlder) writeFile(x.b, "an older copy");
    if (c.backup == kSameBytes) writeFile(x.b, x.original);
    if (c.backup == kSameInode) {
      // A hard link makes the backup the same inode as F.
      ASSERT_EQ(::link(x.f.c_str(), x.b.c_str()), 0);
    }
    if (c.mark == kMatching) writeFile(x.mark, markOf(x.f));
    // 12 bytes can never be F's size, because its header lines alone take 16 bytes, so this mark
    // describes another file.
    if (c.mark == kOther || c.mark == kOtherButRowMatching) writeFile(x.mark, "12 1650000000\n");
    // The manifest row records F's true size and mtime, which outweighs the mismatched mark
    // written above.
    if (c.mark == kOtherButRowMatching) testutil::addRows(x.plugin, x.f, {"KONE"}, orvl::sizeOf(x.f), 1650000000);
    if (c.mark == kRowMatching) testutil::addRows(x.plugin, x.f, {"KONE"}, orvl::sizeOf(x.f), 1650000000);
    // A row with the size 12 disagrees with F.
    if (c.mark == kRowOther) testutil::addRows(x.plugin, x.f, {"KONE"}, 12, 1650000000);
    // Failing or declined cases are checked against this snapshot to prove that F, the backup and
    // the mark are untouched.
    const auto before = testutil::snapshot({x.f, x.b, x.mark});

    // A name already present shows that suppressAll appends to claimed.
    std::vector<std::string> claimed{"EARLIER"};
    const ftg::OpResult r = x.run(claimed);
    if (c.failure.empty()) {
      EXPECT_TRUE(r.ok) << r.message;
      EXPECT_TRUE(r.changed);
      // The single bar across KONE yields two cuts, and count matches the message.
      EXPECT_EQ(r.count, 2);
      EXPECT_EQ(r.message, "1 airport(s), 2 cut(s)");
      EXPECT_EQ(claimed, (std::vector<std::string>{"EARLIER", "KONE"}));
      // An older backup is reused as it stands; in every other successful case the backup holds
      // F's original bytes.
      EXPECT_EQ(readFile(x.b), c.backup == kOlder ? "an older copy" : x.original);
      // After the cut, the mark describes the rewritten F's new size and mtime.
      EXPECT_EQ(readFile(x.mark), markOf(x.f));
      EXPECT_NE(readFile(x.f), x.original);
    } else if (c.failure == "alone") {
      EXPECT_TRUE(r.ok);
      EXPECT_FALSE(r.changed);
      EXPECT_EQ(r.message, "a backup with no record of the cut stands beside it (" + x.b +
                               ") - left alone; restore it by hand if it is ours");
      // Declined: nothing is claimed beyond the earlier entry.
      EXPECT_EQ(claimed.size(), 1u);
      EXPECT_EQ(testutil::snapshot({x.f, x.b, x.mark}), before);
    } else {
      EXPECT_FALSE(r.ok);
      const std::string want = c.failure == "stale"
                                   ? ftg::staleBackupMsg(x.f)
                                   : "Orvane already cut " + x.f + " and its backup (" + x.b +
                                         ") is gone - restore the scenery (or reinstall the pack) before suppressing again";
      EXPECT_EQ(r.message, want);
      EXPECT_EQ(claimed.size(), 1u);
      EXPECT_EQ(testutil::snapshot({x.f, x.b, x.mark}), before);
    }
    // No temporary survives in any case.
    EXPECT_FALSE(exists(x.f + ".orvane-tmp"));
  }
}

TEST(SuppressAll, NoCutWithoutAMark) {
  // The place the mark is written to first is taken by a folder, so no mark
  // can be written: F must not be cut, since nothing could later tell it from
  // a replaced file.
  OneFile x;
  // A directory on the mark's .orvane-part name blocks the mark from being written.
  std::filesystem::create_directories(x.mark + ".orvane-part");
  std::vector<std::string> claimed;
  const ftg::OpResult r = x.run(claimed);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "rewrite failed for " + x.f + " - the original is at " + x.b);
  EXPECT_EQ(readFile(x.f), x.original);
  // The backup is already made when the failure comes, and it stays with the original bytes.
  EXPECT_EQ(readFile(x.b), x.original);
  EXPECT_TRUE(claimed.empty());
  EXPECT_FALSE(exists(x.f + ".orvane-tmp"));
}

TEST(SuppressAll, FilesItDoesNotChangeKeepNothingNew) {
  using testutil::airportRows;
  using testutil::joinRows;
  struct Case {
    const char* name;
    std::vector<std::string> scoped;  // airports given a (far away) bar
    bool priorBackup;
    bool priorMark;
    std::string message;
    std::vector<std::string> claimed;
  };
  const Case cases[] = {
      {"no airports left", {}, false, false, "nothing left to claim", {}},
      {"two covered airports, nothing lit under them", {"KAAA", "KBBB"}, false, false,
       "defines 2, nothing lit to take", {"KAAA", "KBBB"}},
      {"no covered airport", {"KZZZ"}, false, false, "defines none of them", {}},
      // A backup with neither a mark nor rows may not be ours: the file is left alone.
      {"an older backup with no record stays", {"KAAA"}, true, false, "", {}},
      {"an older backup and its mark stay", {"KAAA"}, true, true, "defines 1, nothing lit to take", {"KAAA"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneFile x;
    // CRLF lines, no blank line between blocks and no final line end, with KAAA at 47.5 and KBBB
    // at 47.6.
    x.original = "I\r\n1200 Version\r\n" + joinRows(airportRows("KAAA", 47.5, kLon0), "\r\n") +
                 joinRows(airportRows("KBBB", 47.6, kLon0), "\r\n") + "99";
    writeFile(x.f, x.original);
    testutil::setMtime(x.f, 1650000000);
    x.scopes.clear();
    // The bars sit at 47.7, away from both airports, so a scoped airport is claimed but nothing
    // under it is cut.
    for (const auto& id : c.scoped) x.scopes[id].bars = {testutil::barAcross(47.7, kLon0, 1)};
    if (c.priorBackup) writeFile(x.b, "older");
    // Computed after F is written, so a prior mark matches F's real size.
    const std::string markText = std::to_string(orvl::sizeOf(x.f)) + " 1650000000\n";
    if (c.priorMark) writeFile(x.mark, markText);
    std::vector<std::string> claimed;
    const ftg::OpResult r = x.run(claimed);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.message, c.message.empty() ? "a backup with no record of the cut stands beside it (" + x.b +
                                                 ") - left alone; restore it by hand if it is ours"
                                           : c.message);
    EXPECT_EQ(claimed, c.claimed);
    EXPECT_TRUE(readFile(x.f) == x.original);
    // F is not rewritten, so its mtime is unchanged.
    EXPECT_EQ(testutil::mtimeOf(x.f), 1650000000);
    EXPECT_EQ(exists(x.b), c.priorBackup);
    EXPECT_EQ(exists(x.mark), c.priorMark);
    if (c.priorMark) {
      EXPECT_EQ(readFile(x.mark), markText);
    }
    // No partial mark, temporary or partial backup is left behind.
    EXPECT_FALSE(exists(x.mark + ".orvane-part"));
    EXPECT_FALSE(exists(x.f + ".orvane-tmp"));
    EXPECT_FALSE(exists(x.b + ".orvane-part"));
  }
}

TEST(SuppressAll, ClaimsEveryBlockAndKeepsTheLastRunsOfAnAirport) {
  using testutil::airportRows;
  using testutil::joinRows;
  OneFile x;
  const std::string other = joinRows(airportRows("KNOT", 47.9, kLon0));
  // The header says XONE while the block's identifier is KONE, which is the name that appears in
  // claimed and taken. The numeric argument sets the code that the taken runs report, as 104 is
  // checked below.
  x.original = "I\n1200 Version\n" + joinRows(airportRows("XONE", 47.5, kLon0, 101, "KONE")) +
               joinRows(airportRows("KTWO", 47.6, kLon0, 103)) + other +
               joinRows(airportRows("KTWO", 47.7, kLon0, 104)) + joinRows(airportRows("KTWO", 47.8, kLon0)) +
               "99\nrows after the end\n";
  writeFile(x.f, x.original);
  // KTWO has bars at 47.6 and 47.7. KNOTHERE has a scope but no block in the file, so it is
  // neither claimed nor cut.
  x.scopes["KTWO"].bars = {testutil::barAcross(47.6, kLon0, 1), testutil::barAcross(47.7, kLon0, 0)};
  x.scopes["KNOTHERE"].bars = {testutil::barAcross(47.9, kLon0, 1)};
  ftgdb::TakenMap taken;
  // An entry for another airport already in taken must survive the run.
  taken["KELSE"].push_back({101, {{1, 1}, {2, 2}}, false});
  std::vector<std::string> claimed;
  const ftg::OpResult r = x.run(claimed, &taken);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.message, "4 airport(s), 5 cut(s)");
  EXPECT_EQ(r.count, 5);
  // Each block is claimed under its identifier, so KTWO appears once per block, three times.
  EXPECT_EQ(claimed, (std::vector<std::string>{"KONE", "KTWO", "KTWO", "KTWO"}));
  // The runs of the second KTWO block (segment 0 at 47.7); the third had none.
  ASSERT_EQ(taken.size(), 3u);
  ASSERT_EQ(taken["KTWO"].size(), 1u);
  EXPECT_EQ(taken["KTWO"][0].code, 104);
  ASSERT_EQ(taken["KTWO"][0].points.size(), 2u);
  EXPECT_DOUBLE_EQ(taken["KTWO"][0].points[0].lat, 47.7);
  EXPECT_DOUBLE_EQ(taken["KTWO"][0].points[0].lon, kLon0);
  EXPECT_DOUBLE_EQ(taken["KTWO"][0].points[1].lon, testutil::nodeLon(kLon0, 1));
  EXPECT_EQ(taken["KONE"].size(), 1u);
  EXPECT_EQ(taken["KELSE"].size(), 1u);
  const std::string now = readFile(x.f);
  // A block with no scope is copied through intact.
  EXPECT_NE(now.find(other), std::string::npos);
  // Rows after the 99 row are kept.
  EXPECT_NE(now.find("99\nrows after the end\n"), std::string::npos);
  EXPECT_EQ(readFile(x.b), x.original);
  EXPECT_EQ(readFile(x.mark), markOf(x.f));
}

using testutil::Tmpfs;

TEST(SuppressAll, FailedBackupOrRewriteLeavesTheOriginal) {
  // A file of about 70 KB whose first airport is covered.
  std::string body = "I\n1200 Version\n" + testutil::joinRows(testutil::airportRows("KONE", 47.5, kLon0));
  // Filler airports at 40.0 are added until the text reaches 70 KB.
  for (int i = 0; body.size() < 70 * 1024; ++i)
    body += testutil::joinRows(testutil::airportRows("F" + std::to_string(i), 40.0, kLon0));
  body += "99\n";

  struct Case {
    const char* name;
    const char* size;       // tmpfs size; "" for the plain folder with a failing read
  };
  // A 70 KB file in a 100 KB tmpfs leaves too little room for a full rewritten copy.
  const Case cases[] = {
      // The backup is a hard link and needs no room; a copy that finds none is
      // shown in test_scenery_batch through the seam that makes link and clone fail.
      {"no room for the rewrite", "size=100k"},
      {"the disk fails while reading", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    std::unique_ptr<Tmpfs> fs;
    if (*c.size) {
      fs = std::make_unique<Tmpfs>(dir / "vol", c.size);
      // Mounting needs privileges that a test machine may lack, so the case is skipped there.
      if (!fs->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << fs->why();
    }
    const std::string f = dir / "vol/apt.dat", b = f + ".orvane-orig";
    writeFile(f, body);
    ftgdb::Scopes scopes;
    scopes["KONE"].bars = {testutil::barAcross(47.5, kLon0, 1)};
    std::vector<std::string> claimed;
    const ftg::OpResult r =
        ftgdb::suppressAll(f, scopes, ftg::SuppressScope(), claimed, nullptr, "",
                           *c.size ? orvl::durable::realFs() : testutil::readsFailAfter(40 * 1024));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(claimed.empty());
    EXPECT_TRUE(readFile(f) == body);
    EXPECT_FALSE(exists(f + ".orvane-tmp"));
    EXPECT_FALSE(exists(b + ".orvane-part"));
    EXPECT_EQ(r.message, "rewrite failed for " + f + " - the original is at " + b);
    // The backup made before the failure holds the original.
    EXPECT_TRUE(readFile(b) == body);
    // No mark describes a rewrite that never came; the backup alone is the
    // original's, which the restore drops.
    EXPECT_FALSE(exists(f + ".orvane-cut"));
  }
}

// ---- real apt.dat files

using testutil::realDataDir;

TEST(RewriteBlocks, RealFilesGiveThePlainRewritesBlocksAndIdentifiers) {
  const std::string dir = realDataDir();
  if (dir.empty()) GTEST_SKIP() << "no real apt.dat data (ORVL_REALDATA or ../shared/realdata) on this machine";
  testutil::TempDir tmp;
  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    // Only files named apt.dat are checked.
    if (!e.is_regular_file() || e.path().filename() != "apt.dat") continue;
    SCOPED_TRACE(e.path().string());
    ++files;
    const std::string text = readFile(e.path().string());
    std::vector<std::string> wantIds;
    // plainRewrite gives the reference output and block identifiers for a callback that appends
    // "X" to every block.
    const std::string want = testutil::plainRewrite(text, [&](const std::string& id, std::vector<std::string>& rows) {
      wantIds.push_back(id);
      rows.push_back("X");
      return true;
    });
    const std::string f = tmp / "apt.dat";
    writeFile(f, text);
    std::vector<std::string> ids;
    bool changed = false;
    ASSERT_TRUE(ftg::rewriteBlocks(
        f,
        [&](const std::string& icao, std::vector<std::string>& rows) {
          ids.push_back(icao);
          rows.push_back("X");
          return true;
        },
        changed));
    EXPECT_EQ(ids, wantIds);
    // A file without blocks gives no calls, so nothing changes.
    EXPECT_EQ(changed, !wantIds.empty());
    // With no blocks the file must keep its exact bytes.
    EXPECT_TRUE(readFile(f) == (wantIds.empty() ? text : want));
  }
  EXPECT_GT(files, 0);
}

}  // namespace
