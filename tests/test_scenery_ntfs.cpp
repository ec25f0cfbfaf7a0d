// The pass and the restore on a real NTFS volume through ntfs-3g (FUSE), the
// volume that dual-boot users share with Windows: a volume-wide sync never
// reaches its device, so every file written and every folder whose names
// changed must be flushed on its own. Each run is traced with strace; the
// pass and the restore run in a child process (NtfsChild.*) under it.
// Skips, saying why, without root, /dev/fuse, mkntfs, ntfs-3g or strace.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "scenery/pass.h"
#include "scenery/restore.h"
#include "tests/support/many_packs.h"
#include "tests/support/spawn.h"
#include "tests/support/tmpdir.h"

namespace {

using testutil::ManyPacks;
using testutil::readFile;

constexpr int kPacks = 50;

bool onPath(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

int run(const std::vector<std::string>& argv) {
  const pid_t pid = testutil::spawnProgram(argv, testutil::SpawnIo{-1, -1, std::nullopt, true});
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The installation the child works on: the one the parent made under `top`.
ManyPacks packsAt(const std::string& top) {
  testutil::TempDir scratch;  // ManyPacks writes its files; the geometry is what the child needs
  ManyPacks m(scratch.path(), kPacks);
  m.root = top + "/X-Plane 12/";
  m.plugin = m.root + "Resources/plugins/Orvane";
  return m;
}

// A volume of ntfs-3g on an image file, unmounted when the object goes.
class NtfsVolume {
 public:
  explicit NtfsVolume(const std::string& dir) : mnt_(dir + "/mnt") {
    if (::geteuid() != 0) {
      why_ = "mounting needs root";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = "no /dev/fuse";
      return;
    }
    for (const char* tool : {"mkntfs", "ntfs-3g", "strace"})
      if (!onPath(tool)) {
        why_ = std::string("no ") + tool + " (Debian packages ntfs-3g and strace)";
        return;
      }
    const std::string image = dir + "/ntfs.img";
    std::filesystem::create_directories(mnt_);
    std::ofstream(image).close();
    if (::truncate(image.c_str(), 256 << 20) != 0) {
      why_ = "cannot make the image file";
      return;
    }
    if (run({"mkntfs", "-F", "-Q", "-q", image}) != 0) {
      why_ = "mkntfs failed";
      return;
    }
    if (run({"ntfs-3g", image, mnt_}) != 0) {
      why_ = "ntfs-3g could not mount the image";
      return;
    }
    mounted_ = true;
  }
  ~NtfsVolume() {
    if (mounted_ && run({"umount", mnt_}) != 0) run({"umount", "-l", mnt_});
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& path() const { return mnt_; }

 private:
  std::string mnt_, why_;
  bool mounted_ = false;
};

// Flushes of one traced run, by path: fsync and fdatasync per file or
// folder, and the volume-wide syncs.
struct Flushes {
  std::map<std::string, int> perPath;
  int syncfs = 0;
};

Flushes readTrace(const std::string& file) {
  Flushes f;
  std::ifstream in(file);
  const std::regex call(R"((fsync|fdatasync|syncfs)\(\d+<([^>]*)>\)\s*=\s*0)");
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (!std::regex_search(line, m, call)) continue;
    if (m[1] == "syncfs")
      ++f.syncfs;
    else
      ++f.perPath[m[2]];
  }
  return f;
}

// Runs NtfsChild.<which> under strace on the installation under `top`.
int traced(const std::string& which, const std::string& top, const std::string& trace) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = '\0';
  ::setenv("ORVL_NTFS_TOP", top.c_str(), 1);
  return run({"strace", "-f", "-y", "-qq", "-e", "trace=fsync,fdatasync,syncfs", "-o", trace, self,
              "--gtest_filter=NtfsChild." + which});
}

TEST(NtfsChild, Pass) {
  const ManyPacks m = packsAt(std::getenv("ORVL_NTFS_TOP"));
  std::vector<std::string> log;
  const orvl::PassResult r = orvl::applyPass(m.root, m.plugin, m.geometry,
                                             [&](const std::string& l) { log.push_back(l); }, true, "127.0.0.1", 1);
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.files, kPacks);
  bool said = false;
  for (const auto& l : log) said = said || l.find("volume: flushing file by file") != std::string::npos;
  EXPECT_TRUE(said) << "the pass did not say that it flushes file by file";
}

TEST(NtfsChild, Restore) {
  const ManyPacks m = packsAt(std::getenv("ORVL_NTFS_TOP"));
  int32_t failures = -1;
  EXPECT_EQ(orvl::restoreAll(m.plugin, orvl::LogFn(), m.root, &failures), kPacks);
  EXPECT_EQ(failures, 0);
}

TEST(NtfsVolume, EveryChangedFileAndFolderIsFlushedAndTheRestoreGivesEveryByteBack) {
  testutil::TempDir dir;
  NtfsVolume vol(dir.path());
  if (!vol.mounted()) GTEST_SKIP() << "no ntfs-3g volume here: " << vol.why();
  ManyPacks m(vol.path(), kPacks);

  const std::string passTrace = dir / "pass.trace";
  ASSERT_EQ(traced("Pass", vol.path(), passTrace), 0);
  const Flushes pass = readTrace(passTrace);
  int files = 0, folders = 0;
  for (const auto& [path, text] : m.originals) {
    ASSERT_NE(readFile(path), text) << "the pass did not cut " << path;
    // The rewrite is flushed under its temporary name, before it takes the
    // place of the apt.dat; the swap is flushed through the pack's folder.
    if (pass.perPath.count(path + ".orvane-tmp") > 0) ++files;
    else ADD_FAILURE() << "no fsync of the rewrite of " << path;
    if (pass.perPath.count(orvl::durable::folderOf(path)) > 0) ++folders;
    else ADD_FAILURE() << "no fsync of the folder of " << path;
  }
  EXPECT_GT(pass.perPath.count(m.plugin + "/ftg_manifest.json.orvane-part"), 0u);

  const std::string restoreTrace = dir / "restore.trace";
  ASSERT_EQ(traced("Restore", vol.path(), restoreTrace), 0);
  const Flushes restore = readTrace(restoreTrace);
  int restoredFolders = 0;
  for (const auto& [path, text] : m.originals) {
    EXPECT_TRUE(readFile(path) == text) << path << " is not its original";
    if (restore.perPath.count(orvl::durable::folderOf(path)) > 0) ++restoredFolders;
    else ADD_FAILURE() << "no fsync of the folder of " << path << " in the restore";
  }
  EXPECT_EQ(testutil::ourLeftovers(m.root), std::vector<std::string>());
  int passTotal = 0, restoreTotal = 0;
  for (const auto& [p, n] : pass.perPath) passTotal += n;
  for (const auto& [p, n] : restore.perPath) restoreTotal += n;
  std::printf("ntfs-3g, %d packs: pass %d fsync/fdatasync (%d rewrites, %d pack folders flushed), %d syncfs; "
              "restore %d fsync/fdatasync (%d pack folders flushed), %d syncfs\n",
              kPacks, passTotal, files, folders, pass.syncfs, restoreTotal, restoredFolders, restore.syncfs);
}

}  // namespace
