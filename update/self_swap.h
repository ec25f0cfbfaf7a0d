// The swap of a written new build `fresh` in for ownPath, used by the
// self-update; `fresh` lies in a private folder beside ownPath (same volume).
// Separate so that tests can hand in failing file calls.
//
// States on the way, each leaving a runnable launcher at ownPath:
//   1. `fresh` complete, made executable and flushed; ownPath untouched.
//   2. ".old" names the old build too (hard link), or, where hard links are
//      impossible, holds it alone after a rename: the only moment ownPath is
//      missing, undone by renaming ".old" back when the next step fails.
//   3. `fresh` renamed over ownPath in one step.
//
// Closing the launcher waits for a swap that has begun (host/file_work.h).
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/durable.h"

namespace orvl {

struct SwapCalls {
  int (*link)(const char*, const char*) = ::link;
  int (*rename)(const char*, const char*) = ::rename;
  int (*chmod)(const char*, mode_t) = ::chmod;
  bool (*flush)(int fd) = durable::flushThrough;
};

// False with "could not make <fresh> executable: ...", "could not flush
// <fresh>: ...", "could not move the running launcher aside: ..." or "could not
// put the new launcher in place: ..." (the system's text of the failed call);
// after a failure ownPath holds the old build and `fresh` is gone.
bool swapInNew(const std::string& ownPath, const std::string& fresh, std::string& err,
               const SwapCalls& calls = SwapCalls());

}  // namespace orvl
