// The pass and the restore over many custom packs, against `cp` of the same
// files plus `sync`, and against `cp` plus one fsync per file and folder (the
// floor on a volume where a volume-wide sync reaches nothing, such as
// ntfs-3g), measured in the same run.
//
// Usage: bench-many_packs [--sparse] [pack counts...] (default 100 1000 2000)
//
// Each pack holds one apt.dat of about 50 KB with one covered airport (with
// --sparse, only one pack in ten is covered; the pass reads the others and
// leaves them as they are, as most packs of an installation). For
// every count it builds the installation in the temporary folder, times
// `cp -r` of the packs plus `sync` and the removal of that copy, then the pass
// and the restore (in process, through the same calls orvane-cli makes; the
// server is not asked, its FTG list fails at once), best of three, and counts
// the full flushes each made.
// Below each row, the best round's time is cut at its full flushes (the work
// of each phase, then its flush). Everything generated is removed at the end.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/paths.h"
#include "host/platform.h"
#include "scenery/pass.h"
#include "scenery/restore.h"
#include "tests/support/many_packs.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double secondsOf(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return since(t0);
}

// A run's time cut at its full flushes: the work before each flush, the
// flush itself, and the work after the last one.
struct Phases {
  std::vector<double> at;  // seconds since the start at which each full flush began and ended
  double total = 0;
  std::string text() const {
    std::string out;
    double prev = 0;
    char buf[64];
    for (size_t i = 0; i + 1 < at.size(); i += 2) {
      std::snprintf(buf, sizeof buf, "%s%.3f +flush %.3f", out.empty() ? "" : ", ", at[i] - prev, at[i + 1] - at[i]);
      out += buf;
      prev = at[i + 1];
    }
    std::snprintf(buf, sizeof buf, ", %.3f", total - prev);
    return out + buf;
  }
};

// fsync of every file and folder under `dir` (the folder too); false on a failure.
bool fsyncEach(const std::string& dir) {
  bool ok = true;
  auto flush = [&](const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) ok = false;
    if (fd >= 0) ::close(fd);
  };
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) flush(e.path().string());
  flush(dir);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  bool sparse = false;  // one pack in ten covered: the others are read and left as they are
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--sparse")
      sparse = true;
    else
      counts.push_back(std::atoi(argv[i]));
  }
  if (counts.empty()) counts = {100, 1000, 2000};
  const std::string base = orvl::tempDir() + "orvane-bench-many-" + std::to_string(::getpid());
  std::printf("%6s %10s %10s %9s %10s %10s %8s %8s %9s %9s %9s %9s\n", "packs", "cp+sync s", "cp+fsync s", "rm cp s",
              "pass s", "restore s", "pass/cp", "rest/cp", "pass/cpf", "rest/cpf", "pass full", "rest full");
  double prevPass = 0, prevRestore = 0;
  int prevCount = 0;
  for (int n : counts) {
    std::filesystem::remove_all(base);
    testutil::ManyPacks m(base, n, 50 * 1024);
    int covered = n;
    if (sparse) {
      covered = 0;
      for (int i = 0; i < n; ++i)
        if (i % 10 == 0)
          ++covered;
        else
          m.geometry.airports.erase(testutil::ManyPacks::icaoOf(i));
    }
    std::system("sync");
    const std::string src = m.root + "Custom Scenery", dst = base + "/copy";
    const std::string cmd = "cp -r '" + src + "' '" + dst + "' && sync";

    // Best of three of each figure; every restore brings the installation back
    // to its originals, so the next pass starts from the same files.
    double tCopy = 1e9, tCopyEach = 1e9, tRemove = 1e9, tPass = 1e9, tRestore = 1e9;
    int passFull = 0, full = 0;
    Phases passPhases, restorePhases;
    for (int round = 0; round < 3; ++round) {
      tCopy = std::min(tCopy, secondsOf([&] { std::system(cmd.c_str()); }));
      std::filesystem::remove_all(dst);
      std::system("sync");
      const std::string copyOnly = "cp -r '" + src + "' '" + dst + "'";
      tCopyEach = std::min(tCopyEach, secondsOf([&] {
                             if (std::system(copyOnly.c_str()) != 0 || !fsyncEach(dst))
                               std::printf("!! the copy with one fsync per file failed\n");
                           }));
      // Freeing as many files as the restore frees cut files: on a volume
      // mounted with "discard" this costs more than the copy.
      tRemove = std::min(tRemove, secondsOf([&] { std::filesystem::remove_all(dst); }));
      std::system("sync");

      full = 0;
      Phases ph;
      Clock::time_point t0;
      orvl::durable::FsCalls fs = orvl::durable::realFs();
      const auto realFull = fs.fullFlush;
      fs.fullFlush = [&](int fd) {
        ++full;
        ph.at.push_back(since(t0));
        const bool ok = realFull(fd);
        ph.at.push_back(since(t0));
        return ok;
      };
      orvl::PassResult r;
      t0 = Clock::now();
      r = orvl::applyPassWith(m.root, m.plugin, m.geometry, orvl::LogFn(), true, "127.0.0.1", 1, {}, fs);
      ph.total = since(t0);
      if (ph.total < tPass) {
        tPass = ph.total;
        passPhases = ph;
      }
      passFull = full;
      full = 0;
      ph = Phases();
      int32_t failures = -1, restored = 0;
      t0 = Clock::now();
      restored = orvl::restoreAllWith(m.plugin, orvl::LogFn(), m.root, &failures, {}, fs);
      ph.total = since(t0);
      if (ph.total < tRestore) {
        tRestore = ph.total;
        restorePhases = ph;
      }
      if (!r.ok || r.files != covered || failures != 0 || restored != covered) {
        std::printf("!! %d packs: pass %s (%d files, %s), restore %d files, %d failed\n", n, r.ok ? "ok" : "FAILED",
                    r.files, r.message.c_str(), restored, failures);
        std::filesystem::remove_all(base);
        return 1;
      }
      std::system("sync");
    }
    std::printf("%6d %10.3f %10.3f %9.3f %10.3f %10.3f %8.2f %8.2f %9.2f %9.2f %9d %9d\n", n, tCopy, tCopyEach, tRemove,
                tPass, tRestore, tPass / tCopy, tRestore / tCopy, tPass / tCopyEach, tRestore / tCopyEach, passFull, full);
    std::printf("       pass, best round:    %s s\n", passPhases.text().c_str());
    std::printf("       restore, best round: %s s\n", restorePhases.text().c_str());
    if (prevCount > 0)
      std::printf("       %d -> %d packs: pass x%.2f, restore x%.2f (packs x%.2f)\n", prevCount, n, tPass / prevPass,
                  tRestore / prevRestore, double(n) / prevCount);
    prevPass = tPass;
    prevRestore = tRestore;
    prevCount = n;
  }
  std::filesystem::remove_all(base);
  return 0;
}
