// Durable file steps: the calls the scenery protocol's safety rests on, in one
// small record so that tests can count, fail or watch them, and the one writer
// of small records (marks, manifest, taken runs, settings).
//
// Two flushes: `dataFlush` hands one file's data (or one folder's names) to
// the device (per file written, per folder whose names changed); `fullFlush`
// makes everything handed so far durable (once per phase of a batch, through
// one folder of each volume). How each is done follows the volume (see
// `useFlushes`). A failed flush is final; nothing here retries one.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "host/platform.h"

namespace orvl::durable {

struct FsCalls {
  // read(2): the rewrite reads its input through this (tests make reads fail).
  std::function<long(int fd, void* buf, size_t n)> read;
  std::function<bool(int fd)> dataFlush;  // per file or folder
  std::function<bool(int fd)> fullFlush;  // per phase
  std::function<platform::Volume(int fd)> volumeOf;  // how the volume of `fd` flushes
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

// The flush primitives of a volume (the platform's, or a test's model of a
// volume): fsync of one file or folder, the volume-wide flush, the volume's kind.
struct Flushes {
  std::function<bool(int fd)> file;
  std::function<bool(int fd)> volume;
  std::function<platform::Volume(int fd)> kind;
};
Flushes platformFlushes();

// Sets fs.dataFlush, fs.fullFlush and fs.volumeOf from `f`, by the way each
// volume makes writes durable:
//   VolumeSync      data flush: only starts a large file's write-back (the
//                   phase's volume flush writes it all); full flush: the
//                   volume flush.
//   FileThenDevice  data flush: the file flush; full flush: the volume flush.
//   FileByFile      data flush: the file flush; full flush: the file flush of
//                   the folder it is given (every file and folder written was
//                   flushed by its own data flush, and no volume-wide flush
//                   reaches the device).
void useFlushes(FsCalls& fs, const Flushes& f);

// One file or folder on its own, flushed through (its data flush, then the
// full flush), with the real calls. False on failure, which is final.
bool flushThrough(int fd);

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

// One folder of each volume that a batch touched: a phase ends with the full
// flush of each.
struct PhaseVolumes {
  std::vector<std::string> folders;
  std::vector<unsigned long long> devices;
};

// Adds the volume that holds `folder`, once. A volume that flushes file by
// file is said once through `say` ("<folder> is on a <type> volume: flushing
// file by file"); `say` may be empty.
void addVolume(PhaseVolumes& v, const std::string& folder, const FsCalls& fs,
               const std::function<void(const std::string&)>& say);

// The end of a phase: the full flush of every volume of `v`. False when any failed.
bool endPhase(const PhaseVolumes& v, const FsCalls& fs);

// Remove `path` (absent is fine) through the seam; false on another error.
bool removeFile(const std::string& path, const FsCalls& fs);

}  // namespace orvl::durable
