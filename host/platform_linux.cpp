// Linux side of the platform layer.
#include "host/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <cstring>

namespace orvl::platform {

std::string executablePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

bool runsTranslocated(const std::string&) { return false; }

std::vector<std::string> otherProcessExecutables() {
  std::vector<std::string> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  const long self = static_cast<long>(getpid());
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
    std::string link = std::string("/proc/") + e->d_name + "/exe";
    char buf[4096];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) continue;
    out.emplace_back(buf, static_cast<size_t>(n));
  }
  closedir(d);
  return out;
}

namespace {

// File systems whose syncfs writes every dirty page, folder and rename of the
// volume and then flushes the device's cache (tmpfs has no device to reach).
// On any other type a volume-wide sync is no promise: FUSE (ntfs-3g, exFAT
// through FUSE) never asks its server to flush, network file systems flush
// what they like, and vfat has no cache flush in its sync. There, only the
// fsync of each file and folder counts.
struct FsType {
  unsigned long magic;
  const char* name;
  bool syncReachesDevice;
};
constexpr FsType kTypes[] = {
    {0xEF53, "ext4", true},          {0x58465342, "xfs", true},     {0x9123683E, "btrfs", true},
    {0xF2F52010, "f2fs", true},      {0x01021994, "tmpfs", true},   {0x65735546, "fuse", false},
    {0x6969, "nfs", false},          {0xFF534D42, "cifs", false},   {0xFE534D42, "smb2", false},
    {0x01021997, "9p", false},       {0x794C7630, "overlay", false}, {0x2011BAB0, "exfat", false},
    {0x4D44, "vfat", false},         {0x5346544E, "ntfs", false},   {0x7366746E, "ntfs3", false},
    {0x858458F6, "ramfs", false},    {0xF15F, "ecryptfs", false},   {0x6E736673, "nsfs", false},
};

Volume volumeOfType(unsigned long magic) {
  Volume v;
  for (const FsType& t : kTypes)
    if (t.magic == magic) {
      v.type = t.name;
      v.way = t.syncReachesDevice ? FlushWay::VolumeSync : FlushWay::FileByFile;
      return v;
    }
  char name[32];
  std::snprintf(name, sizeof name, "unknown (0x%lx)", magic);
  v.type = name;
  v.way = FlushWay::FileByFile;
  return v;
}

}  // namespace

Volume volumeOf(int fd) {
  struct statfs sf;
  if (fstatfs(fd, &sf) != 0) return Volume();  // file by file: the safe side
  return volumeOfType(static_cast<unsigned long>(sf.f_type));
}

bool fileFlush(int fd) { return fsync(fd) == 0; }

// syncfs: since Linux 5.8 it also reports the write-back errors of any file of
// the volume since the last call.
bool volumeFlush(int fd) { return syncfs(fd) == 0; }

namespace {
bool unsupported(int e) { return e == EINVAL || e == ENOSYS || e == ENOTSUP || e == EOPNOTSUPP || e == ENOTTY || e == EXDEV; }
}  // namespace

int exchangeFiles(const std::string& a, const std::string& b) {
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
  const int e = errno;
  return unsupported(e) ? kNotSupported : e;
}

int cloneFile(const std::string& src, const std::string& dst) {
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return errno == ELOOP ? kNotSupported : errno;
  struct stat st;
  if (fstat(in, &st) != 0) {
    const int e = errno;
    close(in);
    return e;
  }
  if (!S_ISREG(st.st_mode)) {
    close(in);
    return kNotSupported;
  }
  int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    const int e = errno;
    close(in);
    return e;
  }
  int rc = 0;
  if (ioctl(out, FICLONE, in) != 0) {
    rc = unsupported(errno) ? kNotSupported : errno;
  } else {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(out, times) != 0) rc = errno;
  }
  if (close(out) != 0 && rc == 0) rc = errno;
  close(in);
  if (rc != 0) unlink(dst.c_str());
  return rc;
}

void startWriteback(int fd, long long offset, long long length) {
  sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

std::vector<std::string> folderPickerCommands() {
  return {
      "zenity --file-selection --directory --title=\"Where is X-Plane 12?\" 2>/dev/null",
      "kdialog --getexistingdirectory \"$HOME\" --title \"Where is X-Plane 12?\" 2>/dev/null",
  };
}

const char* xplaneExecutable() { return "X-Plane-x86_64"; }
const char* pluginArchFolder() { return "lin_x64"; }
const char* launcherProductWord() { return "xplane-launcher-linux"; }

ExeTarget ownExecutableTarget() {
#if defined(__aarch64__)
  return {ExeFormat::Elf, 183};  // EM_AARCH64
#else
  return {ExeFormat::Elf, 62};  // EM_X86_64
#endif
}

std::string singleLockFolder(const std::string&, const std::string& configDir) {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  struct stat st;
  if (run && *run == '/' && lstat(run, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
      (st.st_mode & 077) == 0)
    return run;
  return configDir;
}

std::string installRecordPath(const std::string& home) {
  return home + "/.x-plane/x-plane_install_12.txt";
}

std::vector<std::string> steamRoots(const std::string& home) {
  return {home + "/.local/share/Steam", home + "/.steam/steam"};
}

const char* permissionHint() {
  return "The system refused Orvane Launcher access to the X-Plane folder: check the folder's owner and "
         "permissions (ls -ld), so that your user may read and write it.";
}

}  // namespace orvl::platform
