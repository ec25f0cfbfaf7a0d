// The one reader of a downloaded plugin package, over any file. Properties:
// it accepts or refuses with a message, never throws; a refusal leaves the
// staging folder empty; what it accepts is, on the disk, only plain files and
// folders inside "Orvane/", within the limits of entries and bytes; nothing
// is ever written beside the staging folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "tests/fuzz/fuzz_support.h"
#include "update/package_check.h"

namespace {

namespace fs = std::filesystem;

// Entries and bytes under `stage`, each checked to be a plain file or folder
// whose path lies inside "Orvane/".
void checkUnpacked(const std::string& stage, const orvl::PackageLimits& limits) {
  long long entries = 0, bytes = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(stage, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    ++entries;
    struct stat st;
    fuzz::check(::lstat(it->path().c_str(), &st) == 0, "an unpacked entry can be queried");
    fuzz::check(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode), "an unpacked entry is a plain file or folder");
    if (S_ISREG(st.st_mode)) bytes += st.st_size;
    const std::string rel = fs::relative(it->path(), stage).string();
    fuzz::check(rel == "Orvane" || rel.compare(0, 7, "Orvane/") == 0, "an unpacked entry lies inside Orvane/");
  }
  fuzz::check(entries <= limits.maxEntries + 1 && bytes <= limits.maxBytes, "an accepted package is within its limits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string top = fuzz::folder();
  const std::string zip = top + "/Orvane.zip", stage = top + "/stage";
  fuzz::writeFile(zip, data, size);
  std::error_code ec;
  fs::remove_all(stage, ec);
  fs::create_directory(stage, ec);
  orvl::PackageLimits limits;
  limits.maxEntries = 64;
  limits.maxBytes = 1 << 20;
  std::string err;
  const int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
  fuzz::check(fd >= 0, "the input opens");
  bool ok = false;
  try {
    ok = orvl::unpackPackage(fd, "Orvane.zip", stage, limits, err);
  } catch (...) {
    fuzz::check(false, "the reader never throws");
  }
  ::close(fd);
  if (ok) {
    checkUnpacked(stage, limits);
  } else {
    fuzz::check(!err.empty(), "a refused package says why");
    fuzz::check(fs::is_empty(stage, ec), "a refused package leaves nothing unpacked");
  }
  // Only the input and the staging folder stand in the fuzz folder.
  int names = 0;
  for (const auto& e : fs::directory_iterator(top, ec)) {
    (void)e;
    ++names;
  }
  fuzz::check(names == 2, "nothing is written beside the staging folder");
  return 0;
}
