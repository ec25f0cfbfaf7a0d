// The check of a downloaded plugin package, over any file. Properties: it
// accepts or refuses with a message, never throws; what it accepts, listed
// again by libarchive on its own, holds only plain files and folders inside
// "Orvane/" with safe names, within the limits of entries and bytes.
#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <cstring>

#include "tests/fuzz/fuzz_support.h"
#include "update/package_check.h"

namespace {

bool safeInside(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
  if (name != "Orvane/" && name != "Orvane" && name.compare(0, 7, "Orvane/") != 0) return false;
  size_t start = 0;
  const std::string body = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
  for (;;) {
    const size_t end = body.find('/', start);
    const std::string part = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// Every entry of an accepted package, read again.
void relist(const std::string& zip, const orvl::PackageLimits& limits) {
  archive* a = archive_read_new();
  archive_read_support_format_zip_seekable(a);  // by the central directory, as tar and unzip read a file
  fuzz::check(archive_read_open_filename(a, zip.c_str(), 10240) == ARCHIVE_OK, "an accepted package opens");
  archive_entry* e = nullptr;
  long long entries = 0, bytes = 0;
  char buf[4096];
  int r;
  while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    ++entries;
    const mode_t type = archive_entry_filetype(e);
    fuzz::check(type == AE_IFREG || type == AE_IFDIR, "an accepted entry is a plain file or folder");
    const char* name = archive_entry_pathname(e);
    fuzz::check(name && safeInside(name), "an accepted entry has a safe name inside Orvane/");
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) bytes += n;
    fuzz::check(n == 0, "an accepted entry reads whole");
  }
  fuzz::check(r == ARCHIVE_EOF, "an accepted package reads to its end");
  fuzz::check(entries <= limits.maxEntries && bytes <= limits.maxBytes, "an accepted package is within its limits");
  archive_read_free(a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string zip = fuzz::folder() + "/Orvane.zip";
  fuzz::writeFile(zip, data, size);
  orvl::PackageLimits limits;
  limits.maxEntries = 64;
  limits.maxBytes = 1 << 20;
  std::string err;
  try {
    if (orvl::checkPackage(zip, "Orvane.zip", limits, err)) relist(zip, limits);
    else fuzz::check(!err.empty(), "a refused package says why");
  } catch (...) {
    fuzz::check(false, "the check never throws");
  }
  return 0;
}
