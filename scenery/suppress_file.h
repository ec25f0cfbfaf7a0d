// The per-file state machine of the pass: one apt.dat F is prepared (backup,
// rewrite beside it, its mark), swapped in, and sealed (a reused backup's
// real mark). The pass (scenery/pass.cpp) runs each step over a whole batch of files
// and ends every phase with one full flush; suppressAll runs them for one file.
//
// States of F on disk, each of which the restore (scenery/restore.cpp) undoes:
//   untouched    F only.
//   backed up    F, F.orvane-orig (a hard link to F's own inode, else a clone,
//                else a copy; for the link, backup and F are ONE inode: the
//                restore drops the extra name), no mark yet.
//   rewriting    as above plus F.orvane-tmp (never read; the restore removes it).
//   marked       as above plus F.orvane-cut, the real mark: the size and mtime
//                of the rewrite, which is not in place yet (F is still the
//                backup's inode or holds its very bytes).
//   recorded     as above; the manifest rows name F with the same size and
//                mtime (durable, with everything above, before any swap).
//   cut          the rewrite stands at F (checked to replace the very file that
//                was read), backup and mark beside it.
// A backup reused from an earlier cut stands beside a cut F whose mark says
// so (or beside no mark at all). Its pass leaves that mark as it is through
// the swap, while the new rows describe the rewrite: F is ours as either. Only
// after the swap does the seal write the real mark.
// The restore puts the backup back when F is the one the records describe, drops
// the extra name when F is the backup's own inode or holds its very bytes, and
// otherwise leaves F alone.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "host/durable.h"
#include "aptdat/airport_scope.h"
#include "scenery/files.h"
#include "scenery/rewrite.h"

namespace ftgdb {

using Scopes = std::map<std::string, AirportScope>;
using TakenMap = std::map<std::string, std::vector<TakenRun>>;
// The scope of an airport still to claim in this file; null for any other.
using ScopeFn = std::function<const AirportScope*(const std::string& icao)>;
// The manifest's rows as marks, by file (ftg::rowMarks).
using RowMarks = std::unordered_map<std::string, ftg::CutMark>;

// What identifies the file at a name: device, inode, size, modification time.
struct FileId {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const FileId& o) const {
    return present == o.present && (!present || (dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs));
  }
  bool operator!=(const FileId& o) const { return !(*this == o); }
};
FileId idOf(const struct stat& st);
FileId lstatId(const std::string& path);  // the name itself (a symbolic link is not followed)

// How the backup of a prepared file was taken.
enum class BackupKind { None, Reused, Link, Clone, Copy };

// One file of a batch after the prepare step.
struct Prepared {
  std::string file;
  bool skipped = false;         // not a regular file, or a path the manifest cannot hold
  bool notAptDat = false;       // skipped too: a line longer than ftg::kMaxRowBytes
  bool changed = false;         // F.orvane-tmp holds a rewrite to swap in
  BackupKind backup = BackupKind::None;
  FileId seen;                  // the name F as it was when the file was opened
  FileId seenTarget;            // the file read (F's target when F is a link)
  int64_t newSize = 0, newMtime = 0;  // of the rewrite
  int32_t cuts = 0;
  std::vector<std::string> claimed;
  bool sealed = false;          // the real mark was written in the prepare step
  bool swapped = false;
};

// Prepare F: secure its backup, stream the rewrite into F.orvane-tmp (handed
// to the device), write its mark, report what F claims. Nothing replaces F.
// `rows` are the marks of the pass's manifest (read once). When F does not change, its
// backup and mark are taken back. `ok` false with the Part's messages on
// failure (then F is untouched, and the restore recognises what stands beside it).
ftg::OpResult prepareFile(const std::string& file, const ScopeFn& scopeOf, bool anyLeft, const ftg::SuppressScope& base,
                          TakenMap* taken, const RowMarks& rows, const orvl::durable::FsCalls& fs,
                          Prepared& out);

// Swap the rewrite in: only when F still is the file that was read (atomic
// exchange and a check of what came out, else a check right before a rename).
// False with a message (F left as it is, the rewrite removed) otherwise.
bool swapIn(Prepared& p, const orvl::durable::FsCalls& fs, std::string& err);

// Write F's real mark where the prepare step could not (a reused backup);
// durable in the phase's full flush.
bool sealFile(const Prepared& p, const orvl::durable::FsCalls& fs, std::string& err);

// Take back a prepared file that was not swapped in: the rewrite goes, and the
// backup and mark this pass made (or the prior mark is put back).
void undoPrepared(const Prepared& p, const orvl::durable::FsCalls& fs);

// Suppresses one file. `scopes`: the airports still to claim; `base`: the
// tolerances (its lists absent); `claimed` gets every identifier of a block
// found in `scopes`, in block order; `taken` (optional) gets the runs of each
// claimed airport that had any (the last such block wins). On success `count`
// holds the cuts and `changed` whether F was rewritten. One file on its own:
// prepare, full flush, swap, full flush, seal, through the file calls `fs`.
ftg::OpResult suppressAll(const std::string& file, const Scopes& scopes, const ftg::SuppressScope& base,
                          std::vector<std::string>& claimed, TakenMap* taken, const std::string& pluginDir,
                          const orvl::durable::FsCalls& fs = orvl::durable::realFs());

}  // namespace ftgdb
