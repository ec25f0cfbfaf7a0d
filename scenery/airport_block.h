// Reading one airport block out of an apt.dat file (usually a backup, to see an
// airport as it was before the pass), streamed row by row: only the block being
// read is held in memory, and reading stops at the block that was asked for.
#pragma once
#include <string>
#include <vector>

#include "host/durable.h"

namespace ftgdb {

// The rows of the first block of `path` whose identifier is `icao`, header
// first, line ends removed (a trailing "\r" too). Blocks and identifiers are
// read exactly as the rewrite reads them: a block begins at a row whose code
// (ftg::rowCode) is 1, 16 or 17 and ends before the next such row, a "99" row
// or the end of the file; its identifier is ftg::BlockId's. False with `err`
// set when the file cannot be opened or read, holds no such block, or holds a
// line longer than ftg::kMaxRowBytes before it (no apt.dat; that line is never
// held). Reads go through `fs.read`.
bool readAirportBlock(const std::string& path, const std::string& icao, std::vector<std::string>& rows,
                      std::string& err, const orvl::durable::FsCalls& fs = orvl::durable::realFs());

}  // namespace ftgdb
