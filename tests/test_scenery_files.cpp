// File primitives, cut marks and the manifest.
#include <gtest/gtest.h>

#include "host/file_status.h"
#include "scenery/files.h"
#include "tests/support/scenery_cut.h"
#include "tests/support/tmpdir.h"

using namespace testutil;

// Copies a little over 3 MiB onto an existing target. The copy must replace the old contents and
// leave no `.orvane-part` file behind.
TEST(SceneryCopy, CopiesOverAnExistingTargetAndLeavesNoPartFile) {
  TempDir d;
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // Each byte varies with its position, so a chunk written twice or in the wrong place would not
  // compare equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 9));
  writeFile(d / "src", big);
  writeFile(d / "dst", "old contents");
  ASSERT_TRUE(ftg::copyFile(d / "src", d / "dst"));
  EXPECT_EQ(readFile(d / "dst"), big);
  EXPECT_FALSE(exists(d / "dst.orvane-part"));
}

TEST(SceneryCopy, EmptySourceGivesAnEmptyCopy) {
  TempDir d;
  writeFile(d / "empty", "");
  writeFile(d / "dst", "something that must go");
  ASSERT_TRUE(ftg::copyFile(d / "empty", d / "dst"));
  EXPECT_TRUE(exists(d / "dst"));
  EXPECT_EQ(orvl::sizeOf(d / "dst"), 0);
  EXPECT_FALSE(exists(d / "dst.orvane-part"));
}

// A missing file and a folder both fail as sources, and the target and the absence of a part file
// are checked for each.
TEST(SceneryCopy, UnreadableSourcesFailAndLeaveTheTarget) {
  TempDir d;
  writeFile(d / "dst", "keep me");
  std::filesystem::create_directories(d / "folder");
  for (const std::string& src : {d / "missing", d / "folder"}) {
    SCOPED_TRACE(src);
    EXPECT_FALSE(ftg::copyFile(src, d / "dst"));
    EXPECT_EQ(readFile(d / "dst"), "keep me");
    EXPECT_FALSE(exists(d / "dst.orvane-part"));
  }
  // A target in a folder that does not exist: nothing is created.
  writeFile(d / "src", "x");
  // A target in a folder that does not exist fails, and no folder is created on the way.
  EXPECT_FALSE(ftg::copyFile(d / "src", d / "nofolder/dst"));
  EXPECT_FALSE(exists(d / "nofolder"));
}

// After a successful replace the source is gone, so a second replace and a sync of that source
// both fail. syncFolder is given the path of a file here and succeeds.
TEST(SceneryReplace, RenamesOntoTheTarget) {
  TempDir d;
  writeFile(d / "a", "new");
  writeFile(d / "b", "old");
  EXPECT_TRUE(ftg::syncFile(d / "a"));
  EXPECT_TRUE(ftg::replaceFile(d / "a", d / "b"));
  EXPECT_EQ(readFile(d / "b"), "new");
  EXPECT_FALSE(exists(d / "a"));
  EXPECT_FALSE(ftg::replaceFile(d / "a", d / "b"));
  EXPECT_FALSE(ftg::syncFile(d / "a"));
  EXPECT_TRUE(ftg::syncFolder(d / "b"));
  EXPECT_TRUE(orvl::fileExists(d.path()));
  EXPECT_FALSE(orvl::fileExists(d / "a"));
}

// A mark is one line, "size mtime", written to the `.orvane-cut` companion. Negative values and
// sizes past 32 bits are read back exactly.
TEST(SceneryMark, WrittenAsOneLineAndReadBack) {
  TempDir d;
  const std::string p = d / "apt.dat";
  ASSERT_TRUE(ftg::writeMark(p, 123456789012LL, -5));
  EXPECT_EQ(readFile(p + ".orvane-cut"), "123456789012 -5\n");
  ftg::CutMark m = ftg::readCutMark(p);
  EXPECT_TRUE(m.valid);
  EXPECT_EQ(m.size, 123456789012LL);
  EXPECT_EQ(m.mtime, -5);
  EXPECT_FALSE(ftg::writeMark(d / "nofolder/apt.dat", 1, 1));

  // Leading spaces, a line break between the numbers and trailing words still read as valid. A
  // single number, an empty file, a non-number, or a size too large for a 64-bit signed integer do
  // not.
  struct Case { const char* text; bool valid; };
  for (Case c : {Case{"  7\n 8 trailing words", true}, Case{"123\n", false}, Case{"", false},
                 Case{"x 1", false}, Case{"99999999999999999999 1", false}}) {
    SCOPED_TRACE(c.text);
    writeFile(p + ".orvane-cut", c.text);
    EXPECT_EQ(ftg::readCutMark(p).valid, c.valid);
  }
  std::remove((p + ".orvane-cut").c_str());
  EXPECT_FALSE(ftg::readCutMark(p).valid);
}

// A mark matches only when it is valid and the file's size and its mtime in whole seconds both
// equal the mark's.
TEST(SceneryMark, MatchesBySizeAndSecond) {
  TempDir d;
  const std::string p = d / "apt.dat";
  writeFile(p, "0123456789");
  setMtime(p, 1700000000);
  EXPECT_TRUE(ftg::markSays({10, 1700000000, true}, p));
  EXPECT_FALSE(ftg::markSays({10, 1700000000, false}, p));
  EXPECT_FALSE(ftg::markSays({11, 1700000000, true}, p));
  EXPECT_FALSE(ftg::markSays({10, 1700000001, true}, p));
  writeFile(p, "0123456789A");  // one byte more
  setMtime(p, 1700000000);
  EXPECT_FALSE(ftg::markSays({10, 1700000000, true}, p));
  setMtime(p, 1700000001);  // one second later
  // Size 11 now fits, but the mtime is one second later, so the mark still fails.
  EXPECT_FALSE(ftg::markSays({11, 1700000000, true}, p));
  EXPECT_FALSE(ftg::markSays({10, 1700000000, true}, d / "missing"));
  // An empty file matches a mark of size 0.
  writeFile(p, "");
  setMtime(p, 1700000000);
  EXPECT_TRUE(ftg::markSays({0, 1700000000, true}, p));
}

// A mark of size -1 matches a file whose mtime is anything up to 3600 s after the mark file's
// mtime, including earlier times; 3601 s is too late. With no mark file left to compare against,
// it matches.
TEST(SceneryMark, ProvisionalMarkHoldsForOneHourAfterTheMarkFile) {
  TempDir d;
  const std::string p = d / "apt.dat";
  writeFile(p, "data");
  ASSERT_TRUE(ftg::writeMark(p, -1, 0));
  setMtime(p + ".orvane-cut", 1700000000);
  ftg::CutMark m = ftg::readCutMark(p);
  ASSERT_TRUE(m.valid);
  setMtime(p, 1700000000 - 100);
  EXPECT_TRUE(ftg::markSays(m, p));
  setMtime(p, 1700000000 + 3600);
  EXPECT_TRUE(ftg::markSays(m, p));
  setMtime(p, 1700000000 + 3601);
  EXPECT_FALSE(ftg::markSays(m, p));
  std::remove((p + ".orvane-cut").c_str());  // no mark file to compare with
  EXPECT_TRUE(ftg::markSays(m, p));
}

// Missing, empty or broken JSON and a top-level object all load as an empty array, with no valid
// mark. A row of size 0 counts as a row but gives no valid mark. Text after a valid array is
// ignored.
TEST(SceneryManifest, OddFilesReadAsAnEmptyArray) {
  TempDir d;
  const std::string file = "/x/Earth nav data/apt.dat";
  struct Case { const char* name; const char* text; size_t rows; bool markValid; };
  const Case cases[] = {
      {"missing", nullptr, 0, false},
      {"empty", "", 0, false},
      {"invalid", "[{\"file\": ", 0, false},
      {"object", "{\"file\": \"/x/Earth nav data/apt.dat\", \"size\": 5}", 0, false},
      {"size 0", "[{\"file\": \"/x/Earth nav data/apt.dat\", \"size\": 0, \"mtime\": 9}]", 1, false},
      {"trailing text ignored", "[{\"file\": \"/x/Earth nav data/apt.dat\", \"size\": 5, \"mtime\": 9}] junk", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(manifestPath(d.path()).c_str());
    if (c.text) writeFile(manifestPath(d.path()), c.text);
    nlohmann::json m = ftg::loadManifest(d.path());
    EXPECT_TRUE(m.is_array());
    EXPECT_EQ(m.size(), c.rows);
    EXPECT_EQ(ftg::manifestMark(d.path(), file).valid, c.markValid);
  }
}

// Only objects whose "file" is a string are rows. A member of the wrong type reads as 0, and a
// size that is a string, a float or past the signed range makes the mark invalid. The first row
// for a file wins: for /b that is the row whose mtime is a string (mtime 0), and for /e the row
// 300/4.
TEST(SceneryManifest, FirstRowOfAFileGivesTheMarkAndWronglyTypedMembersAreAbsent) {
  TempDir d;
  writeFile(manifestPath(d.path()), R"([
    5, "row", null, [1],
    {"file": 7, "size": 100, "mtime": 1},
    {"file": "/a", "size": "100", "mtime": 1},
    {"file": "/b", "size": 100, "mtime": "1"},
    {"file": "/b", "size": 200, "mtime": 2},
    {"file": "/c", "size": 1.5e3, "mtime": 3},
    {"file": "/d", "size": 18446744073709551615, "mtime": 3},
    {"file": "/e", "size": 300, "mtime": 4},
    {"file": "/e", "size": 400, "mtime": 5}
  ])");
  struct Case { const char* file; long long size, mtime; bool valid; };
  for (Case c : {Case{"/a", 0, 1, false}, Case{"/b", 100, 0, true}, Case{"/c", 0, 3, false},
                 Case{"/d", 0, 3, false}, Case{"/e", 300, 4, true}, Case{"/none", 0, 0, false}}) {
    SCOPED_TRACE(c.file);
    ftg::CutMark m = ftg::manifestMark(d.path(), c.file);
    EXPECT_EQ(m.valid, c.valid);
    EXPECT_EQ(m.size, c.size);
    EXPECT_EQ(m.mtime, c.mtime);
  }
}

// Keys come out sorted, indented by one space, with ü written as raw UTF-8. There is no final
// newline, and an empty array is saved as "[]".
TEST(SceneryManifest, SavedPrettyWithOneSpaceIndentSortedKeysAndRawUtf8) {
  TempDir d;
  nlohmann::json v = nlohmann::json::array();
  v.push_back({{"size", 12}, {"file", "/Custom Scenery/Zürich/apt.dat"}, {"quitrestore", false}});
  ftg::saveManifest(d.path(), v);
  EXPECT_EQ(readFile(manifestPath(d.path())),
            "[\n {\n  \"file\": \"/Custom Scenery/Zürich/apt.dat\",\n  \"quitrestore\": false,\n  \"size\": 12\n }\n]");
  ftg::saveManifest(d.path(), nlohmann::json::array());
  EXPECT_EQ(readFile(manifestPath(d.path())), "[]");

  // A value that cannot be printed as JSON (bytes that are not UTF-8) leaves the file alone.
  writeFile(manifestPath(d.path()), "[1]");
  // A value that cannot be written as UTF-8 leaves the old file untouched, and a missing plugin
  // folder is neither created nor reported.
  nlohmann::json bad = nlohmann::json::array({{{"file", std::string("/bad\xff/apt.dat")}}});
  ftg::saveManifest(d.path(), bad);
  EXPECT_EQ(readFile(manifestPath(d.path())), "[1]");
  ftg::saveManifest(d / "nofolder", v);  // nothing to report, nothing thrown
  EXPECT_FALSE(exists(d / "nofolder"));
}

// Forgetting A removes its backup and mark and both of its manifest rows, but keeps the cut text
// in place. B's row and backup stay.
TEST(SceneryForget, RemovesBackupMarkAndOnlyThatFilesRows) {
  TempDir d;
  const std::string plug = d / "plugin";
  const std::string a = d / "A/Earth nav data/apt.dat", b = d / "B/Earth nav data/apt.dat";
  cutByHand(a, "orig a", "cut a", plug, {"AAAA", "AAAB"});
  cutByHand(b, "orig b", "cut b", plug, {"BBBB"});
  ftg::forgetFile(a, plug);
  EXPECT_FALSE(exists(a + ".orvane-orig"));
  EXPECT_FALSE(exists(a + ".orvane-cut"));
  EXPECT_EQ(readFile(a), "cut a");
  nlohmann::json m = ftg::loadManifest(plug);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]["file"], b);
  EXPECT_TRUE(exists(b + ".orvane-orig"));

  // A file without rows: backup and mark go, the manifest file is not rewritten.
  writeFile(manifestPath(plug), "[ {\"file\": 3},\n 1 ]  ");
  writeFile(a + ".orvane-orig", "x");
  writeFile(a + ".orvane-cut", "1 2\n");
  ftg::forgetFile(a, plug);
  EXPECT_FALSE(exists(a + ".orvane-orig"));
  EXPECT_FALSE(exists(a + ".orvane-cut"));
  EXPECT_EQ(readFile(manifestPath(plug)), "[ {\"file\": 3},\n 1 ]  ");
}

// A backup is stale only while a valid mark exists, a backup exists, and the mark no longer
// matches the current file.
TEST(SceneryStale, BackupWithAMarkThatNoLongerMatches) {
  TempDir d;
  const std::string p = d / "apt.dat";
  cutByHand(p, "orig", "cut", d / "plugin", {});
  EXPECT_FALSE(ftg::staleBackup(p));
  writeFile(p, "replaced by an update");
  EXPECT_TRUE(ftg::staleBackup(p));
  EXPECT_EQ(ftg::staleBackupMsg(p),
            p + " changed since Orvane cut it (a sim or scenery update?) - the copy at " + p +
                ".orvane-orig is from BEFORE that change. Delete it (or put it back by hand) before suppressing again.");
  std::remove((p + ".orvane-cut").c_str());
  EXPECT_FALSE(ftg::staleBackup(p));  // no valid mark: not stale, only unknown
  writeFile(p + ".orvane-cut", "3 1700000000\n");
  std::remove((p + ".orvane-orig").c_str());
  EXPECT_FALSE(ftg::staleBackup(p));
}
