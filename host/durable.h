// Durable file steps: the calls the scenery protocol's safety rests on, in one
// small record so that tests can count, fail or watch them, and the one writer
// of small records (marks, manifest, taken runs, settings).
//
// Two flushes: `dataFlush` hands one file's data to the device (per file);
// `fullFlush` forces everything handed so far through the device's cache (once
// per phase of a batch). A failed flush is final; nothing here retries one.
#pragma once
#include <functional>
#include <string>

namespace orvl::durable {

struct FsCalls {
  // read(2): the rewrite reads its input through this (tests make reads fail).
  std::function<long(int fd, void* buf, size_t n)> read;
  std::function<bool(int fd)> dataFlush;  // per file or folder
  std::function<bool(int fd)> fullFlush;  // per phase
  // 0 on success, else an errno value (platform::kNotSupported: fall back).
  std::function<int(const std::string& from, const std::string& to)> link;
  std::function<int(const std::string& from, const std::string& to)> clone;
  std::function<int(const std::string& a, const std::string& b)> exchange;
  std::function<int(const std::string& from, const std::string& to)> rename;
  std::function<int(const std::string& path)> unlink;
  // Called with the path about to be replaced, right before a swap (tests
  // replace the file there to play a scenery installer); may be empty.
  std::function<void(const std::string& path)> beforeSwap;
};

// The real calls of this system.
FsCalls realFs();

// The folder that holds `path` ("." for a bare name).
std::string folderOf(const std::string& path);

// Flush the folder holding `path` with the data flush (or the full flush), so
// renames, links and removals in it are handed to the device. False on failure.
bool flushFolderOf(const std::string& path, const FsCalls& fs, bool full = false);

// Full flush through `path` (a file or folder): the end of a phase.
bool fullFlushAt(const std::string& path, const FsCalls& fs);

// Writes `text` to `path` in one step: path + ".orvane-part" written whole and
// data-flushed, renamed over `path`, and the folder flushed; with `full` the
// folder flush is a full flush (a record that stands alone, not in a batch).
// On failure `path` is as it was (old or absent), the part file is removed,
// and `err` (when given) says what failed, naming the file.
bool writeFileAtomically(const std::string& path, const std::string& text, const FsCalls& fs, bool full,
                         std::string* err = nullptr);

// Remove `path` (absent is fine) through the seam; false on another error.
bool removeFile(const std::string& path, const FsCalls& fs);

}  // namespace orvl::durable
