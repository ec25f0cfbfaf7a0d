// Safe file primitives, cut marks and the manifest.
//
// Companion files of an apt.dat at path P: P + ".orvane-orig" (byte-for-byte
// backup), P + ".orvane-cut" (cut mark: "size mtime\n" of P as the pass left
// it; size -1 and time 0 is the provisional mark), P + ".orvane-tmp" (rewrite in
// progress). A copy to T is written as T + ".orvane-part" first. The manifest is
// folder + "/ftg_manifest.json", a JSON array of one object per airport taken.
//
// Nothing here throws; failures are reported by the results.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "host/durable.h"

namespace ftg {

// Outcome of one file operation (restore or suppression of one apt.dat).
struct OpResult {
  bool ok = false;
  std::string message;
  int32_t count = 0;     // suppression: cuts made
  bool changed = false;  // suppression: the file was rewritten
};

// Size and modification time of an apt.dat as the pass left it.
struct CutMark {
  int64_t size = 0;   // bytes; negative (-1) for the provisional mark
  int64_t mtime = 0;  // whole seconds since the epoch
  bool valid = false; // the mark was found and read completely
};


// Copy `source` over `target` through target + ".orvane-part": the target is
// either left as it was or replaced in one step by a complete, flushed copy.
// An empty source gives an empty copy. False on any failure (the part file is
// removed then).
bool copyFile(const std::string& source, const std::string& target);

// The same with the calls of `fs`; the copy is handed to the device with the
// data flush (its phase ends with a full flush), not flushed through.
bool copyFileWith(const std::string& source, const std::string& target, const orvl::durable::FsCalls& fs);

// Flush the file's data through to the storage device (one full flush; a
// failure is final and not retried).
bool syncFile(const std::string& path);

// Flush the folder that holds `path`, so that a rename into it is durable.
bool syncFolder(const std::string& path);

// Rename `source` onto `target` (atomic on one volume), then flush the folder
// that holds the target; false when either fails (the rename may have landed
// while its folder flush failed: it is then not known to be durable).
bool replaceFile(const std::string& source, const std::string& target);

// The two regular files hold the very same bytes (false when either cannot be read).
bool sameBytes(const std::string& a, const std::string& b);

// The regular file holds no data: no bytes, or NUL bytes only, which is what
// XFS and some FUSE volumes leave of a write that never reached the device.
// False when it cannot be read.
bool holdsNothing(const std::string& path);

// The text of a cut mark: size, one space, mtime, "\n".
std::string markText(int64_t size, int64_t mtime);

// Write P + ".orvane-cut" in one durable step (written beside, flushed,
// renamed, folder flushed). False when the mark could not be written.
bool writeMark(const std::string& aptDat, int64_t size, int64_t mtime);
bool writeMarkWith(const std::string& aptDat, int64_t size, int64_t mtime, const orvl::durable::FsCalls& fs,
                   std::string* err = nullptr);

// Read P + ".orvane-cut"; invalid unless both numbers were read.
CutMark readCutMark(const std::string& aptDat);

// P still is the file the mark describes: same size and whole-second mtime, or,
// for the provisional mark, modified at most 3600 s after the mark file was.
bool markSays(const CutMark& mark, const std::string& aptDat);

// The manifest as a JSON array; an empty array when missing, unreadable,
// invalid or not an array. Elements are returned as stored (even non-objects).
nlohmann::json loadManifest(const std::string& pluginDir);

// The same, telling a manifest that cannot be read (an I/O error, not a
// missing file or invalid JSON) apart: false with `err` then.
bool loadManifestChecked(const std::string& pluginDir, nlohmann::json& out, std::string& err);

// Read P + ".orvane-cut" telling a mark that exists but cannot be read apart
// (false with `err`); a missing or malformed mark is read as invalid.
bool readCutMarkChecked(const std::string& aptDat, CutMark& out, std::string& err);

// Whether the file with status `st` is the one the mark describes (as
// markSays); `markFile` is the status of the mark file, null when it is absent.
bool markFits(const CutMark& mark, const struct stat& st, const struct stat* markFile);

// Write the manifest (pretty printed, indent of one space) in one durable
// step. A value that cannot be printed, or a write that fails, leaves the file
// as it was and returns false (`err` says why).
bool saveManifest(const std::string& pluginDir, const nlohmann::json& value);
bool saveManifestWith(const std::string& pluginDir, const nlohmann::json& value, const orvl::durable::FsCalls& fs,
                      bool full, std::string* err = nullptr);

// The manifest text of `value`; false when it cannot be printed (bytes that
// are not UTF-8).
bool manifestText(const nlohmann::json& value, std::string& text);

// A path the JSON manifest can hold (its bytes are UTF-8).
bool jsonCanHold(const std::string& path);

// The mark of the first row whose "file" is `aptDat`; valid when its "size" > 0.
CutMark manifestMark(const std::string& pluginDir, const std::string& aptDat);

// Remove the backup, the cut mark and the manifest rows of `aptDat` (the
// manifest is rewritten only when a row went).
void forgetFile(const std::string& aptDat, const std::string& pluginDir);

// A backup exists, the cut mark is valid, and the file no longer matches it.
bool staleBackup(const std::string& aptDat);
std::string staleBackupMsg(const std::string& aptDat);

// Reading manifest rows: a member that is missing or of another JSON type
// counts as absent, and a row that is not an object has no members.
std::string rowText(const nlohmann::json& row, const char* key, const std::string& absent = "");
int64_t rowNumber(const nlohmann::json& row, const char* key);  // 0 when absent

// Remove from the array every row whose "file" is `aptDat`; returns how many went.
int dropRows(nlohmann::json& manifest, const std::string& aptDat);

// The same for every file of `files`, in one walk over the rows.
int dropRowsOf(nlohmann::json& manifest, const std::unordered_set<std::string>& files);

// The mark of the first row of every file (valid when its "size" > 0), by "file".
std::unordered_map<std::string, CutMark> rowMarks(const nlohmann::json& manifest);

}  // namespace ftg
