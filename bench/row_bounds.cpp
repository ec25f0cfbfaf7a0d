// The pass over apt.dat files that are no apt.dat (a) or hold one huge line in
// a covered block (b), and over large generated global airports files (c),
// each with full reads and with reads capped at 4 KB through the FsCalls seam;
// then 1,000 small copies of one airport (a lit feature of two nodes each)
// against 1,000 distinct airports, under lead-on lines of 2,000 segments (d).
// Each pass runs in a child process of its own: its time and its peak
// resident memory (ru_maxrss) are printed, with the "!! " line of a file left
// alone. Files are restored between runs.
//
// Usage: bench-row_bounds [--quick]   (--quick: a tenth of the sizes)
// Writes to $TMPDIR (else /tmp); needs about 1 GB there.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/durable.h"
#include "maps/geometry.h"
#include "scenery/pass.h"
#include "scenery/restore.h"
#include "tests/support/pass_fixture.h"
#include "tests/support/xplane_folder.h"

namespace {

using testutil::airportRows;
using testutil::barAcross;
using testutil::joinRows;

const double L0 = 8.5;

orvl::durable::FsCalls readsOf(size_t cap) {
  orvl::durable::FsCalls fs = orvl::durable::realFs();
  if (cap > 0) fs.read = [cap, real = fs.read](int fd, void* b, size_t n) { return real(fd, b, n < cap ? n : cap); };
  return fs;
}

// `bytes` bytes of `c` appended to the file in 1 MB writes.
void appendBytes(const std::string& path, long long bytes, char c) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  const std::string chunk(1 << 20, c);
  for (long long left = bytes; left > 0; left -= static_cast<long long>(chunk.size()))
    out.write(chunk.data(), static_cast<std::streamsize>(std::min<long long>(left, chunk.size())));
}

void writeText(const std::string& path, const std::string& text) { testutil::writeFile(path, text); }

// One pass over the installation in a child; prints one row of the table.
void pass(const char* what, const testutil::FakeXPlane& x, const orvl::Geometry& g, size_t cap) {
  std::fflush(stdout);
  ::sync();  // the files just generated are on the disk: the pass's full flushes do not write them
  int pipeFd[2];
  if (::pipe(pipeFd) != 0) return;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFd[0]);
    std::string alone;
    const orvl::PassResult r = orvl::applyPassWith(
        x.root, x.pluginDir, g,
        [&](const std::string& l) {
          if (l.find("not an apt.dat") != std::string::npos) alone = l;
        },
        true, "127.0.0.1", 1, orvl::ProgressFn(), readsOf(cap));
    const std::string report = (r.ok ? "ok, " + std::to_string(r.airports) + " airport(s), " +
                                           std::to_string(r.cuts) + " cut(s)"
                                     : "FAILED: " + r.message) +
                               (alone.empty() ? "" : "\n      " + alone.substr(0, 160));
    if (::write(pipeFd[1], report.data(), report.size()) < 0) _exit(2);
    _exit(r.ok ? 0 : 1);
  }
  ::close(pipeFd[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; (n = ::read(pipeFd[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
  ::close(pipeFd[0]);
  int st = 0;
  struct rusage ru {};
  ::wait4(pid, &st, 0, &ru);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("  %-44s %-8s %8.3f s %7.1f MB   %s\n", what, cap ? "4 KB" : "full", s, ru.ru_maxrss / 1024.0,
              report.c_str());
  orvl::restoreAll(x.pluginDir, orvl::LogFn(), x.root);
}

void bothReads(const char* what, const testutil::FakeXPlane& x, const orvl::Geometry& g) {
  pass(what, x, g, 0);
  pass(what, x, g, 4096);
}

// Every installation has a small pack above the global airports with one
// airport to cut (KSML), so that each pass has something to record.
void smallPack(const testutil::FakeXPlane& x, orvl::Geometry& g) {
  x.packList({"Small Pack", "*"});
  writeText(x.pack("Small Pack"), "I\n1200 Version\n" + joinRows(airportRows("KSML", 46.9, L0)) + "99\n");
  g.airports["KSML"].base.bars = {barAcross(46.9, L0, 1)};
}

orvl::Geometry barsFor(const testutil::FakeXPlane& x, const std::vector<std::pair<std::string, double>>& airports) {
  orvl::Geometry g;
  for (const auto& [id, lat] : airports) g.airports[id].base.bars = {barAcross(lat, L0, 1)};
  smallPack(x, g);
  return g;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const long long MB = 1LL << 20;
  const int scale = quick ? 10 : 1;
  std::printf("%-46s %-8s %10s %10s   %s\n", "case", "reads", "time", "peak RSS", "outcome");

  std::printf("(a) a global airports file of NUL bytes only\n");
  for (long long mb : {95LL, 190LL, 380LL}) {
    testutil::FakeXPlane x;
    writeText(x.global(), "");
    appendBytes(x.global(), mb * MB / scale, '\0');
    const std::string what = std::to_string(mb / scale) + " MB of NUL bytes";
    bothReads(what.c_str(), x, barsFor(x, {{"KAAA", 47.1}}));
  }

  std::printf("(b) a covered airport block holding one line of NUL bytes\n");
  for (long long mib : {16LL, 32LL, 64LL}) {
    testutil::FakeXPlane x;
    writeText(x.global(), "I\n1200 Version\n" + joinRows(airportRows("KAAA", 47.1, L0)));
    appendBytes(x.global(), mib * MB / scale, '\0');
    std::ofstream(x.global(), std::ios::binary | std::ios::app) << "\n99\n";
    const std::string what = "a line of " + std::to_string(mib / scale) + " MiB";
    bothReads(what.c_str(), x, barsFor(x, {{"KAAA", 47.1}}));
  }

  std::printf("(c) a generated global airports file, every 20th airport covered\n");
  for (long mb : {75L, 150L, 300L}) {
    testutil::FakeXPlane x;
    std::vector<std::pair<std::string, double>> covered;
    writeText(x.global(), "");
    const long blocks = testutil::writeLargeAptDat(x.global(), mb / scale, [&](std::string& out, long b) {
      const std::string id = "G" + std::to_string(b);
      const double lat = -60 + (b % 12000) * 0.01;
      for (const std::string& r : airportRows(id, lat, L0)) out += r + "\n";
      out += "110 1 0.25 0.00 Apron " + id + "\n";
      for (int k = 0; k < 180; ++k)
        out += "111 " + testutil::fmt8(lat + 0.002 + k * 1e-5) + " " + testutil::fmt8(L0 + k * 1e-5) + "\n";
      out += "113 " + testutil::fmt8(lat + 0.004) + " " + testutil::fmt8(L0) + "\n";
      if (b % 20 == 0) covered.emplace_back(id, lat);
    });
    const std::string what = std::to_string(mb / scale) + " MB, " + std::to_string(blocks) + " blocks";
    bothReads(what.c_str(), x, barsFor(x, covered));
  }

  std::printf("(d) 1,000 blocks of a lit feature, under lead-on lines of 2,000 segments each (not under the feature)\n");
  for (const bool repeated : {true, false}) {
    testutil::FakeXPlane x;
    orvl::Geometry g;
    std::string text = "I\n1200 Version\n";
    for (int b = 0; b < 1000; ++b) {
      const std::string id = repeated ? "KREP" : "K" + std::to_string(b);
      text += "1 100 0 0 " + id + " copy\n120 lit\n111 47.0 8.51 101\n115 47.0 8.52 101\n";
      if (!repeated || b == 0) {
        ftg::Polyline line;
        for (int k = 0; k <= 2000; ++k) line.push_back({47.0 + k * 1e-4, L0});
        g.airports[id].base.leadOns = {line};
      }
    }
    writeText(x.global(), text + "99\n");
    smallPack(x, g);
    pass(repeated ? "one airport, 1,000 blocks" : "1,000 airports, one block each", x, g, 0);
  }
  return 0;
}
