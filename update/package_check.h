// The one reader of a downloaded plugin package: it checks and unpacks in
// one pass over the same open file, so that what is checked is what lands on
// the disk (no outside unpacker that could read the file otherwise).
//
// The file must be a ZIP archive and nothing else: a local file header at its
// start that the central directory names as its first entry, and an
// end-of-central-directory record at its end (a tar or other archive with
// ZIP bytes in it is refused). libarchive reads it by its central directory;
// every entry is checked as it comes and unpacked before the next is read.
// The package is refused when an entry is not a plain file or folder, has a
// name that is absolute, holds a ".." component, a backslash or an empty
// component, or lies outside the top folder "Orvane/"; when it has more
// entries than `maxEntries`; or when what its entries announce or what is
// really written passes `maxBytes`, or `maxRatio` times the archive's size.
//
// Entries are written by libarchive's disk writer with
// ARCHIVE_EXTRACT_SECURE_NODOTDOT and ARCHIVE_EXTRACT_SECURE_SYMLINKS (never
// through a link) as fresh plain files (0644, or 0755 when the entry has an
// execute bit) and folders (0755), nothing else of the entry's metadata.
// A refusal at any entry removes everything unpacked.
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

// Unpacks the package open as `fd` (read from its start; `name` its file name
// for messages) into the existing empty folder `stage`. False with `err`:
//   "that download was not a plugin package"  (not a ZIP archive alone)
//   name + " holds an entry that is not a plain file or folder: " + entry
//   name + " holds an entry with an unsafe name: " + entry
//   name + " holds an entry outside Orvane/: " + entry
//   name + " has more than " + N + " entries"
//   name + " unpacks to more than " + N + " bytes"
//   name + " unpacks to more than " + N + " times its size"
//   name + " could not be read: " + libarchive's text
//   name + " could not be unpacked: " + libarchive's text
bool unpackPackage(int fd, const std::string& name, const std::string& stage,
                   const PackageLimits& limits, std::string& err);

// Every entry under `folder` (not following links) is a plain file or folder,
// and no file has a second name (a hard link).
// False with "the unpacked package holds something that is not a plain file
// or folder: " + its path below `folder`.
bool onlyPlainEntries(const std::string& folder, std::string& err);

}  // namespace orvl
