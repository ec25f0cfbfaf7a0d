/*
 * Implements the file primitives behind suppression and restore. Copies go through a part file
 * that is renamed onto the target only once it is complete and flushed, and cut marks and the
 * manifest are written through orvl::durable's atomic writer. The checked readers tell an absent
 * or malformed file, which reads as empty or invalid, apart from one that exists but fails to
 * read. The manifest is an array of row objects keyed by "file": rowText and rowNumber read
 * members defensively, dropRows and dropRowsOf rebuild the array without some rows, and rowMarks
 * turns the first row of each file into a CutMark. markSays and markFits compare a mark with a
 * file's current status, and staleBackup combines that check with the backup's existence.
 */
#include "scenery/files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <cstring>
#include <fstream>
#include <sstream>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/platform.h"
#include "host/file_status.h"

namespace ftg {

namespace {

// The leading slash lets callers pass the plugin folder without a trailing slash of its own.
const char* const kManifestName = "/ftg_manifest.json";

// The result of std::remove is ignored, so a missing file and a failed removal look the same to
// callers such as forgetFile.
void removeQuietly(const std::string& path) { std::remove(path.c_str()); }

// Write all of `n` bytes, riding out short writes and signals.
bool writeAll(int fd, const char* p, size_t n) {
  // A write may take fewer bytes than asked, so the loop advances by what was taken. EINTR retries
  // the same span; any other error stops at once, possibly with part of the data already written.
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Stream `in` into `out`; false on a read error (told apart from the end) or a write error.
bool pump(int in, int out) {
  // The 1 MiB buffer is allocated on the heap, and an allocation failure is caught and reported as
  // a failed copy instead of escaping.
  std::vector<char> buf;
  try {
    buf.resize(1 << 20);
  } catch (const std::exception&) {
    return false;
  }
  // written counts the bytes sent out so far, and hinted is the offset up to which writeback has
  // already been started; each hint covers the span from hinted to written.
  long long written = 0, hinted = 0;
  for (;;) {
    ssize_t r = ::read(in, buf.data(), buf.size());
    // A read of 0 bytes is the end of the source. The caller checks the resulting size separately.
    if (r == 0) return true;
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!writeAll(out, buf.data(), static_cast<size_t>(r))) return false;
    // Hand what is written to the device as we go; the flush then has less to wait for.
    written += r;
    // Example: with 9 MiB written and nothing hinted yet, 9 MiB is at least 8 MiB, so bytes 0 to 9
    // MiB are handed on and hinted becomes 9 MiB; the next hint comes at 17 MiB. A tail under 8
    // MiB is left to the later flush.
    if (written - hinted >= (8LL << 20)) {
      orvl::platform::startWriteback(out, hinted, written - hinted);
      hinted = written;
    }
  }
}

// Examples: "a/b/c" gives "a/b", "/x" gives "/", and "x", which has no slash, gives ".".
std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool copyFile(const std::string& source, const std::string& target) {
  orvl::durable::FsCalls fs = orvl::durable::realFs();
  // copyFileWith uses dataFlush for the part file's only flush. Replacing it with fullFlush makes
  // a standalone copy durable by itself.
  fs.dataFlush = fs.fullFlush;  // a copy on its own is flushed through
  return copyFileWith(source, target, fs);
}

bool copyFileWith(const std::string& source, const std::string& target, const orvl::durable::FsCalls& fs) {
  // The part file sits beside the target, so the rename later stays within one folder and one
  // volume.
  const std::string part = target + ".orvane-part";
  struct stat st;
  // The source size is taken before copying, and the copy must come out at exactly this many
  // bytes. A source that grows or shrinks during the copy therefore fails it.
  if (::stat(source.c_str(), &st) != 0) return false;
  const off_t wanted = st.st_size;

  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // O_TRUNC empties any part file an earlier failed copy left behind; the mode 0666 is still
  // narrowed by the umask.
  int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    ::close(in);
    return false;
  }
  // From here until the rename, the target is untouched and the part file is
  // the only thing to clean up.
  bool ok = pump(in, out);
  ::close(in);
  struct stat pst;
  if (ok && (::fstat(out, &pst) != 0 || pst.st_size != wanted)) ok = false;
  if (ok && !fs.dataFlush(out)) ok = false;  // final: never flushed again
  // A failing close can report a deferred write error, so it also fails the copy.
  if (::close(out) != 0) ok = false;
  if (!ok) {
    fs.unlink(part);
    return false;
  }
  // The complete, flushed copy now takes the target's place in one step.
  if (fs.rename(part, target) != 0) {
    fs.unlink(part);
    return false;
  }
  // The rename persists only once the target's folder is flushed. If that flush fails, the new
  // target is already in place but false is returned.
  return orvl::durable::flushFolderOf(target, fs);
}

bool syncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = orvl::durable::flushThrough(fd);  // a failed flush is final
  // A failed close also makes the sync report false.
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool syncFolder(const std::string& path) {
  // The folder is opened read-only and flushed, which persists the entries renamed or created in
  // it. O_DIRECTORY makes the open fail when that path is not a directory.
  int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = orvl::durable::flushThrough(fd);
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool replaceFile(const std::string& source, const std::string& target) {
  // rename replaces the target atomically within one volume; across volumes it fails and leaves
  // both paths as they were.
  if (::rename(source.c_str(), target.c_str()) != 0) return false;
  // The rename has landed; flushing the folder makes it survive a power cut.
  return syncFolder(target);
}

bool sameBytes(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // Only two regular files of equal size are compared byte by byte; a size difference returns
  // false without reading either file.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0 || sa.st_size != sb.st_size ||
      !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode))
    return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> x(1 << 16), y(1 << 16);
  for (;;) {
    fa.read(x.data(), static_cast<std::streamsize>(x.size()));
    fb.read(y.data(), static_cast<std::streamsize>(y.size()));
    const std::streamsize n = fa.gcount();
    // Both streams are read in equal 64 KiB chunks, so a differing count means one file ended
    // early. memcmp covers only the n bytes actually read.
    if (n != fb.gcount() || std::memcmp(x.data(), y.data(), static_cast<size_t>(n)) != 0) return false;
    // Example: for two 100000-byte files, a full 65536-byte chunk is followed by 34464 bytes with
    // eof set on both, which returns true unless either stream had a hard error.
    if (n == 0 || fa.eof() || fb.eof()) return fa.eof() == fb.eof() && !fa.bad() && !fb.bad();
  }
}

bool holdsNothing(const std::string& path) {
  struct stat st;
  // A missing path or a directory returns false, so only a readable regular file can be reported
  // as holding nothing.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::vector<char> buf(1 << 16);
  for (;;) {
    f.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const std::streamsize n = f.gcount();
    for (std::streamsize i = 0; i < n; ++i)
      if (buf[static_cast<size_t>(i)] != '\0') return false;
    // An empty file reads n == 0 at once and holds nothing; a file of NUL bytes only returns true
    // once eof is reached.
    if (n == 0 || f.eof()) return !f.bad();
  }
}

// Example: size 1234 and mtime 42 give "1234 42\n", and the provisional mark gives "-1 0\n".
std::string markText(int64_t size, int64_t mtime) { return std::to_string(size) + " " + std::to_string(mtime) + "\n"; }

bool writeMark(const std::string& aptDat, int64_t size, int64_t mtime) {
  return writeMarkWith(aptDat, size, mtime, orvl::durable::realFs());
}

bool writeMarkWith(const std::string& aptDat, int64_t size, int64_t mtime, const orvl::durable::FsCalls& fs,
                   std::string* err) {
  // The mark is written with the flag false, the same flag that saveManifestWith passes on as
  // full.
  return orvl::durable::writeFileAtomically(aptDat + ".orvane-cut", markText(size, mtime), fs, false, err);
}

CutMark readCutMark(const std::string& aptDat) {
  CutMark m;
  std::string err;
  readCutMarkChecked(aptDat, m, err);  // a mark that cannot be read reads as none
  return m;
}

bool markSays(const CutMark& mark, const std::string& aptDat) {
  if (!mark.valid) return false;
  struct stat st, cut;
  if (::stat(aptDat.c_str(), &st) != 0) return false;
  // The mark file's own status is needed only for a provisional mark (negative size). For a real
  // mark hasCut stays false, and markFits compares size and mtime alone.
  const bool hasCut = mark.size < 0 && ::stat((aptDat + ".orvane-cut").c_str(), &cut) == 0;
  return markFits(mark, st, hasCut ? &cut : nullptr);
}

nlohmann::json loadManifest(const std::string& pluginDir) {
  std::ifstream f(pluginDir + kManifestName, std::ios::binary);
  // A manifest that is missing or cannot be opened reads as an empty array, so callers never get a
  // non-array.
  if (!f) return nlohmann::json::array();
  nlohmann::json value;
  try {
    f >> value;  // one value; whatever follows it is not read
  } catch (const std::exception&) {
    return nlohmann::json::array();
  }
  if (!value.is_array()) return nlohmann::json::array();
  return value;
}

bool loadManifestChecked(const std::string& pluginDir, nlohmann::json& out, std::string& err) {
  out = nlohmann::json::array();
  const std::string path = pluginDir + kManifestName;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing manifest, or a path that runs through something that is not a folder, counts as an
    // empty manifest and success. Only other open errors are reported.
    if (errno == ENOENT || errno == ENOTDIR) return true;
    err = "could not open " + path + " (" + std::strerror(errno) + ")";
    return false;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    // The whole file is read before parsing, so that an I/O error is told apart from invalid JSON.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = "could not read " + path + " (" + std::strerror(errno) + ")";
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  try {
    // The strict parse has exceptions on and comments off, and it throws on any text after the
    // first value. The fallback below then reads that first value alone.
    nlohmann::json value = nlohmann::json::parse(text, nullptr, true, false);
    if (value.is_array()) out = std::move(value);
  } catch (const std::exception&) {
    // Invalid JSON reads as an empty manifest; a value followed by text is read alone.
    try {
      std::istringstream in(text);
      nlohmann::json value;
      in >> value;
      if (value.is_array()) out = std::move(value);
    } catch (const std::exception&) {
    }
  }
  // Every parse failure still ends in success, with an empty array; only I/O errors return false.
  return true;
}

bool readCutMarkChecked(const std::string& aptDat, CutMark& out, std::string& err) {
  out = CutMark();
  const std::string path = aptDat + ".orvane-cut";
  // With O_NONBLOCK, opening a FIFO at this path does not block.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return true;
    err = "could not open " + path + " (" + std::strerror(errno) + ")";
    return false;
  }
  char buf[256];
  ssize_t n;
  // A single read of at most 255 bytes is made, keeping one byte free for the terminating NUL;
  // only the first 255 bytes of a longer file are ever seen.
  do n = ::read(fd, buf, sizeof buf - 1);
  while (n < 0 && errno == EINTR);
  // errno is saved before close, which may overwrite it.
  const int e = errno;
  ::close(fd);
  if (n < 0) {
    err = "could not read " + path + " (" + std::strerror(e) + ")";
    return false;
  }
  buf[n] = '\0';
  long long size = 0, mtime = 0;
  std::istringstream in(buf);
  // A size alone sets out.size but leaves the mark invalid; both numbers are needed for it to be
  // valid. Example: "-1 0\n" gives size -1, mtime 0 and a valid mark.
  if (in >> size) {
    out.size = size;
    if (in >> mtime) {
      out.mtime = mtime;
      out.valid = true;
    }
  }
  return true;
}

bool markFits(const CutMark& mark, const struct stat& st, const struct stat* markFile) {
  if (!mark.valid) return false;
  // A real mark (size >= 0) has to match both the size and the whole-second mtime exactly.
  if (mark.size >= 0)
    return static_cast<int64_t>(st.st_size) == mark.size && static_cast<int64_t>(st.st_mtime) == mark.mtime;
  // A provisional mark with no mark-file status fits any file.
  if (!markFile) return true;
  // Example: if the mark file was modified at 1000 s, a file modified at 4600 s fits, and one
  // modified at 4601 s does not.
  return static_cast<int64_t>(st.st_mtime) <= static_cast<int64_t>(markFile->st_mtime) + 3600;
}

bool manifestText(const nlohmann::json& value, std::string& text) {
  try {
    // The text uses an indent of 1 with spaces, and ensure_ascii is false, so UTF-8 text is
    // written as is rather than escaped.
    text = value.dump(1, ' ', false);  // throws on strings that are not UTF-8
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool jsonCanHold(const std::string& path) {
  std::string text;
  // The path is wrapped in a JSON string and printed, so bytes that are not UTF-8 fail here just
  // as they would in the manifest.
  return manifestText(nlohmann::json(path), text);
}

bool saveManifest(const std::string& pluginDir, const nlohmann::json& value) {
  // saveManifest passes full as true, unlike writeMark.
  return saveManifestWith(pluginDir, value, orvl::durable::realFs(), true);
}

bool saveManifestWith(const std::string& pluginDir, const nlohmann::json& value, const orvl::durable::FsCalls& fs,
                      bool full, std::string* err) {
  std::string text;
  // The text is built before anything is written, so a value that cannot be printed leaves the
  // file on disk untouched.
  if (!manifestText(value, text)) {
    if (err) *err = "the manifest holds text that is not UTF-8";
    return false;
  }
  return orvl::durable::writeFileAtomically(pluginDir + kManifestName, text, fs, full, err);
}

std::string rowText(const nlohmann::json& row, const char* key, const std::string& absent) {
  if (!row.is_object()) return absent;
  auto it = row.find(key);
  // A member of another type, such as a number or null, counts as absent just like a missing one.
  if (it == row.end() || !it->is_string()) return absent;
  return it->get_ref<const std::string&>();
}

int64_t rowNumber(const nlohmann::json& row, const char* key) {
  if (!row.is_object()) return 0;
  auto it = row.find(key);
  if (it == row.end()) return 0;
  // An unsigned value above INT64_MAX would wrap if cast, so it reads as 0, the value for absent.
  if (it->is_number_unsigned()) {
    auto u = it->get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  // Floats, strings and all other types read as 0.
  return 0;
}

int dropRows(nlohmann::json& manifest, const std::string& aptDat) {
  if (!manifest.is_array()) return 0;
  nlohmann::json kept = nlohmann::json::array();
  int dropped = 0;
  for (const auto& row : manifest) {
    if (rowText(row, "file") == aptDat)
      ++dropped;
    else
      kept.push_back(row);
  }
  // The array is replaced only when a row was dropped, so an untouched manifest keeps its rows as
  // they were.
  if (dropped > 0) manifest = std::move(kept);
  return dropped;
}

int dropRowsOf(nlohmann::json& manifest, const std::unordered_set<std::string>& files) {
  if (!manifest.is_array() || files.empty()) return 0;
  nlohmann::json kept = nlohmann::json::array();
  int dropped = 0;
  for (auto& row : manifest) {
    if (files.count(rowText(row, "file")) > 0)
      ++dropped;
    else
      kept.push_back(std::move(row));
  }
  // The manifest is always replaced here because its rows were moved out; kept holds every row
  // that was not dropped.
  manifest = std::move(kept);
  return dropped;
}

std::unordered_map<std::string, CutMark> rowMarks(const nlohmann::json& manifest) {
  std::unordered_map<std::string, CutMark> out;
  // Rows are walked in order; a non-object row is skipped, and a later row for a file already seen
  // is ignored, so the first row of each file wins.
  for (const auto& row : manifest) {
    if (!row.is_object()) continue;
    const std::string file = rowText(row, "file");
    if (out.count(file) > 0) continue;
    CutMark m;
    m.size = rowNumber(row, "size");
    m.mtime = rowNumber(row, "mtime");
    // A row whose size is 0, missing or negative gives an invalid mark.
    m.valid = m.size > 0;
    out.emplace(file, m);
  }
  return out;
}

// The whole manifest is loaded and mapped for this one lookup. A file with no row gives a default,
// invalid CutMark.
CutMark manifestMark(const std::string& pluginDir, const std::string& aptDat) {
  const auto rows = rowMarks(loadManifest(pluginDir));
  const auto it = rows.find(aptDat);
  return it == rows.end() ? CutMark() : it->second;
}

void forgetFile(const std::string& aptDat, const std::string& pluginDir) {
  removeQuietly(aptDat + ".orvane-orig");
  removeQuietly(aptDat + ".orvane-cut");
  // The folder is flushed so that both removals persist.
  syncFolder(aptDat);
  nlohmann::json manifest = loadManifest(pluginDir);
  if (dropRows(manifest, aptDat) > 0) saveManifest(pluginDir, manifest);
}

bool staleBackup(const std::string& aptDat) {
  if (!orvl::fileExists(aptDat + ".orvane-orig")) return false;
  CutMark m = readCutMark(aptDat);
  // A missing or invalid mark never makes a backup stale, even if the file changed; only a valid
  // mark the file no longer fits does.
  return m.valid && !markSays(m, aptDat);
}

std::string staleBackupMsg(const std::string& aptDat) {
  return aptDat + " changed since Orvane cut it (a sim or scenery update?) - the copy at " + aptDat +
         ".orvane-orig is from BEFORE that change. Delete it (or put it back by hand) before suppressing again.";
}

}  // namespace ftg
