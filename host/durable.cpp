/*
 * Implements the durable file steps over the real system. realFs fills an FsCalls record with
 * lambdas over POSIX and platform calls, and useFlushes picks each volume's data flush and full
 * flush from its FlushWay. writeFileAtomically, flushFolderOf, fullFlushAt, endPhase and
 * removeFile act only through the record they are given, so a test record changes every step.
 * During a batch, addVolume keeps one folder per device, and endPhase later gives each of those
 * folders the full flush.
 */
#include "host/durable.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <cstring>

#include "host/platform.h"

namespace orvl::durable {

namespace {

// Turns a 0 / -1 system-call result into 0 or the current errno; it must run right after the call,
// before anything else can change errno.
int errnoOf(int rc) { return rc == 0 ? 0 : errno; }

// Loops because write may store only part of the buffer. An interrupted call is retried, and a
// zero-byte write counts as failure so the loop cannot spin.
bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void fail(std::string* err, const std::string& what) {
  if (err) *err = what;
}

}  // namespace

FsCalls realFs() {
  FsCalls fs;
  fs.read = [](int fd, void* buf, size_t n) { return static_cast<long>(::read(fd, buf, n)); };
  // Fills dataFlush, fullFlush and volumeOf; beforeSwap stays empty here.
  useFlushes(fs, platformFlushes());
  // link() makes a hard link to a symbolic link itself, never to its target.
  fs.link = [](const std::string& a, const std::string& b) {
    return errnoOf(::linkat(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), 0));
  };
  fs.clone = [](const std::string& a, const std::string& b) { return platform::cloneFile(a, b); };
  fs.exchange = [](const std::string& a, const std::string& b) { return platform::exchangeFiles(a, b); };
  fs.rename = [](const std::string& a, const std::string& b) { return errnoOf(::rename(a.c_str(), b.c_str())); };
  fs.unlink = [](const std::string& p) { return errnoOf(::unlink(p.c_str())); };
  return fs;
}

Flushes platformFlushes() {
  Flushes f;
  f.file = [](int fd) { return platform::fileFlush(fd); };
  f.volume = [](int fd) { return platform::volumeFlush(fd); };
  f.kind = [](int fd) { return platform::volumeOf(fd); };
  return f;
}

void useFlushes(FsCalls& fs, const Flushes& f) {
  using platform::FlushWay;
  // The kind of each volume is asked once per device for the life of these
  // calls (one run): a device number freed by an unmount may name another
  // volume later, so the answer is never kept beyond them.
  struct Known {
    std::mutex lock;
    std::map<dev_t, platform::Volume> byDevice;
  };
  const auto known = std::make_shared<Known>();
  // When fstat fails, the kind is asked again and not cached. f.kind runs outside the lock, so two
  // threads may both ask about one new device; the later answer is the one stored.
  const auto kind = [f, known](int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return f.kind(fd);
    {
      std::lock_guard<std::mutex> hold(known->lock);
      auto it = known->byDevice.find(st.st_dev);
      if (it != known->byDevice.end()) return it->second;
    }
    const platform::Volume v = f.kind(fd);
    std::lock_guard<std::mutex> hold(known->lock);
    known->byDevice[st.st_dev] = v;
    return v;
  };
  fs.volumeOf = kind;
  fs.dataFlush = [f, kind](int fd) {
    // On a VolumeSync volume this writes nothing itself. For example, a 5 MB regular file gets its
    // write-back started, while a 100 KB file or a folder gets nothing; both return true.
    if (kind(fd).way != FlushWay::VolumeSync) return f.file(fd);
    // The phase's volume flush writes it; a large file starts now, so that
    // the volume flush does not start from nothing.
    constexpr off_t kStartWritebackFrom = 1 << 20;
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    if (S_ISREG(st.st_mode) && st.st_size >= kStartWritebackFrom) platform::startWriteback(fd, 0, 0);
    return true;
  };
  // On FileByFile this is only the fsync of `fd`, so it reaches just the folder or file given.
  fs.fullFlush = [f, kind](int fd) { return kind(fd).way == FlushWay::FileByFile ? f.file(fd) : f.volume(fd); };
}

bool flushThrough(int fd) {
  const FsCalls fs = realFs();
  return fs.dataFlush(fd) && fs.fullFlush(fd);
}

// For example, "a/b/c" gives "a/b", "/x" gives "/", and "x" gives ".".
std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

namespace {
bool flushPath(const std::string& path, const FsCalls& fs, bool full) {
  // A read-only open serves folders as well as files; a failed close also counts as a failed
  // flush.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool ok = full ? fs.fullFlush(fd) : fs.dataFlush(fd);
  if (::close(fd) != 0) ok = false;
  return ok;
}
}  // namespace

bool flushFolderOf(const std::string& path, const FsCalls& fs, bool full) {
  return flushPath(folderOf(path), fs, full);
}

bool fullFlushAt(const std::string& path, const FsCalls& fs) { return flushPath(path, fs, true); }

void addVolume(PhaseVolumes& v, const std::string& folder, const FsCalls& fs,
               const std::function<void(const std::string&)>& say) {
  // Volumes are told apart by st_dev. A folder that cannot be opened or stat'd adds nothing, and
  // only the first folder seen on a device is kept. Without volumeOf, the default Volume is
  // FileByFile, so the message is said with an empty type.
  int fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  const auto dev = static_cast<unsigned long long>(st.st_dev);
  for (unsigned long long d : v.devices)
    if (d == dev) {
      ::close(fd);
      return;
    }
  v.devices.push_back(dev);
  v.folders.push_back(folder);
  const platform::Volume vol = fs.volumeOf ? fs.volumeOf(fd) : platform::Volume();
  ::close(fd);
  if (vol.way == platform::FlushWay::FileByFile && say)
    say("   " + folder + " is on a " + vol.type + " volume: flushing file by file");
}

bool endPhase(const PhaseVolumes& v, const FsCalls& fs) {
  bool ok = true;
  // Every folder is flushed even after one fails, so one bad volume does not leave the others
  // unflushed.
  for (const std::string& f : v.folders)
    if (!fullFlushAt(f, fs)) ok = false;
  return ok;
}

bool removeFile(const std::string& path, const FsCalls& fs) {
  const int rc = fs.unlink(path);
  // A missing file counts as removed, so a removal may be repeated.
  return rc == 0 || rc == ENOENT;
}

bool writeFileAtomically(const std::string& path, const std::string& text, const FsCalls& fs, bool full,
                         std::string* err) {
  // The part file sits beside `path`, so the rename stays within one folder and one volume.
  const std::string part = path + ".orvane-part";
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    fail(err, "could not create " + part + " (" + std::strerror(errno) + ")");
    return false;
  }
  bool ok = writeAll(fd, text.data(), text.size());
  if (!ok) fail(err, "could not write " + part + " (" + std::strerror(errno) + ")");
  if (ok && !fs.dataFlush(fd)) {
    ok = false;
    fail(err, "could not flush " + part + " to the disk (" + std::strerror(errno) + ")");
  }
  // The close result is checked only when every earlier step succeeded, so `err` keeps the first
  // failure.
  if (::close(fd) != 0 && ok) {
    ok = false;
    fail(err, "could not close " + part + " (" + std::strerror(errno) + ")");
  }
  if (ok) {
    const int rc = fs.rename(part, path);
    if (rc != 0) {
      ok = false;
      // A negative result such as platform::kNotSupported is no errno value, so strerror is given
      // EINVAL instead.
      fail(err, "could not rename " + part + " to " + path + " (" + std::strerror(rc > 0 ? rc : EINVAL) + ")");
    }
  }
  if (!ok) {
    fs.unlink(part);
    return false;
  }
  // The new record stands at `path`; the rename is durable once its folder is.
  if (!flushFolderOf(path, fs, full)) {
    fail(err, "could not flush the folder of " + path + " to the disk");
    return false;
  }
  return true;
}

}  // namespace orvl::durable
