// The block reader behind the taken-lights view over any file, read in pieces
// of 1 to 4,093 bytes. Properties: for every identifier the rewrite meets, the
// block reader gives the rows of the rewrite's first block of that identifier
// (the two read rows, codes and identifiers alike); an identifier of no block
// is not found; the view's feature lines of a block have two points or more.
#include <cstdint>
#include <map>

#include "scenery/airport_block.h"
#include "scenery/rewrite.h"
#include "scenery/taken_view.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const orvl::durable::FsCalls fs = fuzz::cappedReads(fuzz::readCap(data, size));
  const std::string f = fuzz::folder() + "/blocks.dat";
  fuzz::writeFile(f, data, size);

  std::map<std::string, std::vector<std::string>> first;  // identifier -> rows of its first block
  bool changed = false;
  const bool read = ftg::rewriteBlocks(
      f,
      [&](const std::string& id, std::vector<std::string>& rows) {
        first.emplace(id, rows);
        return false;
      },
      changed, ftg::WantsFn(), fs);
  fuzz::check(read && !changed, "the rewrite reads the file whole");

  std::vector<std::string> rows;
  std::string err;
  for (const auto& b : first) {
    fuzz::check(ftgdb::readAirportBlock(f, b.first, rows, err, fs), "the block reader finds every block");
    fuzz::check(rows == b.second, "the block reader's rows are the rewrite's");
    for (const orvl::MapLine& l : orvl::featureLines(rows, ftg::Pt{46.5, 7.8}))
      fuzz::check(l.pts.size() >= 2, "a feature line has two points or more");
  }
  // An identifier is a token: one with a blank names no block.
  fuzz::check(!ftgdb::readAirportBlock(f, "no such", rows, err, fs) && !err.empty(), "an absent airport is not found");
  return 0;
}
