#include "update/package_check.h"

#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace orvl {
namespace {

bool readAt(int fd, long long offset, std::vector<unsigned char>& out) {
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// What the ZIP framing of a file says: whether it is a ZIP archive alone, and
// the first entry name of its central directory that holds a backslash, as
// stored (libarchive turns backslashes into "/" in names it reports).
struct Framing {
  bool zip = false;
  std::string backslashed;
};

// "PK\3\4" at the start, the last end-of-central-directory record within the
// last 65,557 bytes (22 bytes and a comment of up to 65,535), its central
// directory inside the file, and an entry of it whose local header is the one
// at the start: so no other data (a tar part) lies before the ZIP's own.
Framing readFraming(int fd, long long size) {
  Framing f;
  std::vector<unsigned char> head(4);
  if (size < 26 || !readAt(fd, 0, head) || std::memcmp(head.data(), "PK\3\4", 4) != 0) return f;
  const long long tailLen = size < 65557 ? size : 65557;
  std::vector<unsigned char> tail(static_cast<size_t>(tailLen));
  if (!readAt(fd, size - tailLen, tail)) return f;
  size_t eocd = std::string::npos;
  for (size_t i = tail.size() - 22 + 1; i-- > 0;)
    if (std::memcmp(&tail[i], "PK\5\6", 4) == 0) {
      eocd = i;
      break;
    }
  if (eocd == std::string::npos) return f;
  const uint32_t cdSize = le32(&tail[eocd + 12]), cdOffset = le32(&tail[eocd + 16]);
  if (cdSize > (64u << 20) || static_cast<long long>(cdOffset) + cdSize > size) return f;
  std::vector<unsigned char> cd(cdSize);
  if (!readAt(fd, cdOffset, cd)) return f;
  bool startsAtZero = false;
  for (size_t at = 0; at + 46 <= cd.size() && std::memcmp(&cd[at], "PK\1\2", 4) == 0;) {
    const size_t nameLen = le16(&cd[at + 28]);
    if (at + 46 + nameLen > cd.size()) break;
    if (le32(&cd[at + 42]) == 0) startsAtZero = true;
    const std::string name(reinterpret_cast<const char*>(&cd[at + 46]), nameLen);
    if (f.backslashed.empty() && name.find('\\') != std::string::npos) f.backslashed = name;
    at += 46 + nameLen + le16(&cd[at + 30]) + le16(&cd[at + 32]);
  }
  f.zip = startsAtZero;
  return f;
}

// An entry name in a log line: bytes outside printable ASCII as \xNN.
std::string shown(const std::string& s) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s.substr(0, 200)) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

enum class NameCheck { Ok, Unsafe, Outside };

// Relative, "/"-separated, of non-empty components that are not "." or "..",
// and inside "Orvane/" (the folder itself included). A trailing "/" marks a
// folder and is allowed.
NameCheck checkName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return NameCheck::Unsafe;
  const std::string body = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
  size_t start = 0;
  while (true) {
    const size_t end = body.find('/', start);
    const std::string part = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..") return NameCheck::Unsafe;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (body != "Orvane" && body.compare(0, 7, "Orvane/") != 0) return NameCheck::Outside;
  return NameCheck::Ok;
}

}  // namespace

bool unpackPackage(int fd, const std::string& name, const std::string& stage,
                   const PackageLimits& limits, std::string& err) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    err = name + " could not be read: " + std::strerror(errno);
    return false;
  }
  const long long archiveSize = st.st_size;
  const Framing framing = readFraming(fd, archiveSize);
  if (!framing.zip) {
    err = "that download was not a plugin package";
    return false;
  }
  if (!framing.backslashed.empty()) {
    err = name + " holds an entry with an unsafe name: " + shown(framing.backslashed);
    return false;
  }
  // The disk writer checks every component of the full path it is given for
  // links: a canonical path, so that a link above the private folder (macOS
  // /var) does not count.
  char* real = ::realpath(stage.c_str(), nullptr);
  if (!real) {
    err = name + " could not be unpacked: " + std::strerror(errno);
    return false;
  }
  const std::string into = std::string(real) + "/";
  ::free(real);

  using Archive = std::unique_ptr<archive, int (*)(archive*)>;
  Archive in(archive_read_new(), archive_read_free);
  Archive out(archive_write_disk_new(), archive_write_free);
  using Entry = std::unique_ptr<archive_entry, void (*)(archive_entry*)>;
  Entry made(archive_entry_new(), archive_entry_free);
  if (!in || !out || !made || ::lseek(fd, 0, SEEK_SET) != 0) {
    err = name + " could not be read: out of memory";
    return false;
  }
  // The seekable reader goes by the central directory, as unzip does.
  archive_read_support_format_zip_seekable(in.get());
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  const auto why = [](archive* a) { return shown(archive_error_string(a) ? archive_error_string(a) : "?"); };
  bool ok = archive_read_open_fd(in.get(), fd, 1 << 16) == ARCHIVE_OK;
  if (!ok) err = name + " could not be read: " + why(in.get());
  long long entries = 0, total = 0;
  const long long ratioCap = archiveSize > LLONG_MAX / limits.maxRatio ? LLONG_MAX : limits.maxRatio * archiveSize;
  // The first cap `bytes` passes, or empty.
  const auto overCap = [&](long long bytes) -> std::string {
    if (bytes > limits.maxBytes) return name + " unpacks to more than " + std::to_string(limits.maxBytes) + " bytes";
    if (bytes > ratioCap) return name + " unpacks to more than " + std::to_string(limits.maxRatio) + " times its size";
    return "";
  };
  std::vector<char> buf(1 << 16);
  archive_entry* e = nullptr;
  while (ok) {
    const int r = archive_read_next_header(in.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      err = name + " could not be read: " + why(in.get());
      ok = false;
      break;
    }
    const char* p = archive_entry_pathname(e);
    const std::string entry = p ? p : "";
    if (++entries > limits.maxEntries) {
      err = name + " has more than " + std::to_string(limits.maxEntries) + " entries";
      ok = false;
      break;
    }
    const mode_t type = archive_entry_filetype(e);
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(e) || archive_entry_symlink(e)) {
      err = name + " holds an entry that is not a plain file or folder: " + shown(entry);
      ok = false;
      break;
    }
    // Relative names only: the disk writer is handed the full path below.
    const NameCheck nc = checkName(entry);
    if (nc != NameCheck::Ok) {
      err = name + (nc == NameCheck::Unsafe ? " holds an entry with an unsafe name: "
                                            : " holds an entry outside Orvane/: ") +
            shown(entry);
      ok = false;
      break;
    }
    // What it announces, before a byte is written.
    if (archive_entry_size_is_set(e)) {
      err = overCap(total + archive_entry_size(e));
      if (!err.empty()) {
        ok = false;
        break;
      }
    }
    archive_entry_clear(made.get());
    archive_entry_set_pathname(made.get(), (into + entry).c_str());
    archive_entry_set_filetype(made.get(), type);
    archive_entry_set_perm(made.get(), type == AE_IFDIR || (archive_entry_perm(e) & 0111) ? 0755 : 0644);
    if (archive_write_header(out.get(), made.get()) != ARCHIVE_OK) {
      err = name + " could not be unpacked: " + why(out.get());
      ok = false;
      break;
    }
    // What it really unpacks to, whatever it announced, counted as written.
    while (ok && type == AE_IFREG) {
      const la_ssize_t n = archive_read_data(in.get(), buf.data(), buf.size());
      if (n == 0) break;
      if (n < 0) {
        err = name + " could not be read: " + why(in.get());
        ok = false;
        break;
      }
      total += n;
      err = overCap(total);
      if (!err.empty()) {
        ok = false;
        break;
      }
      if (archive_write_data(out.get(), buf.data(), static_cast<size_t>(n)) != n) {
        err = name + " could not be unpacked: " + why(out.get());
        ok = false;
      }
    }
    if (ok && archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      err = name + " could not be unpacked: " + why(out.get());
      ok = false;
    }
  }
  if (ok && archive_write_close(out.get()) != ARCHIVE_OK) {
    err = name + " could not be unpacked: " + why(out.get());
    ok = false;
  }
  if (!ok) {
    // Nothing of a refused package stays, however far it got.
    std::error_code ec;
    for (const auto& child : std::filesystem::directory_iterator(stage, ec)) std::filesystem::remove_all(child.path(), ec);
  }
  return ok;
}

bool onlyPlainEntries(const std::string& folder, std::string& err) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    const std::string path = it->path().string();
    // A file with a second name may be a hard link to a file from elsewhere.
    if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) ||
        (S_ISREG(st.st_mode) && st.st_nlink != 1)) {
      err = "the unpacked package holds something that is not a plain file or folder: " +
            shown(path.substr(folder.size()));
      return false;
    }
  }
  if (ec) {
    err = "the unpacked package could not be read: " + ec.message();
    return false;
  }
  return true;
}

}  // namespace orvl
