#include "scenery/restore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <unordered_set>

#include "scenery/pack_order.h"
#include "scenery/suppress_file.h"
#include "host/file_status.h"
#include "host/text.h"

namespace orvl {

namespace {

using durable::FsCalls;

// What the restore does with one file. The states it meets are those of
// scenery/suppress_file.h, plus those that a power cut on a volume that lies
// about its flushes, or an interrupted restore, can leave. Each comes back to
// "untouched"; the table, in the order decide() tests it:
//   state on disk                                          act
//   no backup, no apt.dat                                  Drop (the pack is gone)
//   no backup, F described by a real mark or its rows      Fail (no backup)
//   no backup otherwise                                    Drop (records only)
//   backup is F's own inode                                DropBackupName
//   backup described by the mark or rows, F not            DropBackupName (a restore
//                                                          stopped after its exchange)
//   backup holds nothing, F something, no proof of a cut   DropBackupName
//   F holds nothing (empty or NUL bytes), backup holds     Restore (a lost write:
//   something, a mark or rows                              "... was left empty ...")
//   no mark or rows, F the backup's very bytes             DropBackupName
//   F described by the mark or rows                        Restore
//   a mark or rows not describing F, F the backup's bytes  DropBackupName
//   a mark or rows not describing F                        Fail (changed since the cut)
//   no mark or rows, F holds something                     Fail (may not be ours)
//   otherwise (F missing or empty)                         Restore
//   Restore         the backup is put in place by an atomic exchange with F,
//                   and what came out must be the F that was judged ours (else
//                   it is exchanged back); then its mark and rows go.
//   DropBackupName  F is the original (the backup's own inode, its very bytes,
//                   or put back by a restore that stopped): the extra name goes.
//   Drop            no backup: the original is in place (a restore stopped
//                   after its rename) or the pack is gone; only records go.
//   Fail            F is not ours (replaced since the cut) or is cut with its
//                   backup lost: nothing is touched.
// The pass (prepareFile) reads the same states: it goes on from a backup
// only when a mark or rows describe F, takes a fresh one when F is untouched,
// and leaves F alone (or fails the pass, which runs this restore) otherwise.
enum class Act { Fail, Drop, DropBackupName, Restore };

struct Plan {
  std::string file;
  Act act = Act::Fail;
  std::string message;
  ftgdb::FileId expect;  // F as judged (absent for a missing apt.dat)
  bool ok = false;       // after the work: done
  std::string freed;     // a second name of the cut file, removed at the very end
};

// The status of `path` (lstat when `own`, else stat): true when it was read or
// the path does not exist (`present` tells which); false on any other error.
bool probe(const std::string& path, bool own, bool& present, struct stat& st) {
  present = (own ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) == 0;
  return present || errno == ENOENT || errno == ENOTDIR;
}

Plan decide(const std::string& p, const std::unordered_map<std::string, ftg::CutMark>& rows) {
  Plan plan;
  plan.file = p;
  const std::string backup = p + ".orvane-orig";
  // Every query is checked: a status or mark that cannot be read fails the
  // file; it is never taken for "absent".
  struct stat lst, bst, st, mst;
  bool hasName = false, hasBackup = false, hasFile = false, hasMark = false;
  ftg::CutMark fileMark;
  std::string err;
  if (!probe(p, true, hasName, lst) || !probe(backup, true, hasBackup, bst) ||
      !probe(p, false, hasFile, st) || !probe(p + ".orvane-cut", true, hasMark, mst) ||
      !ftg::readCutMarkChecked(p, fileMark, err)) {
    plan.message = err.empty() ? "could not query " + p + " or its records (" + std::strerror(errno) + ")" : err;
    return plan;
  }
  if (hasName) plan.expect = ftgdb::idOf(lst);
  const auto found = rows.find(p);
  const ftg::CutMark row = found != rows.end() ? found->second : ftg::CutMark();
  auto fits = [&](const ftg::CutMark& m) { return hasFile && ftg::markFits(m, st, hasMark ? &mst : nullptr); };

  if (!hasBackup) {
    if (!hasName) {
      plan.act = Act::Drop;
      plan.message = "the pack is gone (uninstalled?) - dropped its record";
      return plan;
    }
    // Cut and described by a real mark or by its rows, with the backup gone:
    // nothing can bring the original back.
    if ((fileMark.valid && fileMark.size >= 0 && fits(fileMark)) || (row.valid && fits(row))) {
      plan.message = "no backup found (" + backup + ")";
      return plan;
    }
    // Otherwise the backup was already moved back and only records are left
    // (a restore that was interrupted), or a pass stopped before its swap.
    plan.act = Act::Drop;
    plan.message = "the original is already in place - dropped the leftover record";
    return plan;
  }
  if (hasName && lst.st_dev == bst.st_dev && lst.st_ino == bst.st_ino) {
    plan.act = Act::DropBackupName;
    plan.message = "the backup was the file itself (an interrupted pass) - dropped the extra name";
    return plan;
  }

  const ftg::CutMark mark = fileMark.valid ? fileMark : row;
  const bool provenCut = (fileMark.valid && fileMark.size >= 0 && fits(fileMark)) || (row.valid && fits(row));
  // The cut file stands at the backup's name and F is something else: a
  // restore stopped right after its exchange put the original back.
  const bool backupIsCut =
      S_ISREG(bst.st_mode) && ((fileMark.valid && fileMark.size >= 0 && ftg::markFits(fileMark, bst, nullptr)) ||
                               (row.valid && ftg::markFits(row, bst, nullptr)));
  if (hasFile && backupIsCut && !provenCut) {
    plan.act = Act::DropBackupName;
    plan.message = "the original is already in place - dropped the cut file an interrupted restore left";
    return plan;
  }
  // An empty backup beside a non-empty F: the original of a cut F that a real
  // mark or its row describes (an empty apt.dat is restored like any other),
  // or else a copied backup whose bytes never reached the disk (a power cut
  // before the phase's full flush), beside an F that was never touched.
  if (hasFile && st.st_size > 0 && S_ISREG(bst.st_mode) && !provenCut &&
      (bst.st_size == 0 || ftg::holdsNothing(backup)) && !ftg::holdsNothing(p)) {
    plan.act = Act::DropBackupName;
    plan.message = "the backup was never completed - dropped it; the original is in place";
    return plan;
  }
  // F holds nothing beside a backup that holds the original and a record of
  // the cut: a write that a volume lost (its flush never reached the
  // device). Neither X-Plane nor an installer leaves that.
  if (hasFile && S_ISREG(st.st_mode) && !provenCut && (mark.valid || row.valid) && S_ISREG(bst.st_mode) &&
      bst.st_size > 0 && ftg::holdsNothing(p) && !ftg::holdsNothing(backup)) {
    plan.act = Act::Restore;
    plan.message = p + " was left empty by an interrupted write - original restored";
    return plan;
  }
  // No record of a cut at all, and a backup holding F's very bytes: a pass
  // stopped right after copying it.
  if (!mark.valid && hasFile && ftg::sameBytes(p, backup)) {
    plan.act = Act::DropBackupName;
    plan.message = "the original is already in place - dropped the extra copy";
    return plan;
  }
  if (hasFile && st.st_size > 0) {
    bool ours = fits(mark);
    // A provisional mark with rows: the pass got as far as recording, so F is
    // ours exactly when it is the recorded rewrite. A real mark and rows that
    // differ: a pass over a reused backup stopped before its seal, and F is
    // ours as the older rewrite (its mark) or the newer one (its rows).
    if (mark.valid && mark.size < 0 && row.valid)
      ours = fits(row);
    else if (!ours && fileMark.valid && row.valid)
      ours = fits(row);
    // A mark that does not describe F, beside a backup holding F's very bytes:
    // a pass stopped before its swap (its mark describes the rewrite that
    // never came), or the original put back by hand. F is the original.
    if (mark.valid && !ours && ftg::sameBytes(p, backup)) {
      plan.act = Act::DropBackupName;
      plan.message = "the original is already in place - dropped the extra copy";
      return plan;
    }
    if (mark.valid && !ours) {
      plan.message = "the scenery changed since Orvane cut it (updated or verified?) - our copy is kept at " + backup +
                     "; restore it by hand if that is what you want";
      return plan;
    }
    if (!mark.valid) {
      plan.message = "a backup with no record of the cut - the apt.dat beside it may not be ours; "
                     "restore it by hand if it is (" + backup + ")";
      return plan;
    }
  }
  plan.act = Act::Restore;
  plan.message = "restored original apt.dat";
  return plan;
}

// Leftovers of an interrupted pass or record write beside `p`.
bool removeLeftovers(const std::string& p, const FsCalls& fs) {
  bool any = false;
  for (const char* tail : {".orvane-tmp", ".orvane-cut.orvane-part", ".orvane-orig.orvane-part"}) {
    const std::string path = p + tail;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    fs.unlink(path);
    any = true;
  }
  return any;
}

// Phase "swap" of one file: the backup back in place, or its extra name gone.
void act(Plan& plan, const FsCalls& fs, durable::PhaseVolumes& volumes, const LogFn& log) {
  const std::string& p = plan.file;
  const std::string backup = p + ".orvane-orig";
  const std::string changed = p + " changed while Orvane was working on it - left as it is";
  bool touched = removeLeftovers(p, fs);
  if (plan.act == Act::Restore) {
    // The cut file keeps a second name until the restore is durable, so the
    // swap frees nothing: freeing (and the discards some volumes make of it)
    // waits until the end, out of the flushes. A cut leaves that name to the
    // next restore, which removes it as a leftover.
    const std::string keep = p + ".orvane-tmp";
    auto dropKeep = [&] {
      if (!plan.freed.empty()) fs.unlink(plan.freed);
      plan.freed.clear();
    };
    if (plan.expect.present && fs.link(p, keep) == 0) {
      plan.freed = keep;
      if (ftgdb::lstatId(keep) != plan.expect) {
        dropKeep();
        plan.message = changed;
        return;
      }
    }
    // Only a file (or the link a linked apt.dat was) can take F's place; the
    // exchange would swap a folder in as readily.
    struct stat bst;
    if (::lstat(backup.c_str(), &bst) != 0 || !(S_ISREG(bst.st_mode) || S_ISLNK(bst.st_mode))) {
      dropKeep();
      plan.message = "restore copy failed";
      return;
    }
    if (fs.beforeSwap) fs.beforeSwap(p);
    // The backup holds the original's exact bytes (its own inode, a clone or a
    // flushed copy) and takes F's place in one step: at every moment either
    // the cut file with its backup, or the original, stands at P.
    const int rc = plan.expect.present ? fs.exchange(backup, p) : platform::kNotSupported;
    if (rc == 0) {
      // What came out must be the F judged ours: a file an installer put
      // there meanwhile goes back to its place, untouched.
      if (ftgdb::lstatId(backup) != plan.expect) {
        if (fs.exchange(backup, p) != 0) {
          plan.message = "could not put " + p + " back after it changed while Orvane was working on it - it is at " +
                         backup;
          return;
        }
        dropKeep();
        plan.message = changed;
        return;
      }
      if (fs.unlink(backup) != 0) {  // the cut file's other name
        plan.message = "could not remove " + backup;
        return;
      }
    } else if (rc == platform::kNotSupported) {
      // No atomic exchange here (some FUSE volumes, a missing F): the check
      // and the rename are two steps, and a file put at P between the two is
      // replaced. The window is the time of one lstat.
      if (ftgdb::lstatId(p) != plan.expect) {
        dropKeep();
        plan.message = changed;
        return;
      }
      if (fs.rename(backup, p) != 0) {
        dropKeep();
        plan.message = "restore copy failed";
        return;
      }
    } else {
      dropKeep();
      plan.message = "restore copy failed";
      return;
    }
    touched = true;
  } else if (plan.act == Act::DropBackupName) {
    if (!durable::removeFile(backup, fs)) {
      plan.message = "could not remove " + backup;
      return;
    }
    touched = true;
  } else if (plan.act != Act::Drop) {
    return;
  }
  if (touched && !durable::flushFolderOf(p, fs)) {
    plan.message = "could not flush the folder of " + p + " to the disk";
    return;
  }
  durable::addVolume(volumes, durable::folderOf(p), fs, log);
  plan.ok = true;
}

// The restore of `list` as a batch:
//   decide  every file (nothing written);
//   swap    every backup back or extra name gone, leftovers removed; one full flush;
//   records the marks of the files done removed, orv_taken.json removed when
//           nothing of ours stays dark, the manifest written once without their
//           rows; one full flush. Only then are the files reported restored.
// An interruption leaves records that the next restore recognises as leftovers.
std::vector<Plan> restoreBatch(const std::vector<std::string>& list, nlohmann::json& manifest,
                               const std::string& pluginDir, const FsCalls& fs, const ProgressFn& progress,
                               bool dropTaken, const LogFn& log, std::vector<std::string>* problems = nullptr) {
  std::vector<Plan> plans;
  Progress prog;
  prog.filesTotal = static_cast<int64_t>(list.size());
  std::vector<int64_t> sizes;
  const auto rows = ftg::rowMarks(manifest);
  for (const auto& p : list) {
    plans.push_back(decide(p, rows));
    struct stat st;
    sizes.push_back(::stat((p + ".orvane-orig").c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0);
    prog.bytesTotal += sizes.back();
  }
  ProgressSender send{progress};
  send(prog);

  durable::PhaseVolumes volumes;
  durable::addVolume(volumes, pluginDir, fs, log);
  for (size_t i = 0; i < plans.size(); ++i) {
    act(plans[i], fs, volumes, log);
    prog.filesDone = static_cast<int64_t>(i) + 1;
    prog.bytesDone += sizes[i];
    if (i + 1 < plans.size()) send(prog);
  }
  if (!plans.empty() && !durable::endPhase(volumes, fs)) {
    for (Plan& p : plans)
      if (p.ok) {
        p.ok = false;
        p.message = "could not flush the restored files to the disk";
      }
  }

  // Phase "records": marks, then orv_taken.json, then the manifest, which
  // commits; a cut before it leaves rows that no longer match, which the next
  // restore drops.
  for (Plan& p : plans) {
    if (!p.ok) continue;
    struct stat st;
    const std::string mark = p.file + ".orvane-cut";
    if (::lstat(mark.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) continue;
    if (!durable::removeFile(mark, fs) || !durable::flushFolderOf(p.file, fs)) {
      p.ok = false;
      p.message = "the original is back, but its cut mark could not be removed (" + mark + ")";
    }
  }
  if (dropTaken && (!list.empty() || manifest.empty())) {
    bool failedStillCut = false;
    for (const Plan& p : plans)
      if (!p.ok && ftg::markSays(ftg::readCutMark(p.file), p.file)) failedStillCut = true;
    // The plugin's list of taken runs goes once nothing of ours is left dark
    // (also when no row and no backup is left at all: a list left by a
    // restore that could not remove it). A removal that fails fails the restore.
    const std::string taken = pluginDir + "/orv_taken.json";
    struct stat st;
    if (!failedStillCut) {
      const bool present = ::lstat(taken.c_str(), &st) == 0;
      if ((!present && errno != ENOENT && errno != ENOTDIR) ||
          (present && (!durable::removeFile(taken, fs) || !durable::flushFolderOf(taken, fs))))
        problems->push_back("could not remove " + taken);
    }
  }
  std::unordered_set<std::string> done;
  for (const Plan& p : plans)
    if (p.ok) done.insert(p.file);
  const int dropped = ftg::dropRowsOf(manifest, done);
  std::string why;
  if (dropped > 0 && !ftg::saveManifestWith(pluginDir, manifest, fs, false, &why)) {
    for (Plan& p : plans)
      if (p.ok) {
        p.ok = false;
        p.message = "the original is back, but its record could not be updated (" + why + ")";
      }
  }
  if (!plans.empty() && !durable::endPhase(volumes, fs)) {
    for (Plan& p : plans)
      if (p.ok) {
        p.ok = false;
        p.message = "could not flush the records to the disk";
      }
  }
  // The cut files go last; nothing waits for their freeing.
  for (const Plan& p : plans)
    if (!p.freed.empty() && !durable::removeFile(p.freed, fs) && problems)
      problems->push_back("could not remove " + p.freed + " (the cut file; the next restore removes it)");
  send(prog);
  return plans;
}

// The key of an apt.dat by its folder's identity, so that one file named by
// two paths (a doubled "/", a linked pack folder) is restored once.
std::string identityKey(const std::string& p) {
  struct stat st;
  const std::string folder = durable::folderOf(p);
  if (::stat(folder.c_str(), &st) != 0) return p;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + p.substr(folder.size());
}

}  // namespace

}  // namespace orvl

namespace ftg {

OpResult restoreFile(const std::string& aptDat, const std::string& pluginDir) {
  OpResult r;
  nlohmann::json manifest;
  std::string err;
  if (!loadManifestChecked(pluginDir, manifest, err)) {
    r.message = err;
    return r;
  }
  const auto plans =
      orvl::restoreBatch({aptDat}, manifest, pluginDir, orvl::durable::realFs(), orvl::ProgressFn(), false,
                         orvl::LogFn());
  r.ok = plans[0].ok;
  r.message = plans[0].message;
  return r;
}

}  // namespace ftg

namespace orvl {

void sweepOrphanBackups(const std::string& root, std::vector<std::string>& list, const LogFn& log) {
  if (root.empty()) return;
  std::unordered_set<std::string> inList(list.begin(), list.end());
  for (const auto& p : ftgdb::aptDatFilesInOrder(root)) {
    if (inList.count(p) > 0) continue;
    const ftgdb::FileId backup = ftgdb::lstatId(p + ".orvane-orig");
    if (!backup.present) {
      // Temporaries of a pass or record write that was interrupted go with the
      // restore, and so does a mark left without its backup and rows.
      if (fileExists(p + ".orvane-tmp") || fileExists(p + ".orvane-cut.orvane-part") ||
          fileExists(p + ".orvane-orig.orvane-part")) {
        say(log, "   orphan    " + p + " - temporary files of an interrupted pass; removing them");
        { list.push_back(p); inList.insert(p); }
      } else if (fileExists(p + ".orvane-cut")) {
        say(log, "   orphan    " + p + " - a cut mark with no backup; checking it");
        { list.push_back(p); inList.insert(p); }
      }
      continue;
    }
    const ftgdb::FileId file = ftgdb::lstatId(p);
    ftg::CutMark mark = ftg::readCutMark(p);
    if (file.dev == backup.dev && file.ino == backup.ino) {
      say(log, "   orphan    " + p + " - the backup is the file itself (an interrupted pass); dropping the extra name");
      { list.push_back(p); inList.insert(p); }
    } else if (mark.valid && ftg::markSays(mark, p)) {
      say(log, "   orphan    " + p + " - a backup with no manifest row; putting it back");
      { list.push_back(p); inList.insert(p); }
    } else if ((!mark.valid && backup.size == 0) ||
               (ftg::holdsNothing(p + ".orvane-orig") && !ftg::holdsNothing(p)) ||
               ftg::sameBytes(p, p + ".orvane-orig")) {
      // Also a mark that describes a rewrite never swapped in, or a copy
      // whose bytes a power cut lost.
      say(log, "   orphan    " + p + " - a backup of an interrupted pass that holds nothing of its own; dropping it");
      { list.push_back(p); inList.insert(p); }
    } else if (!mark.valid) {
      say(log, "   unknown   " + p + " - a backup with no cut mark; restore it by hand if it is ours");
    } else {
      say(log, "   left      " + p + " - changed since we cut it; our copy stays at .orvane-orig");
    }
  }
  for (const auto& p : ftgdb::aptDatBackupsInOrder(root)) {
    if (inList.count(p) > 0) continue;
    say(log, "   MISSING   " + p + " - no apt.dat, only our backup; putting it back");
    { list.push_back(p); inList.insert(p); }
  }
}

int32_t restoreAll(const std::string& pluginDir, const LogFn& log, const std::string& root, int32_t* failures,
                   const ProgressFn& progress) {
  return restoreAllWith(pluginDir, log, root, failures, progress, durable::realFs());
}

int32_t restoreAllWith(const std::string& pluginDir, const LogFn& log, const std::string& root, int32_t* failures,
                       const ProgressFn& progress, const durable::FsCalls& fs) {
  std::vector<std::string> list;
  nlohmann::json manifest;
  std::string err;
  if (!ftg::loadManifestChecked(pluginDir, manifest, err)) {
    say(log, "!! " + err + " - nothing was restored");
    if (failures) *failures = 1;
    return 0;
  }
  std::unordered_set<std::string> named;
  for (const auto& row : manifest) {
    std::string file = ftg::rowText(row, "file");
    if (!file.empty() && named.insert(file).second) list.push_back(file);
  }
  sweepOrphanBackups(root, list, log);
  // Part files of a record write that was cut short.
  for (const char* name : {"/ftg_manifest.json.orvane-part", "/orv_taken.json.orvane-part"}) {
    struct stat st;
    if (::lstat((pluginDir + name).c_str(), &st) == 0) durable::removeFile(pluginDir + name, fs);
  }
  // One file named by two paths is restored once (by its first name); the
  // other name's rows go with it.
  std::vector<std::string> unique, twins;
  std::set<std::string> keys;
  for (const auto& p : list) (keys.insert(identityKey(p)).second ? unique : twins).push_back(p);

  std::vector<std::string> problems;
  const std::vector<Plan> plans = restoreBatch(unique, manifest, pluginDir, fs, progress, true, log, &problems);
  int32_t failed = 0;
  for (const auto& p : problems) {
    say(log, "!! " + p);
    ++failed;
  }
  for (const Plan& p : plans) {
    say(log, (p.ok ? "   restored  " : "   FAILED    ") + p.file + "  - " + p.message);
    if (!p.ok) ++failed;
  }
  if (!twins.empty()) {
    for (const auto& t : twins) say(log, "   restored  " + t + "  - the same file as one above");
    const int dropped = ftg::dropRowsOf(manifest, std::unordered_set<std::string>(twins.begin(), twins.end()));
    std::string why;
    if (dropped > 0 && !ftg::saveManifestWith(pluginDir, manifest, fs, true, &why)) {
      say(log, "!! could not update the manifest: " + why);
      ++failed;
    }
  }
  if (failures) *failures = failed;
  return static_cast<int32_t>(plans.size() + twins.size());
}

std::vector<std::string> staleBackups(const std::string& root, const std::string& pluginDir) {
  std::vector<std::string> out;
  if (!root.empty())
    for (const auto& p : ftgdb::aptDatFilesInOrder(root))
      if (!listed(out, p) && ftg::staleBackup(p)) out.push_back(p);
  // Each file of the manifest once (it has a row per airport), in its order.
  const nlohmann::json manifest = ftg::loadManifest(pluginDir);
  const auto rows = ftg::rowMarks(manifest);
  std::unordered_set<std::string> seen(out.begin(), out.end());
  for (const auto& row : manifest) {
    const std::string f = ftg::rowText(row, "file");
    if (f.empty() || !seen.insert(f).second) continue;
    if (!fileExists(f + ".orvane-orig") || !fileExists(f)) continue;
    ftg::CutMark mark = ftg::readCutMark(f);
    if (!mark.valid) {
      const auto r = rows.find(f);
      if (r != rows.end()) mark = r->second;
    }
    if (mark.valid && !ftg::markSays(mark, f)) out.push_back(f);
  }
  return out;
}

int32_t forgetStaleBackups(const std::string& root, const std::string& pluginDir, const LogFn& log) {
  std::vector<std::string> stale = staleBackups(root, pluginDir);
  for (const auto& p : stale) {
    ftg::forgetFile(p, pluginDir);
    say(log, "   forgot    " + p + ".orvane-orig - the pack was updated since we cut it");
  }
  return static_cast<int32_t>(stale.size());
}

Suppression suppressionState(const std::string& pluginDir) {
  Suppression s;
  std::set<std::string> files;
  for (const auto& row : ftg::loadManifest(pluginDir)) {
    if (!row.is_object()) continue;  // not a row at all
    ++s.airports;
    files.insert(ftg::rowText(row, "file"));
    if (s.sig.empty()) s.sig = ftg::rowText(row, "sig");
    if (s.owner.empty()) s.owner = ftg::rowText(row, "owner", "plugin");
  }
  s.files = static_cast<int>(files.size());
  s.suppressed = s.airports > 0;
  return s;
}

}  // namespace orvl
