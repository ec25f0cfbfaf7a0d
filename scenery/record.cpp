/*
 * Writes and checks the records a pass leaves in the plugin folder. recordPass swaps a file's
 * manifest rows for one row per airport, stamped with the file's size, mtime, signature and owner.
 * takenJson turns the taken light runs into text, which writeTaken stores atomically as
 * orv_taken.json. verifyRecord loads the manifest and lets verifyRows compare it with the disk,
 * then saves it only when rows were dropped.
 */
#include "scenery/record.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "scenery/files.h"
#include "host/file_status.h"

namespace {
// The records live in the plugin folder, which a pass may reach before the
// plugin is installed: make it, so the record lands and the pass stands.
void ensureFolder(const std::string& dir) {
  std::error_code ec;
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
}
}  // namespace

namespace ftgdb {

void recordPass(const std::string& pluginDir, const std::string& file,
                const std::vector<std::string>& icaos, const std::string& sig,
                const std::string& owner, bool quitRestore) {
  ensureFolder(pluginDir);
  // Both stay 0 when stat fails, so a later check of a non-empty file against such a row reports
  // it as not what was written.
  int64_t size = 0, mtime = 0;
  struct stat st;
  if (::stat(file.c_str(), &st) == 0) {
    size = static_cast<int64_t>(st.st_size);
    mtime = static_cast<int64_t>(st.st_mtime);
  }
  nlohmann::json manifest = ftg::loadManifest(pluginDir);
  // Dropping first makes a repeat pass over the same file replace its rows instead of adding a
  // second set.
  ftg::dropRows(manifest, file);
  for (const std::string& icao : icaos) {
    nlohmann::json row = nlohmann::json::object();
    row["file"] = file;
    row["icao"] = icao;
    row["backup"] = file + ".orvane-orig";
    row["size"] = size;
    row["mtime"] = mtime;
    row["sig"] = sig;
    row["owner"] = owner;
    row["quitrestore"] = quitRestore;
    manifest.push_back(std::move(row));
  }
  ftg::saveManifest(pluginDir, manifest);
}

}  // namespace ftgdb

namespace orvl {

namespace {

// std::round rounds halves away from zero: 47.12345678 becomes 471234567.8, rounds to 471234568,
// then 47.1234568.
double round7(double v) { return std::round(v * 1e7) / 1e7; }

}  // namespace

std::string takenJson(const std::string& rev, const ftgdb::TakenMap& runs) {
  nlohmann::json airports = nlohmann::json::object();
  for (const auto& [icao, list] : runs) {
    nlohmann::json arr = nlohmann::json::array();
    for (const ftgdb::TakenRun& run : list) {
      nlohmann::json pts = nlohmann::json::array();
      for (const ftg::Pt& p : run.points) pts.push_back({round7(p.lat), round7(p.lon)});
      nlohmann::json o = nlohmann::json::object();
      o["c"] = run.code;
      // The key is written only for FTG-only runs, so its absence means false.
      if (run.ftgOnly) o["f"] = 1;
      o["p"] = std::move(pts);
      arr.push_back(std::move(o));
    }
    airports[icao] = std::move(arr);
  }
  nlohmann::json doc = nlohmann::json::object();
  doc["airports"] = std::move(airports);
  doc["rev"] = rev;
  // Bytes that are not UTF-8 (an odd identifier) are replaced rather than
  // losing the whole record.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool writeTaken(const std::string& pluginDir, const std::string& rev, const ftgdb::TakenMap& runs) {
  durable::FsCalls fs = durable::realFs();
  fs.dataFlush = fs.fullFlush;  // a record on its own is flushed through
  return writeTakenWith(pluginDir, rev, runs, fs);
}

bool writeTakenWith(const std::string& pluginDir, const std::string& rev, const ftgdb::TakenMap& runs,
                    const durable::FsCalls& fs) {
  std::string text;
  // Any exception while building the text returns false before the folder or the file is touched.
  try {
    text = takenJson(rev, runs);
  } catch (const std::exception&) {
    return false;
  }
  ensureFolder(pluginDir);
  return durable::writeFileAtomically(pluginDir + "/orv_taken.json", text, fs, false);
}

int32_t verifyRecord(const std::string& pluginDir, const LogFn& log, int32_t airports) {
  nlohmann::json manifest = ftg::loadManifest(pluginDir);
  bool changed = false;
  const int32_t problems = verifyRows(manifest, log, airports, changed);
  // An unchanged manifest is not rewritten.
  if (changed) ftg::saveManifest(pluginDir, manifest);
  return problems;
}

int32_t verifyRows(nlohmann::json& manifest, const LogFn& log, int32_t airports, bool& changed) {
  int32_t problems = 0;
  changed = false;
  std::vector<size_t> goneRows;
  std::vector<std::string> verified;
  std::unordered_set<std::string> verifiedSet;
  for (size_t i = 0; i < manifest.size(); ++i) {
    const std::string file = ftg::rowText(manifest[i], "file");
    if (file.empty()) continue;
    struct stat st;
    const bool present = ::stat(file.c_str(), &st) == 0;
    // A row counts as gone only when neither the file nor its backup exists; every such row is
    // collected, not just the first of its file.
    if (!present && !fileExists(file + ".orvane-orig")) {
      say(log, "   gone      " + file + " - the pack was uninstalled; dropping its record");
      goneRows.push_back(i);
      continue;
    }
    // Only the first row of each file is checked, since a file has one row per airport.
    if (!verifiedSet.insert(file).second) continue;
    verified.push_back(file);
    // A present file whose size equals that row's size passes; a missing file whose backup remains
    // counts as a problem.
    if (present && static_cast<int64_t>(st.st_size) == ftg::rowNumber(manifest[i], "size")) continue;
    say(log, "!! not what we wrote: " + file);
    ++problems;
  }
  if (!goneRows.empty()) {
    // Erasing from the highest index down keeps the lower indices valid.
    for (auto it = goneRows.rbegin(); it != goneRows.rend(); ++it) manifest.erase(*it);
    changed = true;
  }
  // A pass that claimed airports but left no checked file, for example with an empty manifest,
  // counts as one problem.
  if (verified.empty() && airports > 0) {
    say(log, "!! nothing was recorded - the pass did not take.");
    ++problems;
  }
  return problems;
}

}  // namespace orvl
