#include "update/package_check.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace orvl {
namespace {

// The last 65,557 bytes of a file (or all of a shorter one): where the
// 22-byte end-of-central-directory record and its comment of up to 65,535
// bytes lie. `fileSize` gets the file's size.
bool readTail(std::FILE* f, std::vector<unsigned char>& tail, long* fileSize = nullptr) {
  if (std::fseek(f, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(f);
  if (fileSize) *fileSize = size;
  const long n = size < 65557 ? size : 65557;
  if (n < 22) return false;
  tail.resize(static_cast<size_t>(n));
  return std::fseek(f, size - n, SEEK_SET) == 0 && std::fread(tail.data(), 1, tail.size(), f) == tail.size();
}

// Where "PK\5\6" starts in `tail`, the last one; npos when there is none.
size_t findEocd(const std::vector<unsigned char>& tail) {
  for (size_t i = tail.size() >= 22 ? tail.size() - 22 + 1 : 0; i-- > 0;)
    if (std::memcmp(&tail[i], "PK\5\6", 4) == 0) return i;
  return std::string::npos;
}

// "PK\3\4" at the start and an end-of-central-directory record at the end.
bool zipFraming(const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  unsigned char head[4] = {0, 0, 0, 0};
  std::vector<unsigned char> tail;
  const bool ok = std::fread(head, 1, 4, f) == 4 && std::memcmp(head, "PK\3\4", 4) == 0 &&
                  readTail(f, tail) && findEocd(tail) != std::string::npos;
  std::fclose(f);
  return ok;
}

uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The first entry name of the central directory that holds a backslash, as
// stored (libarchive turns backslashes into "/" in names it reports); empty
// when there is none or the directory cannot be walked (libarchive then
// reports that).
std::string backslashedName(const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return "";
  std::string found;
  std::vector<unsigned char> tail;
  long fileSize = 0;
  const size_t eocd = readTail(f, tail, &fileSize) ? findEocd(tail) : std::string::npos;
  const uint32_t cdSize = eocd != std::string::npos ? le32(&tail[eocd + 12]) : 0;
  const uint32_t cdOffset = eocd != std::string::npos ? le32(&tail[eocd + 16]) : 0;
  // The directory must lie inside the file: what a record claims is never
  // allocated before that is known.
  if (eocd != std::string::npos && cdSize < (64u << 20) &&
      static_cast<uint64_t>(cdOffset) + cdSize <= static_cast<uint64_t>(fileSize)) {
    std::vector<unsigned char> cd(cdSize);
    if (std::fseek(f, static_cast<long>(cdOffset), SEEK_SET) == 0 &&
        std::fread(cd.data(), 1, cd.size(), f) == cd.size()) {
      for (size_t at = 0; at + 46 <= cd.size() && std::memcmp(&cd[at], "PK\1\2", 4) == 0;) {
        const size_t nameLen = le16(&cd[at + 28]);
        const size_t next = at + 46 + nameLen + le16(&cd[at + 30]) + le16(&cd[at + 32]);
        if (at + 46 + nameLen > cd.size()) break;
        const std::string name(reinterpret_cast<const char*>(&cd[at + 46]), nameLen);
        if (name.find('\\') != std::string::npos) {
          found = name;
          break;
        }
        at = next;
      }
    }
  }
  std::fclose(f);
  return found;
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

bool checkPackage(const std::string& zipFile, const std::string& name, const PackageLimits& limits,
                  std::string& err) {
  if (!zipFraming(zipFile)) {
    err = "that download was not a plugin package";
    return false;
  }
  const std::string slashed = backslashedName(zipFile);
  if (!slashed.empty()) {
    err = name + " holds an entry with an unsafe name: " + shown(slashed);
    return false;
  }
  std::error_code ec;
  const auto archiveSize = static_cast<long long>(std::filesystem::file_size(zipFile, ec));
  if (ec) {
    err = name + " could not be read: " + ec.message();
    return false;
  }

  archive* a = archive_read_new();
  if (!a) {
    err = name + " could not be read: out of memory";
    return false;
  }
  // The seekable reader goes by the central directory, as unzip does.
  archive_read_support_format_zip_seekable(a);
  bool ok = archive_read_open_filename(a, zipFile.c_str(), 1 << 16) == ARCHIVE_OK;
  if (!ok) err = name + " could not be read: " + shown(archive_error_string(a) ? archive_error_string(a) : "?");
  long long entries = 0, total = 0;
  std::vector<char> buf(1 << 16);
  archive_entry* e = nullptr;
  while (ok) {
    const int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      const char* why = archive_error_string(a);
      err = name + " could not be read: " + shown(why ? why : "?");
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
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(e) ||
        archive_entry_symlink(e)) {
      err = name + " holds an entry that is not a plain file or folder: " + shown(entry);
      ok = false;
      break;
    }
    const NameCheck nc = checkName(entry);
    if (nc != NameCheck::Ok) {
      err = name + (nc == NameCheck::Unsafe ? " holds an entry with an unsafe name: "
                                            : " holds an entry outside Orvane/: ") +
            shown(entry);
      ok = false;
      break;
    }
    // What the entry really unpacks to, whatever it announces.
    while (ok) {
      const la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
      if (n == 0) break;
      if (n < 0) {
        const char* why = archive_error_string(a);
        err = name + " could not be read: " + shown(why ? why : "?");
        ok = false;
        break;
      }
      total += n;
      if (total > limits.maxBytes) {
        err = name + " unpacks to more than " + std::to_string(limits.maxBytes) + " bytes";
        ok = false;
      } else if (total > limits.maxRatio * archiveSize) {
        err = name + " unpacks to more than " + std::to_string(limits.maxRatio) + " times its size";
        ok = false;
      }
    }
  }
  archive_read_free(a);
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
