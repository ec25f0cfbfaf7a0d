// Checks of a downloaded plugin package before and after it is unpacked.
//
// Before: the file must be a ZIP archive (a local file header at its start
// and an end-of-central-directory record at its end), and libarchive reads
// its listing from the central directory and every entry's data, so that
// what the entries really unpack to is counted, not what they announce. The
// package is refused when an entry is not a plain file or folder, has a name
// that is absolute, holds a ".." component, a backslash or an empty
// component, or lies outside the top folder "Orvane/"; when it has more
// entries than `maxEntries`, unpacks to more than `maxBytes`, or unpacks to
// more than `maxRatio` times its own size.
//
// After: the unpacked folder must hold only plain files and folders.
#pragma once
#include <string>

namespace orvl {

struct PackageLimits {
  long long maxEntries = 10000;
  long long maxBytes = 1LL << 30;  // 1 GiB
  // Deflate reaches ~1000:1 on runs of one byte; real packages (a compiled
  // plugin, images, texts) stay far below 20:1.
  long long maxRatio = 100;
};

// False with `err` naming the package's file name (`name`) and the fault:
//   "that download was not a plugin package"  (not a ZIP archive)
//   name + " holds an entry that is not a plain file or folder: " + entry
//   name + " holds an entry with an unsafe name: " + entry
//   name + " holds an entry outside Orvane/: " + entry
//   name + " has more than " + N + " entries"
//   name + " unpacks to more than " + N + " bytes"
//   name + " unpacks to more than " + N + " times its size"
//   name + " could not be read: " + libarchive's text
bool checkPackage(const std::string& zipFile, const std::string& name, const PackageLimits& limits,
                  std::string& err);

// Every entry under `folder` (not following links) is a plain file or folder,
// and no file has a second name (a hard link).
// False with "the unpacked package holds something that is not a plain file
// or folder: " + its path below `folder`.
bool onlyPlainEntries(const std::string& folder, std::string& err);

}  // namespace orvl
