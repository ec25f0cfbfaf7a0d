// Rewriting one apt.dat file block by block.
//
// ftg::rewriteBlocks streams a file through F + ".orvane-tmp", holding one
// airport block in memory at a time, and replaces F only when a block changed,
// with a complete, flushed file. A read error (or a file that does not end
// where its size said) is a failed rewrite: a shortened file never replaces F.

#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "aptdat/split.h"
#include "aptdat/taken.h"
#include "aptdat/airport_scope.h"
#include "scenery/files.h"

namespace ftg {

// Called for each airport block with its identifier and rows (header first);
// may change the rows in place and returns true when it did.
using BlockFn = std::function<bool(const std::string& icao, std::vector<std::string>& rows)>;
// Whether the block callback wants to see blocks of this identifier at all;
// blocks it does not want are copied through unchanged without being split
// into rows. An empty function wants every block.
using WantsFn = std::function<bool(const std::string& icao)>;

// Streams `path`; true when the file was read whole and, if a block changed
// (`changed`), replaced by the rewritten file. False, F untouched, for a file
// that is no apt.dat (a line longer than ftg::kMaxRowBytes). Line ends become "\n". When the
// rename fails and has lost the file, its backup (path + ".orvane-orig") is
// copied back.
// `calls` are the file calls it makes (tests make reads fail through them).
bool rewriteBlocks(const std::string& path, const BlockFn& onBlock, bool& changed,
                   const WantsFn& wants = WantsFn(),
                   const orvl::durable::FsCalls& calls = orvl::durable::realFs());

// Streams the open file `in` into `tmp` (created or truncated). When a block
// changed, `tmp` is left complete and handed to the device (fs.dataFlush);
// otherwise it is removed. False (with `err`, and `tmp` removed) on a read
// error, a file that does not end where its size said, or a failed write or
// flush; and, with `notAptDat` set, at a line longer than ftg::kMaxRowBytes,
// where reading stops: such a file is no apt.dat, and its line is never held.
// Memory stays within one block and a buffer of twice kMaxRowBytes.
bool rewriteToTemp(int in, const std::string& tmp, const BlockFn& onBlock, bool& changed, const WantsFn& wants,
                   const orvl::durable::FsCalls& fs, std::string* err, bool* notAptDat = nullptr);

}  // namespace ftg
