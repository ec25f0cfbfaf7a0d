// The stream rewrite of the pass (ftgdb::suppressAll) with the demo geometry
// and FTG network, over any file, read in pieces of 1 to 4,093 bytes.
// Properties: the file comes out as the plain whole-file rewrite of the block
// rule makes it (so rows outside covered blocks are byte-identical), untouched
// when nothing changed; it claims the covered blocks in order; every taken run
// has two points or more and a taken code; a second rewrite of the output
// changes nothing.
#include <cstdint>

#include "aptdat/codes.h"
#include "aptdat/coverage_index.h"
#include "aptdat/taken.h"
#include "scenery/suppress_file.h"
#include "tests/fuzz/demo_scopes.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/plain_rewrite.h"

namespace {

// The pass's split of a covered block (its result); false for any other.
bool splitCovered(const std::string& id, std::vector<std::string>& rows) {
  if (fuzz::demoScopes().count(id) == 0) return false;
  int32_t splits = 0;
  return ftgdb::takeAndSplit(rows, ftg::buildCoverageIndex(fuzz::demoScope(id)), nullptr, splits);
}

void clear(const std::string& f) {
  for (const char* tail : {"", ".orvane-orig", ".orvane-cut", ".orvane-tmp"}) ::unlink((f + tail).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const orvl::durable::FsCalls fs = fuzz::cappedReads(fuzz::readCap(data, size));
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string f = fuzz::folder() + "/apt.dat";
  clear(f);
  fuzz::writeFile(f, data, size);

  ftg::SuppressScope base;
  std::vector<std::string> claimed;
  ftgdb::TakenMap taken;
  const ftg::OpResult r = ftgdb::suppressAll(f, fuzz::demoScopes(), base, claimed, &taken, "", fs);
  fuzz::check(r.ok, "a rewrite on a sound folder succeeds");

  // The plain reference: the same split on the same blocks.
  std::vector<std::string> want;
  bool changed = false;
  const std::string plain = testutil::plainRewrite(
      text,
      [&](const std::string& id, std::vector<std::string>& rows) {
        if (fuzz::demoScopes().count(id)) want.push_back(id);
        return splitCovered(id, rows);
      },
      &changed);
  const std::string out = fuzz::readFile(f);
  fuzz::check(claimed == want, "the covered blocks are claimed in order");
  fuzz::check(r.changed == changed, "the file changes exactly when a covered block does");
  fuzz::check(out == (changed ? plain : text), "the file is the plain rewrite, or untouched");
  for (const auto& a : taken)
    for (const ftgdb::TakenRun& run : a.second)
      fuzz::check(run.points.size() >= 2 && ftg::isTakenLight(run.code), "a taken run has two points and a taken code");

  // A second rewrite of the output changes nothing.
  bool changedAgain = false;
  fuzz::check(ftg::rewriteBlocks(
                  f,
                  [&](const std::string& id, std::vector<std::string>& rows) {
                    const std::vector<std::string> before = rows;
                    splitCovered(id, rows);
                    return rows != before;
                  },
                  changedAgain, ftg::WantsFn(), fs),
              "the output reads whole");
  fuzz::check(!changedAgain, "a second rewrite changes nothing");
  fuzz::check(fuzz::readFile(f) == out, "a second rewrite leaves the bytes as they are");
  return 0;
}
