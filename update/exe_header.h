// Whether a downloaded launcher build can run here, read from its header
// rather than its first bytes: a file that only begins with an executable's
// magic (a publisher's broken upload, zeros behind "\x7fELF") is refused
// before it takes the place of the running launcher.
#pragma once
#include <string>

#include "host/platform.h"

namespace orvl {

// True when the open file `fd` (read with pread, its offset left alone) is
//   ELF: 64-bit, little-endian, version 1, an executable or position-
//        independent type (ET_EXEC, ET_DYN), machine `target.machine`, with
//        at least one program header, the table and every loaded segment
//        inside the file;
//   Mach-O: a thin 64-bit little-endian MH_EXECUTE of cputype
//        `target.machine` whose load commands lie inside the file, or a
//        universal file one of whose slices, inside the file, is that;
//   PE: "MZ", its "PE\0\0" header inside the file, machine `target.machine`,
//        marked executable, with a PE32+ optional header;
// whichever `target.format` names. False with `why` naming what is wrong,
// e.g. "an ELF file for machine 40, not 62".
bool runsHere(int fd, const platform::ExeTarget& target, std::string& why);

}  // namespace orvl
