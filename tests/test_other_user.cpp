// Another local user against the launcher's temporary work and its lock: the
// names the launcher once used in a shared sticky folder (/tmp) are
// pre-created and held by a second uid, which also keeps trying to write
// into every folder it finds there while an installation runs. The launcher
// works in private folders of its own and is not affected, and leaves the
// other user's files alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "host/paths.h"
#include "host/platform.h"
#include "host/work_folder.h"
#include "update/install.h"
#include "tests/support/other_user.h"
#include "tests/support/plugin_bed.h"
#include "tests/support/test_key.h"

namespace {

using testutil::readFile;
namespace fs = std::filesystem;

const std::string kArch = orvl::platform::pluginArchFolder();

// The owner of a path (not following a link); -1 when it is missing.
long ownerOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_uid) : -1;
}

// True once some process holds a lock on `path` that ours cannot take.
bool lockedByOther(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

// The other user's lock on `path` (made when missing), held by one process
// until it is killed: flock(1) takes it on a descriptor that sleep keeps.
std::vector<std::string> holdLock(const testutil::OtherUser& u, const std::string& path) {
  return u.setprivArgs({"sh", "-c", "exec 9>>\"$1\" && flock 9 && exec sleep 60", "sh", path});
}

// A shared sticky folder like /tmp, which TMPDIR names while it lives, and
// the other user.
struct SharedTmp {
  testutil::PluginBed bed;
  testutil::OtherUser other = testutil::otherUser();
  std::string shared;
  std::optional<testutil::EnvVar> tmpdir;
  SharedTmp() {
    ::chmod(bed.base.path().c_str(), 0755);  // the other user may pass through
    shared = bed.base / "shared";
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 01777);
    tmpdir.emplace("TMPDIR", shared);
  }
  // Runs `script` with sh as the other user and waits for it.
  bool runAsOther(const std::string& script) {
    int code = -1;
    return orvl::runQuiet(other.as({"sh", "-c", script}), code) && code == 0;
  }
};

TEST(OtherUser, PlantedNamesInASharedFolderNeitherStopNorSteerAnInstall) {
  SharedTmp t;
  if (!t.other.ok()) GTEST_SKIP() << t.other.why;
  ASSERT_TRUE(t.bed.server->ok());
  const std::string xplRel = kArch + "/Orvane.xpl";
  ASSERT_TRUE(t.bed.publishPackage("Orvane-2.0.0.zip", {{xplRel, "the publisher's plugin"}}));
  const std::string s = t.shared;
  // Every name the launcher used to derive from the version, taken first:
  // the download (writable by its owner at any moment), the staging folder
  // with the other user's plugin in it, and the lock.
  ASSERT_TRUE(t.runAsOther("umask 000; echo planted > '" + s + "/Orvane-2.0.0.zip' && mkdir -p '" + s +
                           "/Orvane-2.0.0-stage/Orvane/" + kArch + "' && echo 'other user plugin' > '" + s +
                           "/Orvane-2.0.0-stage/Orvane/" + xplRel + "' && : > '" + s + "/orvane-launcher.lock'"));
  // While the installation runs, the other user tries to put its plugin into
  // every folder of the shared folder (the swap after the checks).
  testutil::Child swapper("/usr/bin/setpriv", t.other.setprivArgs({"sh", "-c",
                              "end=$(($(date +%s) + 60)); while [ $(date +%s) -lt $end ]; do for d in '" + s +
                              "'/*/; do mkdir -p \"$d/stage/Orvane/" + kArch + "\" \"$d/Orvane/" + kArch +
                              "\" 2>/dev/null; for f in \"$d/stage/Orvane/" + xplRel + "\" \"$d/Orvane/" + xplRel +
                              "\"; do echo 'other user plugin' > \"$f\" 2>/dev/null; done; done; done"}));
  ASSERT_TRUE(swapper.ok());
  const std::string plantedZip = readFile(s + "/Orvane-2.0.0.zip");

  orvl::Release rel{"2.0.0", "/files/Orvane-2.0.0.zip", "",
                    testutil::signedByTestKey("xplane", "2.0.0", t.bed.fixtures + "/files/Orvane-2.0.0.zip")};
  std::string err;
  std::vector<std::string> log;
  const bool ok = orvl::installPlugin(t.bed.root, t.bed.pluginDir, "127.0.0.1", t.bed.port(), rel,
                                      [&](const std::string& l) { log.push_back(l); }, err);
  swapper.stop();
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(log.back(), "Installed Orvane 2.0.0.");
  EXPECT_EQ(readFile(orvl::xplPath(t.bed.pluginDir)), "the publisher's plugin");
  // The other user's files are as it left them, still its own.
  EXPECT_EQ(readFile(s + "/Orvane-2.0.0.zip"), plantedZip);
  EXPECT_EQ(ownerOf(s + "/Orvane-2.0.0.zip"), static_cast<long>(t.other.uid));
  EXPECT_EQ(readFile(s + "/Orvane-2.0.0-stage/Orvane/" + xplRel), "other user plugin\n");
  EXPECT_EQ(ownerOf(s + "/orvane-launcher.lock"), static_cast<long>(t.other.uid));
  // And nothing of the launcher's is left in the shared folder.
  for (const std::string& n : testutil::listNames(s))
    EXPECT_EQ(ownerOf(s + "/" + n), static_cast<long>(t.other.uid)) << n;
}

TEST(OtherUser, ALockOfAnotherUidDoesNotStopTheLauncher) {
  SharedTmp t;
  if (!t.other.ok()) GTEST_SKIP() << t.other.why;
  const std::string home = t.bed.base / "home";
  const std::string run = t.bed.base / "run";
  fs::create_directories(home);
  fs::create_directories(run);
  ::chmod(run.c_str(), 0700);
  testutil::EnvVar homeVar("HOME", home);
  // The old place, /tmp's lock, made and held by the other user.
  const std::string old = t.shared + "/orvane-launcher.lock";
  testutil::Child holder("/usr/bin/setpriv", holdLock(t.other, old));
  ASSERT_TRUE(holder.ok());
  for (int i = 0; i < 200 && !lockedByOther(old); ++i) usleep(20000);
  ASSERT_TRUE(lockedByOther(old));

  // Without $XDG_RUNTIME_DIR: the settings folder.
  {
    testutil::EnvVar xdg("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(orvl::singleLockPath(), orvl::configDir() + "/orvane-launcher.lock");
    EXPECT_TRUE(orvl::acquireSingleLock(1));
    EXPECT_FALSE(orvl::acquireSingleLock(1)) << "a second launcher of this user must still be kept out";
  }
  // $XDG_RUNTIME_DIR holding a lock file of the other user, held by it, and a
  // link in its place: neither adopted nor followed.
  testutil::EnvVar xdg("XDG_RUNTIME_DIR", run);
  const std::string mine = run + "/orvane-launcher.lock";
  EXPECT_EQ(orvl::singleLockPath(), mine);
  fs::copy_file(old, mine);
  ASSERT_EQ(::chown(mine.c_str(), t.other.uid, t.other.gid), 0);
  ::chmod(run.c_str(), 0711);  // only while the other user opens it
  testutil::Child holder2("/usr/bin/setpriv", holdLock(t.other, mine));
  for (int i = 0; i < 200 && !lockedByOther(mine); ++i) usleep(20000);
  ::chmod(run.c_str(), 0700);
  ASSERT_TRUE(lockedByOther(mine));
  EXPECT_TRUE(orvl::acquireSingleLock(1));
  EXPECT_EQ(ownerOf(mine), static_cast<long>(::getuid()));
  fs::remove(mine);
  testutil::writeFile(t.bed.base / "victim.txt", "victim");
  fs::create_symlink(t.bed.base / "victim.txt", mine);
  EXPECT_TRUE(orvl::acquireSingleLock(1));
  EXPECT_FALSE(fs::is_symlink(mine));
  EXPECT_EQ(readFile(t.bed.base / "victim.txt"), "victim");
  // A runtime folder others may enter is not used.
  ::chmod(run.c_str(), 0755);
  EXPECT_EQ(orvl::singleLockPath(), orvl::configDir() + "/orvane-launcher.lock");
}

TEST(WorkFolders, PrivateFreshAndSweptWhenLeftOver) {
  testutil::TempDir d;
  std::string first;
  {
    const orvl::WorkFolder w(d.path());
    ASSERT_TRUE(w.ok()) << w.error();
    first = w.path();
    struct stat st;
    ASSERT_EQ(::lstat(w.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(w.createFile("a.zip"));
    EXPECT_FALSE(w.createFile("a.zip"));  // never an existing name
    fs::create_symlink(d / "target", w / "link");
    EXPECT_FALSE(w.createFile("link"));
    EXPECT_FALSE(testutil::exists(d / "target"));
    const orvl::WorkFolder second(d.path());
    EXPECT_NE(second.path(), first);
  }
  EXPECT_TRUE(testutil::listNames(d.path()).empty());  // removed with everything in it

  // What a crashed run leaves: swept; what is not ours, or not a folder: left.
  testutil::writeFile(d / "orvane-work-abc123/Orvane-2.0.0.zip", "left");
  testutil::writeFile(d / "orvane-work-stage1/stage/Orvane/x", "left");
  testutil::writeFile(d / "keep/orvane-work-inside", "keep");
  fs::create_directories(d / "orvane-work-others");
  ASSERT_EQ(::chown((d / "orvane-work-others").c_str(), 4242, 4242), 0);
  fs::create_directory_symlink(d / "keep", d / "orvane-work-linked");
  testutil::writeFile(d / "orvane-work-file00", "a file");
  testutil::writeFile(d / "orvane-work-toolongname", "x");
  EXPECT_EQ(orvl::sweepWorkFolders(d.path()), 2);
  EXPECT_EQ(testutil::listNames(d.path()),
            (std::vector<std::string>{"keep", "orvane-work-file00", "orvane-work-linked", "orvane-work-others",
                                      "orvane-work-toolongname"}));
  EXPECT_EQ(readFile(d / "keep/orvane-work-inside"), "keep");
}

}  // namespace
