/*
 * Copies one folder tree onto another by walking open directory descriptors rather than paths:
 * copyPackageInto opens both roots, copyDir lists each source folder with namesIn, makes or reuses
 * each subfolder and recurses into it, and hands plain files to copyFile. Opens use O_NOFOLLOW and
 * entries are examined with AT_SYMLINK_NOFOLLOW, so a symbolic link on either side stops the copy.
 * copyFile writes a ".orvane-part" file beside the target and renames it into place only after
 * fchmod and fsync succeed. The first failure ends the whole walk with errno kept for the message,
 * and entries copied before it stay.
 */
#include "update/plugin_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "host/fd.h"

namespace orvl {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in a folder, "." and ".." left out; errno set on failure.
bool namesIn(int dirFd, std::vector<std::string>& names) {
  // closedir closes the descriptor that fdopendir took, so a duplicate is handed over and the
  // caller's Fd stays open.
  const int dup = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return false;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    const int e = errno;
    ::close(dup);
    errno = e;
    return false;
  }
  // readdir returns null both at the end and on an error, and only errno tells the two apart, so
  // it is cleared before each call.
  errno = 0;
  while (dirent* de = ::readdir(d)) {
    const std::string n = de->d_name;
    if (n != "." && n != "..") names.push_back(n);
    errno = 0;
  }
  const int e = errno;
  ::closedir(d);
  errno = e;
  return e == 0;
}

bool copyFile(int srcDir, int dstDir, const std::string& name) {
  Fd src(::openat(srcDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (src.fd < 0 || ::fstat(src.fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  // Example: a source mode of 0750 has execute bits and gives 0755, while 0640 gives 0644.
  const mode_t mode = (st.st_mode & 0111) ? 0755 : 0644;
  const std::string part = name + ".orvane-part";
  // A part file left by an earlier failed copy would make the O_EXCL open below fail, so it is
  // removed first; ENOENT means there was none.
  if (::unlinkat(dstDir, part.c_str(), 0) != 0 && errno != ENOENT) return false;
  int out = ::openat(dstDir, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (out < 0) return false;
  std::vector<char> buf(1 << 16);
  bool ok = true;
  while (ok) {
    const ssize_t n = ::read(src.fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // write may take only part of a chunk, so it loops until the chunk is done; a zero return
    // counts as failure so the loop cannot spin.
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += w;
    }
  }
  // The umask may have taken bits off the mode: set it as meant.
  ok = ok && ::fchmod(out, mode) == 0 && ::fsync(out) == 0;
  // Keeps the errno of the first failing step, because close below may overwrite it.
  int e = errno;
  if (::close(out) != 0 && ok) {
    ok = false;
    e = errno;
  }
  // renameat replaces whatever entry holds the name, a link included, without following it.
  if (ok && ::renameat(dstDir, part.c_str(), dstDir, name.c_str()) == 0) return true;
  if (ok) e = errno;
  ::unlinkat(dstDir, part.c_str(), 0);
  errno = e;
  return false;
}

bool copyDir(int srcDir, int dstDir) {
  std::vector<std::string> names;
  if (!namesIn(srcDir, names)) return false;
  for (const std::string& n : names) {
    struct stat st;
    if (::fstatat(srcDir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
      // An existing folder is reused; if the name is a file instead, the openat below fails.
      if (::mkdirat(dstDir, n.c_str(), 0755) != 0 && errno != EEXIST) return false;
      Fd s(::openat(srcDir, n.c_str(), kDirFlags));
      if (s.fd < 0) return false;
      Fd d(::openat(dstDir, n.c_str(), kDirFlags));  // a link here fails (ELOOP or ENOTDIR)
      if (d.fd < 0) return false;
      if (!copyDir(s.fd, d.fd)) return false;
    } else if (S_ISREG(st.st_mode)) {
      if (!copyFile(srcDir, dstDir, n)) return false;
    } else {
      errno = EINVAL;  // a link, device or pipe in the package
      return false;
    }
  }
  return true;
}

}  // namespace

bool copyPackageInto(const std::string& from, const std::string& to, std::string& err) {
  Fd s(::open(from.c_str(), kDirFlags));
  if (s.fd < 0) {
    err = std::system_category().message(errno);
    return false;
  }
  Fd d(::open(to.c_str(), kDirFlags));
  if (d.fd < 0 || !copyDir(s.fd, d.fd)) {
    err = std::system_category().message(errno);
    return false;
  }
  return true;
}

}  // namespace orvl
