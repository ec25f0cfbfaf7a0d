#include "host/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "host/durable.h"
#include "host/platform.h"

namespace orvl {

std::string slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string folderForm(std::string s) {
  s = slashes(std::move(s));
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

std::string homeDir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return slashes(h);
  if (const passwd* pw = getpwuid(getuid()))
    if (pw->pw_dir) return slashes(pw->pw_dir);
  return "";
}

std::string configDir() {
  std::string h = homeDir();
  return h.empty() ? "" : h + "/Library/Application Support/Orvane";
}

std::string tempDir() {
  const char* t = std::getenv("TMPDIR");
  return folderForm(t && *t ? t : "/tmp");
}

std::string selfPath() {
  static std::once_flag once;
  static std::string path;
  std::call_once(once, [] { path = slashes(platform::executablePath()); });
  return path;
}

std::string exeDir() {
  std::string p = slashes(platform::executablePath());
  size_t cut = p.rfind('/');
  if (p.empty() || cut == std::string::npos) return ".";
  return p.substr(0, cut);
}

std::string savedRootPath() {
  std::string c = configDir();
  return c.empty() ? "" : c + "/xproot.txt";
}

std::string savedQuitRestorePath() {
  std::string c = configDir();
  return c.empty() ? "" : c + "/restore-on-quit.txt";
}

namespace {
// The lock file, opened for reading and writing and made when missing, never
// through a link and never one of another owner: a link or a stranger's file
// in its place is removed and ours made instead. -1 when that fails.
int openOwnLock(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid()) return fd;
  if (fd >= 0) close(fd);
  else if (errno != ELOOP) return -1;
  if (unlink(path.c_str()) != 0) return -1;
  return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}
}  // namespace

std::string singleLockPath() {
  const std::string folder = platform::singleLockFolder(tempDir(), configDir());
  if (folder.empty()) return "";
  return folderForm(folder) + "orvane-launcher.lock";
}

bool acquireSingleLock(int attempts) {
  const std::string path = singleLockPath();
  if (path.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(path.substr(0, path.rfind('/')), ec);  // the settings folder may be new
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int fd = openOwnLock(path);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // fd stays open: the lock lives on
    close(fd);
  }
  return false;
}

bool loadQuitRestore() {
  std::string path = savedQuitRestorePath();
  if (path.empty()) return true;
  std::ifstream f(path);
  std::string line;
  if (!f || !std::getline(f, line)) return true;
  return !(line == "0" || line == "false");
}

namespace {
// A setting is replaced in one durable step: a power cut leaves the old value
// or the new one, never an empty file.
void writeSetting(const std::string& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(configDir(), ec);
  durable::writeFileAtomically(path, text, durable::realFs(), true);
}
}  // namespace

void rememberQuitRestore(bool on) {
  std::string path = savedQuitRestorePath();
  if (!path.empty()) writeSetting(path, on ? "1" : "0");
}

void rememberRoot(const std::string& root) {
  if (!configDir().empty()) writeSetting(savedRootPath(), root);
}

void sweepOldSelf() {
  std::string self = selfPath();
  if (self.empty()) return;
  std::string name = self + ".old";
  while (std::remove(name.c_str()) == 0) name += ".old";
}

}  // namespace orvl
