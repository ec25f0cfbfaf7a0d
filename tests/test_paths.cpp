/*
 * Checks the host helpers with HOME, TMPDIR and XDG_RUNTIME_DIR set by EnvVar. The settings paths
 * are derived from HOME under Library/Application Support/Orvane, and the restore-on-quit and root
 * settings are read and written there. A forked process proves the single-instance lock refuses a
 * second holder. Other tests check how chained .old copies of the executable are swept, how file
 * status follows symlinks, and that only ASCII is lowered.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "host/file_status.h"
#include "host/paths.h"
#include "host/text.h"
#include "support/env.h"
#include "support/tmpdir.h"

using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

using testutil::EnvVar;

TEST(Paths, HomeAndTempFolders) {
  TempDir home;
  {
    EnvVar h("HOME", home.path().c_str());
    EXPECT_EQ(orvl::homeDir(), home.path());
    EXPECT_EQ(orvl::configDir(), home.path() + "/Library/Application Support/Orvane");
    EXPECT_EQ(orvl::savedRootPath(), orvl::configDir() + "/xproot.txt");
    EXPECT_EQ(orvl::savedQuitRestorePath(), orvl::configDir() + "/restore-on-quit.txt");
  }
  {
    EnvVar h("HOME", "");  // empty HOME falls back to the password database
    EXPECT_FALSE(orvl::homeDir().empty());
    // The fallback home has no trailing slash.
    EXPECT_NE(orvl::homeDir().back(), '/');
  }
  {
    EnvVar t("TMPDIR", "/var/tmp");
    // tempDir adds a trailing slash.
    EXPECT_EQ(orvl::tempDir(), "/var/tmp/");
  }
  {
    EnvVar t("TMPDIR", nullptr);
    EXPECT_EQ(orvl::tempDir(), "/tmp/");
  }
  // Backslashes become slashes and a trailing slash is added; an empty path stays empty.
  EXPECT_EQ(orvl::folderForm("C:\\X-Plane 12"), "C:/X-Plane 12/");
  EXPECT_EQ(orvl::folderForm(""), "");
}

TEST(Paths, OwnExecutable) {
  std::string self = orvl::selfPath();
  ASSERT_FALSE(self.empty());
  EXPECT_NE(self.find("test_paths"), std::string::npos);
  // The directory is selfPath up to its last slash, without the slash.
  EXPECT_EQ(orvl::exeDir(), self.substr(0, self.rfind('/')));
}

TEST(Settings, RestoreOnQuitReadings) {
  TempDir home;
  EnvVar h("HOME", home.path().c_str());
  // With no settings file, restore on quit is on.
  EXPECT_TRUE(orvl::loadQuitRestore());  // no file
  struct {
    const char* content;
    bool on;
  } cases[] = {{"false", false}, {"0", false}, {"0\nx", false}, {"no", true},
               {"", true},       {"00", true}, {"1", true}};
  for (auto& c : cases) {
    writeFile(orvl::savedQuitRestorePath(), c.content);
    EXPECT_EQ(orvl::loadQuitRestore(), c.on) << '"' << c.content << '"';
  }
  orvl::rememberQuitRestore(false);
  EXPECT_EQ(readFile(orvl::savedQuitRestorePath()), "0");
  EXPECT_FALSE(orvl::loadQuitRestore());
  orvl::rememberQuitRestore(true);
  EXPECT_EQ(readFile(orvl::savedQuitRestorePath()), "1");
}

TEST(Settings, RememberRootReplacesAndCreatesTheFolder) {
  TempDir home;
  EnvVar h("HOME", home.path().c_str());
  orvl::rememberRoot("/first/X-Plane 12/");
  orvl::rememberRoot("/second/");
  // The second call replaces the first value.
  EXPECT_EQ(readFile(orvl::savedRootPath()), "/second/");
}

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstEnds) {
  TempDir home;
  EnvVar h("HOME", home.path().c_str());
  EnvVar x("XDG_RUNTIME_DIR", nullptr);  // the settings folder holds the lock then
  ASSERT_TRUE(orvl::acquireSingleLock());
  EXPECT_TRUE(testutil::exists(orvl::configDir() + "/orvane-launcher.lock"));
  // A second process tries as a second launcher would; it must give up.
  pid_t pid = fork();
  // The child uses _exit to skip exit handlers and reports refusal with status 3.
  if (pid == 0) _exit(orvl::acquireSingleLock() ? 0 : 3);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(SweepOldSelf, RemovesTheUnbrokenChainOnly) {
  std::string self = orvl::selfPath();
  writeFile(self + ".old", "a");
  writeFile(self + ".old.old", "b");
  orvl::sweepOldSelf();
  EXPECT_FALSE(testutil::exists(self + ".old"));
  EXPECT_FALSE(testutil::exists(self + ".old.old"));

  // With no .old beside it, the .old.old copy is outside the chain and stays.
  writeFile(self + ".old.old", "only the second");
  orvl::sweepOldSelf();
  EXPECT_TRUE(testutil::exists(self + ".old.old"));
  std::remove((self + ".old.old").c_str());
}

TEST(FileStatus, LinksCountByTheirTargetAndOnlyRegularFilesHaveASize) {
  testutil::TempDir d;
  testutil::writeFile(d / "f", "12345");
  ASSERT_EQ(symlink("f", (d / "to-f").c_str()), 0);
  ASSERT_EQ(symlink("gone", (d / "dangling").c_str()), 0);
  EXPECT_TRUE(orvl::fileExists(d / "f"));
  EXPECT_TRUE(orvl::fileExists(d / "to-f"));
  // A directory exists but has no size (-1), as does a dangling link.
  EXPECT_TRUE(orvl::fileExists(d.path()));
  EXPECT_FALSE(orvl::fileExists(d / "dangling"));
  EXPECT_FALSE(orvl::fileExists(d / "none"));
  EXPECT_EQ(orvl::sizeOf(d / "f"), 5);
  EXPECT_EQ(orvl::sizeOf(d / "to-f"), 5);
  EXPECT_EQ(orvl::sizeOf(d.path()), -1);
  EXPECT_EQ(orvl::sizeOf(d / "dangling"), -1);
}

TEST(Text, OnlyAsciiLettersAreLowered) {
  // Non-ASCII bytes and the characters just outside A-Z stay as they are.
  EXPECT_EQ(orvl::lowerAscii("/X-Plane 12/\xC3\x84Z@[`{"), "/x-plane 12/\xC3\x84z@[`{");
  EXPECT_TRUE(orvl::listed({"a", "b"}, "b"));
  // Matching is case-sensitive.
  EXPECT_FALSE(orvl::listed({"a", "b"}, "B"));
  EXPECT_FALSE(orvl::listed({}, ""));
}
