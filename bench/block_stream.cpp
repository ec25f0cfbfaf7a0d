// Streaming one large apt.dat through ftg::rewriteBlocks: the part of a pass
// that reads, cuts into blocks and analyses, without the backup, the flush and
// the rename (the callback analyses every wanted block as the pass does but
// reports no change, so the file is not replaced).
//
//   bench-block_stream [megabytes] (default 320) [keep]   generates the file
//   bench-block_stream --file PATH                        streams a file kept before
//
// Prints wall seconds (best of three) and the user and system seconds of the
// run with the least CPU, for: every block unwanted (streaming alone), and one
// block in 37 wanted and analysed (taken runs and split under a lead-on line
// along part of its lit feature), by the two calls or by the one walk.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "aptdat/coverage_index.h"
#include "aptdat/taken.h"
#include "scenery/rewrite.h"
#include "tests/support/pass_fixture.h"

namespace {

std::string f8(double v) { return testutil::fmt8(v); }

// One airport block of about 7 KB: header rows, a lit taxiway edge of eight
// nodes along latitude `lat` from `lon0`, an apron outline of 180 nodes.
void writeBlock(std::string& out, const std::string& id, double lat, double lon0) {
  out += "1 100 0 0 " + id + " Generated field " + id + "\n";
  out += "1302 icao_code " + id + "\n1302 city Benchville\n1302 country Nowhere\n";
  out += "100 45.00 1 0 0.25 1 3 1 09 " + f8(lat - 0.01) + " " + f8(lon0) + " 0 0 3 0 1 0 27 " +
         f8(lat - 0.01) + " " + f8(lon0 + 0.03) + " 0 0 3 0 1 0\n";
  out += "120 Taxiway edge " + id + "\n";
  for (int i = 0; i < 8; ++i)
    out += std::string(i == 7 ? "116 " : i % 2 ? "112 " : "111 ") + f8(lat) + " " + f8(lon0 + 0.0008 * i) +
           (i % 2 ? " " + f8(lat + 0.00002) + " " + f8(lon0 + 0.0008 * i + 0.0001) : "") + " 3 102 101\n";
  out += "110 1 0.25 0.00 Apron " + id + "\n";
  for (int k = 0; k < 180; ++k) out += "111 " + f8(lat + 0.002 + k * 1e-5) + " " + f8(lon0 + k * 1e-5) + "\n";
  out += "113 " + f8(lat + 0.004) + " " + f8(lon0) + "\n";
  out += "1201 " + f8(lat) + " " + f8(lon0) + " both 1 A_start\n";
}

struct Times {
  double wall = 1e30, user = 1e30, sys = 0;
};

// User and system CPU seconds of this process so far.
std::pair<double, double> cpuSeconds() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return {ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6, ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6};
}

// Where block number b lies: its latitude and first longitude.
std::pair<double, double> placeOf(long b) { return {-60 + (b / 400) * 0.05, -170 + (b % 400) * 0.8}; }

}  // namespace

int main(int argc, char** argv) {
  const bool given = argc > 2 && std::string(argv[1]) == "--file";
  const long mb = argc > 1 && !given ? std::atol(argv[1]) : 320;
  const bool keep = argc > 2 && std::string(argv[2]) == "keep";
  const std::string dir = (std::filesystem::temp_directory_path() / "orvl-bench-block-stream").string();
  const std::string file = given ? std::string(argv[2]) : dir + "/apt.dat";
  long blocks = 0;
  if (!given) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    blocks = testutil::writeLargeAptDat(file, mb, [](std::string& out, long b) {
      const auto [lat, lon0] = placeOf(b);
      writeBlock(out, "G" + std::to_string(b), lat, lon0);
    });
    if (blocks < 0) {
      std::fprintf(stderr, "bench-block_stream: could not write %s\n", file.c_str());
      return 1;
    }
  }

  size_t runs = 0;
  int32_t cuts = 0;
  enum Kind { kNone, kTwoCalls, kOneWalk };
  struct Mode {
    const char* name;
    Kind kind;
  };
  auto analyser = [&](Kind kind) {
    return [&, kind](const std::string& icao, std::vector<std::string>& rows) {
      const auto w = placeOf(std::stol(icao.substr(1)));
      const std::vector<ftg::Polyline> leadOns{{{w.first, w.second + 0.0016}, {w.first, w.second + 0.004}}};
      ftg::SuppressScope s;
      s.leadOns = &leadOns;
      const ftg::CoverageIndex index = ftg::buildCoverageIndex(s);
      std::vector<std::string> copy = rows;  // the file is not to change
      int32_t splits = 0;
      if (kind == kOneWalk) {
        std::vector<ftgdb::TakenRun> taken;
        ftgdb::takeAndSplit(copy, index, &taken, splits);
        runs += taken.size();
      } else {
        runs += ftgdb::takenByPass(rows, index).size();
        ftg::splitBlockLights(copy, index, splits);
      }
      cuts += splits;
      return false;
    };
  };
  // One block in 37 is wanted in the second mode.
  auto wanted = [](const std::string& icao) { return std::stol(icao.substr(1)) % 37 == 0; };
  std::printf("file %.1f MB\n", static_cast<double>(std::filesystem::file_size(file)) / (1 << 20));
  for (const Mode& m : {Mode{"stream, no block wanted", kNone}, Mode{"stream + analyse 1 in 37", kTwoCalls},
                        Mode{"  the same in one walk", kOneWalk}}) {
    Times best;
    bool ok = true;
    for (int rep = 0; rep < 3; ++rep) {
      runs = 0;
      cuts = 0;
      bool changed = false;
      const auto c0 = cpuSeconds();
      const auto t0 = std::chrono::steady_clock::now();
      ok = ftg::rewriteBlocks(file, analyser(m.kind), changed, [&](const std::string& icao) {
             return m.kind != kNone && wanted(icao);
           }) && ok;
      best.wall = std::min(best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      const auto c1 = cpuSeconds();
      if (c1.first - c0.first + c1.second - c0.second < best.user + best.sys) {
        best.user = c1.first - c0.first;
        best.sys = c1.second - c0.second;
      }
    }
    std::printf("%-26s wall %6.3f s   user %6.3f s   sys %6.3f s   %s   runs %zu cuts %d\n", m.name, best.wall,
                best.user, best.sys, ok ? "ok" : "FAILED", runs, cuts);
  }
  std::printf("times: best of 3 (wall), user and system of the run with the least CPU\n");
  if (keep)
    std::printf("left in place: %s\n", file.c_str());
  else if (!given)
    std::filesystem::remove_all(dir);
  return 0;
}
