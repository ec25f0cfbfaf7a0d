#include "scenery/suppress_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "aptdat/codes.h"
#include "aptdat/coverage_index.h"
#include "host/platform.h"

namespace ftgdb {

FileId idOf(const struct stat& st) {
  FileId id;
  id.present = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = static_cast<int64_t>(st.st_size);
#ifdef __APPLE__
  id.mtimeNs = static_cast<int64_t>(st.st_mtimespec.tv_sec) * 1000000000LL + st.st_mtimespec.tv_nsec;
#else
  id.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
#endif
  return id;
}

FileId lstatId(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return FileId();
  return idOf(st);
}

namespace {

using orvl::durable::FsCalls;

// The first manifest row of `file` as a mark (valid when its size > 0).
ftg::CutMark rowMark(const RowMarks& rows, const std::string& file) {
  const auto it = rows.find(file);
  return it == rows.end() ? ftg::CutMark() : it->second;
}

// A symbolic link's backup on a volume without hard links: a new link with the
// same target, put in place in one step.
bool copyLink(const std::string& file, const std::string& backup, const FsCalls& fs) {
  std::string target(4096, '\0');
  ssize_t n = ::readlink(file.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return false;
  target.resize(static_cast<size_t>(n));
  const std::string part = backup + ".orvane-part";
  fs.unlink(part);
  if (::symlink(target.c_str(), part.c_str()) != 0) return false;
  if (fs.rename(part, backup) != 0) {
    fs.unlink(part);
    return false;
  }
  return true;
}

// Hands a clone's own metadata to the device.
bool flushFile(const std::string& path, const FsCalls& fs) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool ok = fs.dataFlush(fd);
  if (::close(fd) != 0) ok = false;
  return ok;
}

// Backup taken as a hard link (the original's own inode), else a clone, else a copy.
BackupKind takeBackup(const std::string& file, const std::string& backup, bool isLink, const FsCalls& fs) {
  if (fs.link(file, backup) == 0) return BackupKind::Link;
  if (!isLink && fs.clone(file, backup) == 0) {
    if (flushFile(backup, fs)) return BackupKind::Clone;
    fs.unlink(backup);
    return BackupKind::None;
  }
  if (isLink) return copyLink(file, backup, fs) ? BackupKind::Copy : BackupKind::None;
  return ftg::copyFileWith(file, backup, fs) ? BackupKind::Copy : BackupKind::None;
}

void takeBackMark(const Prepared& p, const FsCalls& fs) {
  const std::string markFile = p.file + ".orvane-cut";
  if (p.backup == BackupKind::Reused) return;  // its older mark was never touched
  // The mark goes first: a backup without a mark is recognised (the same inode
  // as F, or reused by the next pass), a mark without its backup is not.
  if (p.sealed) fs.unlink(markFile);
  fs.unlink(p.file + ".orvane-orig");
  orvl::durable::flushFolderOf(p.file, fs);
}

}  // namespace

ftg::OpResult prepareFile(const std::string& file, const ScopeFn& scopeOf, bool anyLeft,
                          const ftg::SuppressScope& base, TakenMap* taken, const RowMarks& rows,
                          const FsCalls& fs, Prepared& out) {
  ftg::OpResult r;
  out = Prepared();
  out.file = file;
  if (!anyLeft) {
    r.ok = true;
    r.message = "nothing left to claim";
    return r;
  }
  if (!ftg::jsonCanHold(file)) {
    out.skipped = true;
    r.ok = true;
    r.message = "its path is not UTF-8, which the manifest cannot hold - left alone";
    return r;
  }
  const std::string backup = file + ".orvane-orig";
  const std::string markFile = file + ".orvane-cut";
  const std::string tmp = file + ".orvane-tmp";

  struct stat lst, st;
  if (::lstat(file.c_str(), &lst) != 0 || ::stat(file.c_str(), &st) != 0) {
    r.message = "could not query " + file + " (" + std::strerror(errno) + ")";
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    // A FIFO, socket or folder is never opened: reading a FIFO would wait forever.
    out.skipped = true;
    r.ok = true;
    r.message = "not a regular file - left alone";
    return r;
  }

  ftg::CutMark mark;
  std::string err;
  if (!ftg::readCutMarkChecked(file, mark, err)) {
    r.message = err;
    return r;
  }
  if (!mark.valid) mark = rowMark(rows, file);
  struct stat bst;
  const bool priorBackup = ::lstat(backup.c_str(), &bst) == 0;
  if (!priorBackup && errno != ENOENT) {
    r.message = "could not query " + backup + " (" + std::strerror(errno) + ")";
    return r;
  }

  bool take = false;
  if (priorBackup && mark.valid) {
    // F is ours when its mark or its rows describe it (a pass over a reused
    // backup that stopped before its seal leaves the two apart).
    const ftg::CutMark row = rowMark(rows, file);
    if (!ftg::markSays(mark, file) && !(row.valid && ftg::markSays(row, file))) {
      r.message = ftg::staleBackupMsg(file);
      return r;
    }
  } else if (!priorBackup && mark.valid) {
    if (ftg::markSays(mark, file)) {
      r.message = "Orvane already cut " + file + " and its backup (" + backup +
                  ") is gone - restore the scenery (or reinstall the pack) before suppressing again";
      return r;
    }
    if (!orvl::durable::removeFile(markFile, fs)) {  // the mark of an older file
      r.message = "could not remove the old cut mark of " + file;
      return r;
    }
    take = true;
  } else if (!priorBackup) {
    take = true;
  } else if (!mark.valid) {
    // A backup with neither a mark nor rows: ours only when it is F's own
    // inode or holds F's very bytes (a pass stopped right after taking it),
    // and then it is taken afresh. Anything else may not be ours.
    const bool sameInode = bst.st_dev == lst.st_dev && bst.st_ino == lst.st_ino;
    if (!sameInode && !ftg::sameBytes(file, backup)) {
      out.skipped = true;
      r.ok = true;
      r.message = "a backup with no record of the cut stands beside it (" + backup +
                  ") - left alone; restore it by hand if it is ours";
      return r;
    }
    if (!orvl::durable::removeFile(backup, fs) || !orvl::durable::flushFolderOf(file, fs)) {
      r.message = "could not remove " + backup;
      return r;
    }
    take = true;
  }

  // The file is opened before anything is made: what is read is what the
  // swap later checks it replaces. O_NONBLOCK: a FIFO put there since never blocks.
  int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) {
    r.message = "could not open " + file + " (" + std::strerror(errno) + ")";
    return r;
  }
  struct stat fst;
  if (::fstat(in, &fst) != 0 || !S_ISREG(fst.st_mode)) {
    ::close(in);
    r.message = file + " changed while Orvane was working on it - left as it is";
    return r;
  }
  out.seen = idOf(lst);
  out.seenTarget = idOf(fst);
  if (out.seen != lstatId(file)) {
    ::close(in);
    r.message = file + " changed while Orvane was working on it - left as it is";
    return r;
  }

  if (!take) {
    out.backup = BackupKind::Reused;
  } else {
    // State "backed up".
    out.backup = takeBackup(file, backup, S_ISLNK(lst.st_mode), fs);
    if (out.backup == BackupKind::None) {
      ::close(in);
      r.message = "backup copy failed for " + file;
      return r;
    }
  }
  // A reused backup keeps the older mark, which describes F as it stands (the
  // older rewrite), until the seal: through the swap F is ours by that mark or
  // by the new rows. A fresh backup needs no mark yet: until the swap F is the
  // original itself.

  std::vector<std::string> local;
  int32_t cuts = 0;
  // An airport's blocks all lie in the file that claims it first: one index
  // per airport serves every block of it in the pass, as long as the indexes
  // kept stay within kIndexBudget (past it, those kept so far are dropped).
  constexpr size_t kIndexBudget = 16u << 20;
  std::unordered_map<std::string, ftg::CoverageIndex> indexes;
  size_t indexBytes = 0;
  TakenMap takenHere;  // joins `taken` once the whole file was read
  const ftg::BlockFn onBlock = [&](const std::string& icao, std::vector<std::string>& rows) {
    const AirportScope* found = scopeOf(icao);
    if (!found) return false;
    local.push_back(icao);
    const AirportScope& a = *found;
    ftg::SuppressScope s = base;
    s.leadOns = ftg::scopeRef(a.leadOns);
    s.bars = ftg::scopeRef(a.bars);
    s.ftgRuns = ftg::scopeRef(a.ftgRuns);
    if (!s.leadOns && !s.bars && !s.ftgRuns) return false;
    // A block without a linear feature has nothing to test.
    if (std::none_of(rows.begin(), rows.end(),
                     [](const std::string& row) { return ftg::rowCode(row) == ftg::rowcode::kLinearFeature; }))
      return false;
    auto known = indexes.find(icao);
    if (known == indexes.end()) {
      ftg::CoverageIndex built = ftg::buildCoverageIndex(s);
      const size_t bytes = ftg::indexBytes(built);
      if (indexBytes + bytes > kIndexBudget) {
        indexes.clear();
        indexBytes = 0;
      }
      indexBytes += bytes;
      known = indexes.emplace(icao, std::move(built)).first;
    }
    const ftg::CoverageIndex& index = known->second;
    // One walk: the runs the pass takes, then the rows split.
    std::vector<TakenRun> runs;
    int32_t splits = 0;
    const bool changed = takeAndSplit(rows, index, taken ? &runs : nullptr, splits);
    if (taken && !runs.empty()) takenHere[icao] = std::move(runs);
    cuts += splits;
    return changed;
  };
  const ftg::WantsFn wants = [&](const std::string& icao) { return scopeOf(icao) != nullptr; };

  // State "rewriting".
  bool changed = false;
  std::string why;
  const bool ok = ftg::rewriteToTemp(in, tmp, onBlock, changed, wants, fs, &why, &out.notAptDat);
  ::close(in);
  if (!ok && out.notAptDat) {
    // Left alone, back to "untouched"; it claims nothing.
    takeBackMark(out, fs);
    out.skipped = true;
    r.ok = true;
    r.message = why + " - left alone";
    return r;
  }
  if (!ok) {
    r.message = "rewrite failed for " + file + " - the original is at " + backup;
    return r;
  }
  out.claimed = local;
  if (taken)
    for (auto& a : takenHere) (*taken)[a.first] = std::move(a.second);
  const std::string n = std::to_string(local.size());
  if (!changed) {
    // Back to "untouched" (or to the older backup and its mark).
    takeBackMark(out, fs);
    r.ok = true;
    r.message = local.empty() ? "defines none of them" : "defines " + n + ", nothing lit to take";
    return r;
  }
  struct stat tst;
  if (::stat(tmp.c_str(), &tst) != 0) {
    fs.unlink(tmp);
    r.message = "rewrite failed for " + file + " - the original is at " + backup;
    return r;
  }
  out.newSize = static_cast<int64_t>(tst.st_size);
  out.newMtime = static_cast<int64_t>(tst.st_mtime);
  // State "marked" (fresh backup): the real mark, durable with the phase,
  // before anything can take F's place. Until the swap it describes a file
  // not yet in place; the restore then finds F to be the backup's own inode
  // or its very bytes.
  if (out.backup != BackupKind::Reused) {
    if (!ftg::writeMarkWith(file, out.newSize, out.newMtime, fs)) {
      fs.unlink(tmp);
      r.message = "rewrite failed for " + file + " - the original is at " + backup;
      return r;
    }
    out.sealed = true;
  }
  out.changed = true;
  out.cuts = cuts;
  r.ok = true;
  r.changed = true;
  r.count = cuts;
  r.message = n + " airport(s), " + std::to_string(cuts) + " cut(s)";
  return r;
}

bool swapIn(Prepared& p, const FsCalls& fs, std::string& err) {
  const std::string& file = p.file;
  const std::string tmp = file + ".orvane-tmp";
  const std::string changedMsg = file + " changed while Orvane was working on it - left as it is";
  if (fs.beforeSwap) fs.beforeSwap(file);
  const int rc = fs.exchange(tmp, file);
  if (rc == 0) {
    // What came out must be the file that was read; else it goes back.
    if (lstatId(tmp) != p.seen) {
      if (fs.exchange(tmp, file) != 0) {
        err = "could not put " + file + " back after it changed while Orvane was working on it - it is at " + tmp;
        return false;
      }
      fs.unlink(tmp);
      err = changedMsg;
      return false;
    }
    p.swapped = true;
    if (fs.unlink(tmp) != 0) {
      err = "could not remove " + tmp;
      return false;
    }
  } else if (rc == orvl::platform::kNotSupported) {
    if (lstatId(file) != p.seen) {
      fs.unlink(tmp);
      err = changedMsg;
      return false;
    }
    const int rrc = fs.rename(tmp, file);
    if (rrc != 0) {
      fs.unlink(tmp);
      err = "could not rename " + tmp + " into place (" + std::strerror(rrc > 0 ? rrc : EINVAL) + ")";
      return false;
    }
    p.swapped = true;
  } else {
    fs.unlink(tmp);
    err = "could not swap " + tmp + " into place (" + std::strerror(rc) + ")";
    return false;
  }
  if (!orvl::durable::flushFolderOf(file, fs)) {
    err = "could not flush the folder of " + file + " to the disk";
    return false;
  }
  return true;
}

bool sealFile(const Prepared& p, const FsCalls& fs, std::string& err) {
  if (p.sealed) return true;
  std::string why;
  if (ftg::writeMarkWith(p.file, p.newSize, p.newMtime, fs, &why)) return true;
  err = "could not write the cut mark of " + p.file + ": " + why;
  return false;
}

void undoPrepared(const Prepared& p, const FsCalls& fs) {
  if (!p.changed || p.swapped) return;
  fs.unlink(p.file + ".orvane-tmp");
  takeBackMark(p, fs);
}

ftg::OpResult suppressAll(const std::string& file, const Scopes& scopes, const ftg::SuppressScope& base,
                          std::vector<std::string>& claimed, TakenMap* taken, const std::string& pluginDir,
                          const FsCalls& fs) {
  const RowMarks rows = ftg::rowMarks(pluginDir.empty() ? nlohmann::json::array() : ftg::loadManifest(pluginDir));
  Prepared p;
  const ScopeFn scopeOf = [&scopes](const std::string& icao) -> const AirportScope* {
    auto it = scopes.find(icao);
    return it == scopes.end() ? nullptr : &it->second;
  };
  ftg::OpResult r = prepareFile(file, scopeOf, !scopes.empty(), base, taken, rows, fs, p);
  if (!r.ok || !p.changed) {
    if (r.ok) claimed.insert(claimed.end(), p.claimed.begin(), p.claimed.end());
    return r;
  }
  std::string err;
  const bool ok = orvl::durable::fullFlushAt(orvl::durable::folderOf(file), fs) && swapIn(p, fs, err) &&
                  orvl::durable::fullFlushAt(orvl::durable::folderOf(file), fs) && sealFile(p, fs, err);
  if (!ok) {
    undoPrepared(p, fs);
    r.ok = false;
    r.changed = false;
    r.message = err.empty() ? "rewrite failed for " + file + " - the original is at " + file + ".orvane-orig" : err;
    return r;
  }
  claimed.insert(claimed.end(), p.claimed.begin(), p.claimed.end());
  return r;
}

}  // namespace ftgdb
