// The readers of the records in the X-Plane folder, each over the same bytes:
// the cut mark, the manifest and the taken-runs record. Properties: none
// throws; a mark read as valid is written and read back as the same mark; the
// manifest is an array, its text reads back as the same value, and the mark
// of each file is that of its first row (elements that are no object are no
// rows); a taken-runs record keeps only
// runs of two points or more, and its rewritten text reads back to itself.
#include <cstdint>
#include <set>

#include <nlohmann/json.hpp>

#include "scenery/files.h"
#include "scenery/record.h"
#include "scenery/taken_view.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void mark(const std::string& dir, const uint8_t* data, size_t size) {
  const std::string apt = dir + "/apt.dat";
  fuzz::writeFile(apt + ".orvane-cut", data, size);
  ftg::CutMark m;
  std::string err;
  fuzz::check(ftg::readCutMarkChecked(apt, m, err), "a mark file that exists is read");
  if (!m.valid) return;
  fuzz::check(ftg::writeMark(apt, m.size, m.mtime), "a mark is written");
  ftg::CutMark again;
  fuzz::check(ftg::readCutMarkChecked(apt, again, err) && again.valid && again.size == m.size &&
                  again.mtime == m.mtime,
              "a mark reads back as written");
}

void manifest(const std::string& dir, const uint8_t* data, size_t size) {
  fuzz::writeFile(dir + "/ftg_manifest.json", data, size);
  nlohmann::json rows;
  std::string err;
  fuzz::check(ftg::loadManifestChecked(dir, rows, err) && rows.is_array(), "the manifest reads as an array");
  const auto marks = ftg::rowMarks(rows);
  std::set<std::string> seen;
  for (const nlohmann::json& row : rows) {
    if (!row.is_object()) continue;  // no row of any file
    const std::string file = ftg::rowText(row, "file");
    if (!seen.insert(file).second) continue;  // the first row of a file gives its mark
    const auto it = marks.find(file);
    fuzz::check(it != marks.end() && it->second.size == ftg::rowNumber(row, "size") &&
                    it->second.mtime == ftg::rowNumber(row, "mtime") && it->second.valid == (it->second.size > 0),
                "a file's mark is its first row's");
  }
  std::string text;
  if (ftg::manifestText(rows, text))
    fuzz::check(nlohmann::json::parse(text) == rows, "the manifest's text reads back as the same value");
}

void taken(const std::string& dir, const uint8_t* data, size_t size) {
  fuzz::writeFile(dir + "/orv_taken.json", data, size);
  orvl::TakenRecord rec;
  std::string err;
  if (!orvl::readTakenRecord(dir, rec, err)) {
    fuzz::check(!err.empty() && rec.airports.empty(), "a refused record says why and holds nothing");
    return;
  }
  for (const auto& a : rec.runs)
    for (const ftgdb::TakenRun& r : a.second) fuzz::check(r.points.size() >= 2, "a run has two points or more");
  const std::string text = orvl::takenJson(rec.rev, rec.runs);
  fuzz::writeFile(dir + "/orv_taken.json", reinterpret_cast<const uint8_t*>(text.data()), text.size());
  orvl::TakenRecord again;
  fuzz::check(orvl::readTakenRecord(dir, again, err), "a written record reads back");
  fuzz::check(orvl::takenJson(again.rev, again.runs) == text, "a written record reads back to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = fuzz::folder();
  try {
    mark(dir, data, size);
    manifest(dir, data, size);
    taken(dir, data, size);
  } catch (...) {
    fuzz::check(false, "no reader throws");
  }
  return 0;
}
