// The pass and the restore as batches: full flushes that do not grow with the
// files, a file replaced right before its swap, odd apt.dat files (FIFO,
// symbolic link, a pack listed twice, a path that is not UTF-8), and the three
// ways of taking a backup (hard link, clone, copy).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "host/platform.h"
#include "scenery/pass.h"
#include "scenery/restore.h"
#include "tests/support/many_packs.h"
#include "tests/support/scenery_cut.h"
#include "tests/support/tmpdir.h"
#include "tests/support/tmpfs.h"

namespace {

using orvl::durable::FsCalls;
using testutil::exists;
using testutil::ManyPacks;
using testutil::readFile;

// Runs the pass through the given seam. When a log vector is passed, each logged line is appended
// to it; otherwise an empty LogFn is handed over. The other arguments are the same for every test
// here.
orvl::PassResult pass(const ManyPacks& m, const FsCalls& fs, std::vector<std::string>* log = nullptr) {
  return orvl::applyPassWith(m.root, m.plugin, m.geometry,
                             log ? orvl::LogFn([log](const std::string& l) { log->push_back(l); }) : orvl::LogFn(),
                             true, "127.0.0.1", 1, {}, fs);
}

// Returns restoreAllWith's count, which the tests compare with the number of files put back, and
// writes the number of failed files into `failures`.
int32_t restore(const ManyPacks& m, const FsCalls& fs, int32_t& failures, std::vector<std::string>* log = nullptr) {
  return orvl::restoreAllWith(m.plugin,
                              log ? orvl::LogFn([log](const std::string& l) { log->push_back(l); }) : orvl::LogFn(),
                              m.root, &failures, {}, fs);
}


// Holds after every pass or restore that should end with nothing changed: each file in
// `m.originals` has its original bytes, no companion files are left under the root, and the
// plugin's state no longer says suppressed. `why` names the moment in each failure message.
void expectOriginals(const ManyPacks& m, const std::string& why) {
  for (const auto& [path, text] : m.originals) EXPECT_TRUE(readFile(path) == text) << why << ": " << path;
  EXPECT_EQ(testutil::ourLeftovers(m.root), std::vector<std::string>()) << why;
  EXPECT_FALSE(orvl::suppressionState(m.plugin).suppressed) << why;
}

// A seam that counts the full flushes.
FsCalls counting(int& full) {
  FsCalls fs = orvl::durable::realFs();
  // Captures `full` by reference, so the caller's counter must outlive the returned seam. Every
  // call is counted, whether or not the real flush then succeeds.
  fs.fullFlush = [&full, real = fs.fullFlush](int fd) {
    ++full;
    return real(fd);
  };
  return fs;
}

// Runs a pass and a restore over 5 and then 50 files. Equal flush counts for both sizes show that
// full flushes are made per batch, not per file.
TEST(SceneryBatch, FullFlushesDoNotGrowWithTheFiles) {
  // `counts[k][0]` holds the pass's full flushes for size k and `counts[k][1]` the restore's.
  int counts[2][2] = {};
  const int sizes[2] = {5, 50};
  for (int k = 0; k < 2; ++k) {
    testutil::TempDir dir;
    ManyPacks m(dir.path(), sizes[k]);
    int full = 0;
    const FsCalls fs = counting(full);
    const orvl::PassResult r = pass(m, fs);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.files, sizes[k]);
    counts[k][0] = full;
    // The counter is reset so the restore's flushes are counted apart from the pass's.
    full = 0;
    // Starts at -1 so the check below proves the restore wrote it.
    int32_t failures = -1;
    EXPECT_EQ(restore(m, fs, failures), sizes[k]);
    EXPECT_EQ(failures, 0);
    counts[k][1] = full;
    expectOriginals(m, "after the restore");
  }
  EXPECT_EQ(counts[0][0], counts[1][0]) << "pass";
  EXPECT_EQ(counts[0][1], counts[1][1]) << "restore";
  // Besides being equal, the counts stay small: at most 8 full flushes for 50 files.
  EXPECT_LE(counts[1][0], 8);
  EXPECT_LE(counts[1][1], 8);
  // Printed for information only; the checks above are the test.
  std::printf("full flushes: pass %d, restore %d (5 files); pass %d, restore %d (50 files)\n", counts[0][0],
              counts[0][1], counts[1][0], counts[1][1]);
}

// A scenery installer renames a newer apt.dat into place right before the
// swap: with the atomic exchange, and with the check before a plain rename.
TEST(SceneryBatch, AFileReplacedRightBeforeItsSwapIsNeverLost) {
  // With `exchange` false, the exchange call answers kNotSupported, so the code must take its path
  // of checking the file and then doing a plain rename.
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "check and rename");
    testutil::TempDir dir;
    ManyPacks m(dir.path(), 4);
    std::string victim = m.root + "Custom Scenery/Pack 2/Earth nav data/apt.dat";
    const std::string newer = "I\n1200 Version\n\nthe newer file of an installer\n99\n";
    FsCalls fs = orvl::durable::realFs();
    if (!exchange) fs.exchange = [](const std::string&, const std::string&) { return orvl::platform::kNotSupported; };
    // Called by the seam just before a swap, with the path being swapped. Only for the victim does
    // it rename a newer file into place, as an installer would. A failed ASSERT inside the lambda
    // returns only from the lambda.
    auto replaceVictim = [&](const std::string& path) {
      if (path != victim) return;
      testutil::writeFile(victim + ".new", newer);
      ASSERT_EQ(::rename((victim + ".new").c_str(), victim.c_str()), 0);
    };
    const std::string changed = " changed while Orvane was working on it - left as it is";

    // The pass: the file fails, the pass fails and puts the rest back.
    fs.beforeSwap = replaceVictim;
    // The pass must fail with a message that names the victim twice, keep the installer's newer
    // file, and put every other file back.
    const orvl::PassResult r = pass(m, fs);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, victim + ": " + victim + changed);
    EXPECT_EQ(readFile(victim), newer);
    // The newer text becomes the victim's expected content, so expectOriginals checks it and the
    // rollback of the other files in one go.
    m.originals[victim] = newer;
    expectOriginals(m, "after the failed pass");

    // The restore: that file fails and keeps its backup; the others come back.
    victim = m.root + "Custom Scenery/Pack 3/Earth nav data/apt.dat";
    fs.beforeSwap = nullptr;
    ASSERT_TRUE(pass(m, fs).ok);
    fs.beforeSwap = replaceVictim;
    int32_t failures = 0;
    std::vector<std::string> log;
    // One failure is counted and logged. The victim keeps the newer file, and its backup is kept,
    // still equal to the original.
    restore(m, fs, failures, &log);
    EXPECT_EQ(failures, 1);
    EXPECT_NE(std::find(log.begin(), log.end(), "   FAILED    " + victim + "  - " + victim + changed), log.end());
    EXPECT_EQ(readFile(victim), newer);
    EXPECT_TRUE(readFile(victim + ".orvane-orig") == m.originals[victim]);
    // Every file other than the victim is restored.
    for (const auto& [path, text] : m.originals)
      if (path != victim) {
        EXPECT_TRUE(readFile(path) == text) << path;
      }
  }
}

// Odd apt.dat files beside ordinary ones; each pass must finish and the
// restore give every ordinary file back.
TEST(SceneryBatch, OddFiles) {
  const FsCalls fs = orvl::durable::realFs();
  {
    SCOPED_TRACE("a FIFO is skipped, never opened");
    testutil::TempDir dir;
    ManyPacks m(dir.path(), 3);
    // Pack 1's apt.dat becomes a FIFO. It is dropped from `originals` because it has no text to
    // compare, which is why the pass counts only 2 files.
    const std::string fifo = m.root + "Custom Scenery/Pack 1/Earth nav data/apt.dat";
    m.originals.erase(fifo);
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::vector<std::string> log;
    const orvl::PassResult r = pass(m, fs, &log);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.files, 2);
    EXPECT_NE(std::find(log.begin(), log.end(), "   skipped   " + fifo + " - not a regular file - left alone"), log.end());
    int32_t failures = -1;
    restore(m, fs, failures);
    EXPECT_EQ(failures, 0);
    expectOriginals(m, "FIFO");
    struct stat st;
    // lstat, not stat, so this checks that the FIFO itself is still in place and untouched.
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
  {
    SCOPED_TRACE("a symbolic link comes back as that link; its target is never written");
    testutil::TempDir dir;
    ManyPacks m(dir.path(), 3);
    // The link points to a file outside the scenery root, with a known mtime. The link is removed
    // from `originals` so that expectOriginals checks only the ordinary files, while `text` keeps
    // its expected bytes.
    const std::string link = m.root + "Custom Scenery/Pack 1/Earth nav data/apt.dat";
    const std::string target = dir / "elsewhere/apt.dat";
    testutil::ManyPacks::write(target, m.originals[link]);
    testutil::setMtime(target, 1500000000);
    std::remove(link.c_str());
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const std::string text = m.originals[link];
    m.originals.erase(link);
    const orvl::PassResult r = pass(m, fs);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.files, 3);
    // After the pass the link's path reads as cut text, while the target still holds the original
    // bytes: the target is never written.
    EXPECT_NE(readFile(link), text);  // cut: a plain file now stands there
    EXPECT_TRUE(readFile(target) == text);
    int32_t failures = -1;
    restore(m, fs, failures);
    EXPECT_EQ(failures, 0);
    expectOriginals(m, "symbolic link");
    std::error_code ec;
    // After the restore the path is a symbolic link again, pointing to the same target, whose
    // bytes and modification time are unchanged.
    EXPECT_TRUE(std::filesystem::is_symlink(link, ec));
    EXPECT_EQ(std::filesystem::read_symlink(link, ec).string(), target);
    EXPECT_TRUE(readFile(target) == text);
    EXPECT_EQ(testutil::mtimeOf(target), 1500000000);
  }
  // The same pack is listed twice, once through a doubled slash and once through a linked folder.
  // Both resolve to one file, so the count stays at 3 and the restore still succeeds.
  for (const char* how : {"//", "linked folder"}) {
    SCOPED_TRACE(std::string("a pack listed twice, by ") + how);
    testutil::TempDir dir;
    ManyPacks m(dir.path(), 3);
    std::string ini = readFile(m.root + "Custom Scenery/scenery_packs.ini");
    if (std::string(how) == "//") {
      ini += "SCENERY_PACK Custom Scenery//Pack 1/\n";
    } else {
      ASSERT_EQ(::symlink((m.root + "Custom Scenery/Pack 1").c_str(), (m.root + "Custom Scenery/Twin").c_str()), 0);
      ini += "SCENERY_PACK Custom Scenery/Twin/\n";
    }
    testutil::ManyPacks::write(m.root + "Custom Scenery/scenery_packs.ini", ini);
    const orvl::PassResult r = pass(m, fs);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.files, 3);
    int32_t failures = -1;
    restore(m, fs, failures);
    EXPECT_EQ(failures, 0);
    expectOriginals(m, how);
  }
  {
    SCOPED_TRACE("a pack folder whose name is not UTF-8 is left alone, with a line that says so");
    testutil::TempDir dir;
    ManyPacks m(dir.path(), 2);
    // The pack's folder name holds bytes that are not UTF-8. It gets a copy of the first
    // original's text, so it defines the same airport as that file.
    const std::string odd = m.root + "Custom Scenery/Pack \xff\xfe/Earth nav data/apt.dat";
    m.add(odd, m.originals.begin()->second);
    // The list names only the odd pack and Pack 1, so the odd pack comes first. Only Pack 1 is cut
    // (1 file), and the manifest records that single file.
    testutil::ManyPacks::write(m.root + "Custom Scenery/scenery_packs.ini",
                               "I\n1000 Version\nSCENERY\n\nSCENERY_PACK Custom Scenery/Pack \xff\xfe/\n"
                               "SCENERY_PACK Custom Scenery/Pack 1/\n");  // the odd pack holds Pack 0's airport
    std::vector<std::string> log;
    const orvl::PassResult r = pass(m, fs, &log);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.files, 1);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "   skipped   " + odd + " - its path is not UTF-8, which the manifest cannot hold - left alone"),
              log.end());
    EXPECT_TRUE(readFile(odd) == m.originals[odd]);
    EXPECT_EQ(orvl::suppressionState(m.plugin).files, 1);
    int32_t failures = -1;
    restore(m, fs, failures);
    EXPECT_EQ(failures, 0);
    expectOriginals(m, "not UTF-8");
  }
}

// Each backup path gives back the original bytes; link and clone also its
// modification time. The clone runs on a loop-mounted XFS with reflink.
TEST(SceneryBatch, BackupAsLinkCloneOrCopy) {
  // Answers kNotSupported, which pushes the backup on to its next method: link, then clone, then
  // copy.
  auto refuse = [](const std::string&, const std::string&) { return orvl::platform::kNotSupported; };
  struct Case {
    const char* name;
    bool linkFails, cloneFails, xfs;
  };
  // link: nothing refused. clone: linking refused, on XFS. copy: both linking and cloning refused.
  for (const Case& c : {Case{"link", false, false, false}, Case{"clone", true, false, true},
                        Case{"copy", true, true, false}}) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    std::string base = dir.path();
    // The destructor detaches the mount however the case ends, whether through an ASSERT return or
    // a `continue`.
    struct Unmount {  // whatever way the case ends
      std::string at;
      ~Unmount() {
        if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
      }
    } unmount;
    if (c.xfs) {
      // A loop mount needs root; without it, or without mkfs.xfs, the case prints why and is
      // skipped rather than failed.
      if (::geteuid() != 0) {
        std::printf("clone path skipped: not root\n");
        continue;
      }
      const std::string img = dir / "xfs.img", mnt = dir / "xfs";
      std::filesystem::create_directories(mnt);
      // Makes a 320M image, formats it as XFS with reflink, and loop-mounts it. Any failing step
      // gives a nonzero status.
      const std::string cmd = "truncate -s 320M '" + img + "' && mkfs.xfs -q -m reflink=1 '" + img +
                              "' >/dev/null 2>&1 && mount -o loop '" + img + "' '" + mnt + "' 2>/dev/null";
      if (std::system(cmd.c_str()) != 0) {
        std::printf("clone path skipped: no XFS with reflink could be made and mounted here (mkfs.xfs, loop mount)\n");
        continue;
      }
      unmount.at = mnt;
      base = mnt;
    }
    {
      ManyPacks m(base, 3);
      // Inodes are taken before the pass, so a backup that is a hard link can be recognised below.
      std::map<std::string, ino_t> inodes;
      for (const auto& [path, text] : m.originals) inodes[path] = testutil::inodeOf(path);
      FsCalls fs = orvl::durable::realFs();
      int clones = 0;
      const auto realClone = fs.clone;
      // Counts only successful clones. In the copy case this wrapper is then replaced by `refuse`.
      fs.clone = [&](const std::string& a, const std::string& b) {
        const int rc = realClone(a, b);
        if (rc == 0) ++clones;
        return rc;
      };
      if (c.linkFails) fs.link = refuse;
      if (c.cloneFails) fs.clone = refuse;
      const orvl::PassResult r = pass(m, fs);
      ASSERT_TRUE(r.ok) << r.message;
      for (const auto& [path, text] : m.originals) {
        const std::string b = path + ".orvane-orig";
        EXPECT_TRUE(readFile(b) == text) << b;
        // A backup shares the original's inode exactly when linking was allowed.
        EXPECT_EQ(testutil::inodeOf(b) == inodes[path], !c.linkFails) << "a link is the original's own inode";
      }
      if (c.xfs) {
        // On XFS with linking refused, each of the 3 backups must be a clone.
        EXPECT_EQ(clones, 3);
      }
      int32_t failures = -1;
      restore(m, fs, failures);
      EXPECT_EQ(failures, 0);
      expectOriginals(m, c.name);
      // The condition holds for the link and clone cases. Only those are checked against the
      // modification time 1600000000; the copy case is not.
      for (const auto& [path, text] : m.originals)
        if (!c.cloneFails || !c.linkFails) {
          EXPECT_EQ(testutil::mtimeOf(path), 1600000000) << path;
        }
    }
  }
}

// A copy backup that finds no room fails the pass with the message of a failed
// backup and leaves every file as it was.
TEST(SceneryBatch, ACopyBackupWithoutRoomFailsCleanly) {
  testutil::TempDir dir;
  testutil::Tmpfs vol(dir / "vol", "size=150k");
  // Needs a mountable tmpfs; otherwise the test is skipped with the reason.
  if (!vol.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << vol.why();
  ManyPacks m(dir / "vol", 2, 60 * 1024);
  FsCalls fs = orvl::durable::realFs();
  // Both link and clone are refused, so each backup must be a full copy. On a 150k volume holding
  // the packs, that copy fails.
  fs.link = fs.clone = [](const std::string&, const std::string&) { return orvl::platform::kNotSupported; };
  const orvl::PassResult r = pass(m, fs);
  EXPECT_FALSE(r.ok);
  const std::string first = m.root + "Custom Scenery/Pack 0/Earth nav data/apt.dat";
  // The message names Pack 0's file, the first one backed up.
  EXPECT_EQ(r.message, first + ": backup copy failed for " + first);
  expectOriginals(m, "after the failed pass");
}

// A failed flush fails the pass, which puts everything back; the flush is
// never asked again of the same file; the records left say the truth.
// With copied backups, the flush of each copy is among them.
TEST(SceneryBatch, AFailedFlushIsFinal) {
  // Covers linked or copied backups and data or full flushes. `k` picks which call fails: one of
  // the first 3 full flushes or the first 12 data flushes.
  for (const bool copies : {false, true})
  for (const bool full : {false, true}) {
    for (int k = 1; k <= (full ? 3 : 12); ++k) {
      SCOPED_TRACE(std::string(copies ? "copied backups, " : "linked backups, ") + (full ? "full" : "data") +
                   " flush #" + std::to_string(k));
      testutil::TempDir dir;
      ManyPacks m(dir.path(), 3);
      FsCalls fs = orvl::durable::realFs();
      if (copies)
        fs.link = fs.clone = [](const std::string&, const std::string&) { return orvl::platform::kNotSupported; };
      int calls = 0;
      // Holds the device and inode of the file whose flush failed. It is zeroed until then, and
      // the `calls >= k` test keeps that zeroed state from matching anything.
      struct stat failed {};
      bool askedAgain = false;
      auto& slot = full ? fs.fullFlush : fs.dataFlush;
      const auto real = slot;
      // Looks up each flushed descriptor. The k-th call fails with EIO. Any later flush of the
      // same regular file sets `askedAgain`, and folders are excluded by the S_ISREG check.
      slot = [&](int fd) {
        struct stat st;
        ::fstat(fd, &st);
        if (calls >= k && st.st_dev == failed.st_dev && st.st_ino == failed.st_ino && S_ISREG(st.st_mode))
          askedAgain = true;
        if (++calls == k) {
          failed = st;
          errno = EIO;
          return false;
        }
        return real(fd);
      };
      const orvl::PassResult r = pass(m, fs);
      EXPECT_FALSE(r.ok);
      EXPECT_FALSE(askedAgain);
      expectOriginals(m, "after the failed pass");
    }
  }
}

// Progress runs in order and ends at the totals, for the pass and the restore.
TEST(SceneryBatch, ProgressEndsAtTheTotals) {
  testutil::TempDir dir;
  ManyPacks m(dir.path(), 6);
  std::vector<orvl::Progress> seen;
  const orvl::ProgressFn onProgress = [&](const orvl::Progress& p) { seen.push_back(p); };
  auto check = [&](const char* what, int64_t files) {
    SCOPED_TRACE(what);
    ASSERT_GE(seen.size(), 2u);
    // Counts of files and bytes never go down, and the totals keep the value from the first
    // report.
    for (size_t i = 1; i < seen.size(); ++i) {
      EXPECT_GE(seen[i].filesDone, seen[i - 1].filesDone);
      EXPECT_GE(seen[i].bytesDone, seen[i - 1].bytesDone);
      EXPECT_EQ(seen[i].filesTotal, seen[0].filesTotal);
      EXPECT_EQ(seen[i].bytesTotal, seen[0].bytesTotal);
    }
    EXPECT_EQ(seen.back().filesDone, files);
    EXPECT_EQ(seen.back().filesTotal, files);
    EXPECT_EQ(seen.back().bytesDone, seen.back().bytesTotal);
    int64_t bytes = 0;
    // The byte total must equal the summed size of every original file.
    for (const auto& [path, text] : m.originals) bytes += static_cast<int64_t>(text.size());
    EXPECT_EQ(seen.back().bytesTotal, bytes);
  };
  // No log function is given; only progress is collected.
  ASSERT_TRUE(orvl::applyPass(m.root, m.plugin, m.geometry, nullptr, true, "127.0.0.1", 1, onProgress).ok);
  check("pass", 6);
  seen.clear();
  int32_t failures = -1;
  EXPECT_EQ(orvl::restoreAll(m.plugin, nullptr, m.root, &failures, onProgress), 6);
  check("restore", 6);
}

}  // namespace
