// The pass and the restore over many custom packs, against `cp` of the same
// files plus `sync`, measured in the same run.
//
// Usage: bench-many_packs [pack counts...] (default 100 1000 2000)
//
// Each pack holds one apt.dat of about 50 KB with one covered airport. For
// every count it builds the installation in the temporary folder, times
// `cp -r` of the packs plus `sync`, then the pass and the restore (in process,
// through the same calls orvane-cli makes; the server is not asked, its FTG
// list fails at once), best of three, and counts the full flushes each made. Everything
// generated is removed at the end.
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

double secondsOf(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {100, 1000, 2000};
  const std::string base = orvl::tempDir() + "orvane-bench-many-" + std::to_string(::getpid());
  std::printf("%6s %10s %10s %10s %8s %8s %9s %9s\n", "packs", "cp+sync s", "pass s", "restore s", "pass/cp",
              "rest/cp", "pass full", "rest full");
  double prevPass = 0, prevRestore = 0;
  int prevCount = 0;
  for (int n : counts) {
    std::filesystem::remove_all(base);
    testutil::ManyPacks m(base, n, 50 * 1024);
    std::system("sync");
    const std::string src = m.root + "Custom Scenery", dst = base + "/copy";
    const std::string cmd = "cp -r '" + src + "' '" + dst + "' && sync";

    // Best of three of each figure; every restore brings the installation back
    // to its originals, so the next pass starts from the same files.
    double tCopy = 1e9, tPass = 1e9, tRestore = 1e9;
    int passFull = 0, full = 0;
    for (int round = 0; round < 3; ++round) {
      tCopy = std::min(tCopy, secondsOf([&] { std::system(cmd.c_str()); }));
      std::filesystem::remove_all(dst);
      std::system("sync");

      full = 0;
      orvl::durable::FsCalls fs = orvl::durable::realFs();
      fs.fullFlush = [&full](int fd) {
        ++full;
        return orvl::platform::fullFlush(fd);
      };
      orvl::PassResult r;
      tPass = std::min(tPass, secondsOf([&] {
        r = orvl::applyPassWith(m.root, m.plugin, m.geometry, orvl::LogFn(), true, "127.0.0.1", 1, {}, fs);
      }));
      passFull = full;
      full = 0;
      int32_t failures = -1, restored = 0;
      tRestore = std::min(tRestore, secondsOf([&] {
        restored = orvl::restoreAllWith(m.plugin, orvl::LogFn(), m.root, &failures, {}, fs);
      }));
      if (!r.ok || r.files != n || failures != 0 || restored != n) {
        std::printf("!! %d packs: pass %s (%d files, %s), restore %d files, %d failed\n", n, r.ok ? "ok" : "FAILED",
                    r.files, r.message.c_str(), restored, failures);
        std::filesystem::remove_all(base);
        return 1;
      }
      std::system("sync");
    }
    std::printf("%6d %10.3f %10.3f %10.3f %8.2f %8.2f %9d %9d\n", n, tCopy, tPass, tRestore, tPass / tCopy,
                tRestore / tCopy, passFull, full);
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
