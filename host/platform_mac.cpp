// macOS side of the platform layer.
#include "host/platform.h"

#include <fcntl.h>
#include <libproc.h>
#include <stdio.h>
#include <sys/clonefile.h>
#include <mach-o/dyld.h>
#include <mach-o/loader.h>
#include <mach-o/fat.h>
#include <mach/machine.h>
#include <sys/mount.h>
#include <sys/sysctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace orvl::platform {

std::string executablePath() {
  char buf[4096];
  uint32_t size = sizeof buf;
  if (_NSGetExecutablePath(buf, &size) != 0) return "";
  return std::string(buf);
}

bool runsTranslocated(const std::string& executablePath) {
  return executablePath.find("/AppTranslocation/") != std::string::npos;
}

std::vector<std::string> otherProcessExecutables() {
  std::vector<std::string> out;
  int name[4] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
  size_t size = 0;
  if (sysctl(name, 4, nullptr, &size, nullptr, 0) != 0 || size == 0) return out;
  size += 41472;  // room for 64 more records started in between
  std::vector<char> table(size, 0);
  if (sysctl(name, 4, table.data(), &size, nullptr, 0) != 0) return out;
  const size_t count = size / sizeof(struct kinfo_proc);
  const auto* procs = reinterpret_cast<const struct kinfo_proc*>(table.data());
  const pid_t self = getpid();
  for (size_t i = 0; i < count; ++i) {
    pid_t pid = procs[i].kp_proc.p_pid;
    if (pid <= 0 || pid == self) continue;
    char path[4096];
    int n = proc_pidpath(pid, path, sizeof path);
    if (n <= 0) continue;
    out.emplace_back(path, static_cast<size_t>(n));
  }
  return out;
}

namespace {
// The file system cannot do what was asked (SMB, NTFS, FAT volumes): the
// caller falls back. An I/O error is never one of these.
bool unsupported(int e) { return e == ENOTSUP || e == EOPNOTSUPP || e == EINVAL || e == ENOTTY || e == ENOSYS; }
}  // namespace

// Every volume: fsync per file, F_FULLFSYNC per phase, which falls back to a
// plain fsync where the file system does not support it (SMB, NTFS, FAT).
Volume volumeOf(int fd) {
  Volume v;
  v.way = FlushWay::FileThenDevice;
  struct statfs sf;
  v.type = fstatfs(fd, &sf) == 0 ? sf.f_fstypename : "unknown";
  return v;
}

bool fileFlush(int fd) { return fsync(fd) == 0; }

bool volumeFlush(int fd) {
  if (fcntl(fd, F_FULLFSYNC) != -1) return true;
  if (!unsupported(errno)) return false;
  return fsync(fd) == 0;
}

int exchangeFiles(const std::string& a, const std::string& b) {
  if (renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0) return 0;
  const int e = errno;
  return unsupported(e) || e == EXDEV ? kNotSupported : e;
}

int cloneFile(const std::string& src, const std::string& dst) {
  // clonefile keeps the source's modification time and permissions.
  if (clonefile(src.c_str(), dst.c_str(), CLONE_NOFOLLOW) == 0) return 0;
  const int e = errno;
  return unsupported(e) || e == EXDEV ? kNotSupported : e;
}

void startWriteback(int, long long, long long) {}  // no such hint here; the full flush does it all

std::vector<std::string> folderPickerCommands() {
  return {"osascript -e 'try' -e 'POSIX path of (choose folder with prompt \"Where is X-Plane 12?\")' "
          "-e 'end try' 2>/dev/null"};
}

const char* xplaneExecutable() { return "X-Plane.app/Contents/MacOS/X-Plane"; }
const char* pluginArchFolder() { return "mac_x64"; }
const char* launcherProductWord() { return "xplane-launcher-mac"; }

ExeTarget ownExecutableTarget() {
#if defined(__arm64__) || defined(__aarch64__)
  return {ExeFormat::MachO, static_cast<uint32_t>(CPU_TYPE_ARM64)};
#else
  return {ExeFormat::MachO, static_cast<uint32_t>(CPU_TYPE_X86_64)};
#endif
}

std::string singleLockFolder(const std::string& tempDir, const std::string&) { return tempDir; }

std::string installRecordPath(const std::string& home) {
  return home + "/Library/Preferences/x-plane_install_12.txt";
}

std::vector<std::string> steamRoots(const std::string& home) {
  return {home + "/Library/Application Support/Steam"};
}

const char* permissionHint() {
  return "macOS did not allow Orvane Launcher into the X-Plane folder: open System Settings, Privacy & Security, "
         "Files and Folders, and allow Orvane Launcher (for a folder on another volume, add it under Full Disk "
         "Access).";
}

}  // namespace orvl::platform
