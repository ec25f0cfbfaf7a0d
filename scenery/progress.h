// Progress of a long scenery operation (the pass, the restore): files done of
// the files to visit, and bytes read of the bytes to read (known from the
// listing). Reported in order, ending at the totals; an empty callback means
// "report nothing".
#pragma once
#include <cstdint>
#include <functional>

namespace orvl {

struct Progress {
  int64_t filesDone = 0;
  int64_t filesTotal = 0;
  int64_t bytesDone = 0;
  int64_t bytesTotal = 0;
};

using ProgressFn = std::function<void(const Progress&)>;

// Hands reports on to `fn`, leaving out a report that repeats the one before
// it, and every report of an operation with no files to visit.
struct ProgressSender {
  const ProgressFn& fn;
  Progress last{-1, -1, -1, -1};

  void operator()(const Progress& p) {
    if (!fn || p.filesTotal == 0) return;
    if (p.filesDone == last.filesDone && p.filesTotal == last.filesTotal && p.bytesDone == last.bytesDone &&
        p.bytesTotal == last.bytesTotal)
      return;
    last = p;
    fn(p);
  }
};

}  // namespace orvl
