// Reading one airport block out of an apt.dat file (usually a backup, to see an
// airport as it was before the pass), streamed row by row: only the block being
// read is held in memory, and reading stops at the block that was asked for.
#pragma once
#include <string>
#include <vector>

namespace ftgdb {

// The rows of the first block of `path` whose identifier (ftg::blockIcao) is
// `icao`, header first, line ends removed (a trailing "\r" too). A block begins
// at a row whose first token is "1", "16" or "17" and ends before the next such
// row, a "99" row or the end of the file. False with `err` set when the file
// cannot be opened or read, or holds no such block.
bool readAirportBlock(const std::string& path, const std::string& icao,
                      std::vector<std::string>& rows, std::string& err);

}  // namespace ftgdb
