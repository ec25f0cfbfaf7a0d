// Spans of work that change files the user relies on (the scenery restore and
// pass, the launcher's swap of its own executable, the copy into the plugin
// folder) hold a FileWork while they run. Ending the process through
// exitAfterFileWork waits for those that run and lets no new one start, so
// closing the launcher never cuts one half-way, while anything else still
// running (a network check, a launch wait) simply ends with the process.
#pragma once

namespace orvl {

class FileWork {
 public:
  // Once the process is ending this blocks until it has ended: the span never
  // starts. A thread that already holds one may take another (nesting).
  FileWork();
  ~FileWork();
  FileWork(const FileWork&) = delete;
  FileWork& operator=(const FileWork&) = delete;
};

// Waits until no FileWork is held, flushes the standard streams and ends the
// process with `status`, without running global destructors (a thread that
// is still running never meets torn-down globals).
[[noreturn]] void exitAfterFileWork(int status);

}  // namespace orvl
