// The suppression pass and the restore over a generated large installation,
// against plain copies of the same global airports file.
//
// Usage: bench-pass [megabytes of the global airports file] (default 320) [keep]
// ("keep" leaves the generated folder in place, restored, for a closer look)
//
// Builds, in the temporary folder, an X-Plane folder with ten custom packs
// (half of them with a publisher pick and variants) above a global airports
// file of tens of thousands of airport blocks, geometry for about 1,500 global
// airports and every pack airport, FTG networks for every 10th covered airport,
// and serves it with orvane-devserver. Then it times `cp`, `cp` + `sync` and
// `dd` (through user memory) + `sync` of the global file, `orvane-cli
// suppress` and `orvane-cli restore`, and prints each child's peak resident
// memory. Then one more pass and restore in this process, through file calls
// that time themselves, show where the time goes. Everything generated is
// removed at the end.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/durable.h"
#include "host/paths.h"
#include "maps/geometry.h"
#include "scenery/pass.h"
#include "scenery/restore.h"
#include "tests/support/pass_fixture.h"
#include "tests/support/spawn.h"

namespace {

using nlohmann::json;

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Seconds spent inside each kind of file call of one run, and the run's total.
struct CallTimes {
  double link = 0, read = 0, dataFlush = 0, fullFlush = 0, swap = 0, rename = 0, unlink = 0, total = 0;
  double user = 0, system = 0;  // CPU of this process over the run
  int fullFlushes = 0;
  double calls() const { return link + read + dataFlush + fullFlush + swap + rename + unlink; }
};

// The real file calls, each adding its time to `t`.
orvl::durable::FsCalls timedCalls(CallTimes& t) {
  const orvl::durable::FsCalls real = orvl::durable::realFs();
  orvl::durable::FsCalls fs = real;
  auto timed = [](double& into, auto f) {
    const auto t0 = Clock::now();
    auto r = f();
    into += since(t0);
    return r;
  };
  fs.read = [&t, real, timed](int fd, void* b, size_t n) { return timed(t.read, [&] { return real.read(fd, b, n); }); };
  fs.dataFlush = [&t, real, timed](int fd) { return timed(t.dataFlush, [&] { return real.dataFlush(fd); }); };
  fs.fullFlush = [&t, real, timed](int fd) {
    ++t.fullFlushes;
    return timed(t.fullFlush, [&] { return real.fullFlush(fd); });
  };
  auto pair = [&t, timed](double CallTimes::*into, auto f) {
    return [&t, timed, into, f](const std::string& a, const std::string& b) { return timed(t.*into, [&] { return f(a, b); }); };
  };
  fs.link = pair(&CallTimes::link, real.link);
  fs.clone = pair(&CallTimes::link, real.clone);
  fs.exchange = pair(&CallTimes::swap, real.exchange);
  fs.rename = pair(&CallTimes::rename, real.rename);
  fs.unlink = [&t, real, timed](const std::string& p) { return timed(t.unlink, [&] { return real.unlink(p); }); };
  return fs;
}

double cpuSeconds(const struct timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

// Runs `f`, putting its wall time and this process's CPU times into `t`.
template <typename F>
void timeRun(CallTimes& t, F f) {
  struct rusage a {}, b {};
  getrusage(RUSAGE_SELF, &a);
  const auto t0 = Clock::now();
  f();
  t.total = since(t0);
  getrusage(RUSAGE_SELF, &b);
  t.user = cpuSeconds(b.ru_utime) - cpuSeconds(a.ru_utime);
  t.system = cpuSeconds(b.ru_stime) - cpuSeconds(a.ru_stime);
}

void printCallTimes(const char* what, const CallTimes& t, double maps) {
  std::printf("%s, one run in this process, by its file calls:\n", what);
  if (maps > 0) std::printf("  maps fetched from the server     %7.3f s\n", maps);
  std::printf("  backups (link, else clone)       %7.3f s\n", t.link);
  std::printf("  reading apt.dat files            %7.3f s\n", t.read);
  std::printf("  data flushes                     %7.3f s\n", t.dataFlush);
  std::printf("  full flushes (%d)                 %7.3f s\n", t.fullFlushes, t.fullFlush);
  std::printf("  swaps (exchange)                 %7.3f s\n", t.swap);
  std::printf("  renames                          %7.3f s\n", t.rename);
  std::printf("  removals (what they free)        %7.3f s\n", t.unlink);
  std::printf("  all the rest                     %7.3f s   (streaming, analysing, writing, records, FTG networks)\n",
              t.total - t.calls());
  std::printf("  total                            %7.3f s   (CPU: user %.3f s, system %.3f s)\n", t.total + maps, t.user,
              t.system);
}

struct ChildResult {
  int status = -1;
  double seconds = 0;
  long maxRssKb = 0;
};

// Runs argv[0] with its output sent to /dev/null; times it and reads its rusage.
ChildResult runChild(const std::vector<std::string>& args) {
  ChildResult r;
  testutil::SpawnIo io;
  io.searchPath = true;
  io.out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (io.out < 0) return r;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = testutil::spawnProgram(args, io);
  ::close(io.out);
  if (pid <= 0) return r;
  int st = 0;
  struct rusage ru {};
  wait4(pid, &st, 0, &ru);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.maxRssKb = ru.ru_maxrss;
  return r;
}

void syncAll() { ::sync(); }

using testutil::nodeLon;

std::string f8(double v) { return testutil::fmt8(v); }

json bar(double lat, double lon0, int seg) { return testutil::lineJson(testutil::barAcross(lat, lon0, seg)); }

json net(double lat, double lon0, int seg, const std::string& geom, const std::string& rev) {
  return testutil::netJson({testutil::along(lat, lon0, seg)}, geom, rev);
}

// One airport block of about 7 KB: header rows, a lit taxiway edge of eight
// nodes and an apron outline of 180 nodes.
void writeBlock(std::string& out, const std::string& id, double lat, double lon0) {
  out += "1 100 0 0 " + id + " Generated field " + id + "\n";
  out += "1302 icao_code " + id + "\n1302 city Benchville\n1302 country Nowhere\n";
  out += "100 45.00 1 0 0.25 1 3 1 09 " + f8(lat - 0.01) + " " + f8(lon0) + " 0 0 3 0 1 0 27 " + f8(lat - 0.01) +
         " " + f8(lon0 + 0.03) + " 0 0 3 0 1 0\n";
  out += "120 Taxiway edge " + id + "\n";
  for (int i = 0; i < 8; ++i)
    out += std::string(i == 7 ? "115 " : "111 ") + f8(lat) + " " + f8(nodeLon(lon0, i)) + " 3 102 101\n";
  out += "110 1 0.25 0.00 Apron " + id + "\n";
  for (int k = 0; k < 180; ++k) out += "111 " + f8(lat + 0.002 + k * 1e-5) + " " + f8(lon0 + k * 1e-5) + "\n";
  out += "113 " + f8(lat + 0.004) + " " + f8(lon0) + "\n";
  out += "1201 " + f8(lat) + " " + f8(lon0) + " both 1 A_start\n";
}

}  // namespace

int main(int argc, char** argv) {
  const long mb = argc > 1 ? std::atol(argv[1]) : 320;
  const std::string self = orvl::exeDir();
  const std::string cli = self + "/orvane-cli", devserver = self + "/orvane-devserver";
  const std::string base = (std::filesystem::temp_directory_path() / "orvl-bench-pass").string();
  std::filesystem::remove_all(base);
  const std::string root = base + "/X-Plane 12/", plugin = root + "Resources/plugins/Orvane";
  const std::string fixtures = base + "/server";
  const std::string global = root + "Global Scenery/Global Airports/Earth nav data/apt.dat";
  std::filesystem::create_directories(plugin + "/resources");
  std::filesystem::create_directories(fixtures + "/ftg");
  std::filesystem::create_directories(std::filesystem::path(global).parent_path());
  std::ofstream(root + "Resources/version.txt") << "12.1.0\n";

  json airports = json::object(), ftgList = json::array(), picks = json::object();
  int networks = 0;
  auto addNet = [&](const std::string& id, const std::string& publisher, const json& doc) {
    json e = {{"platform", "xplane"}, {"icao", id}};
    if (!publisher.empty()) e["publisher"] = publisher;
    ftgList.push_back(e);
    std::ofstream(fixtures + "/ftg/" + id + (publisher.empty() ? "" : "@" + publisher) + ".json") << doc.dump();
    ++networks;
  };

  // Ten custom packs of 40 airports each; the even ones with a publisher pick.
  std::string packs = "I\n1000 Version\nSCENERY\n\n";
  for (int p = 0; p < 10; ++p) {
    const std::string name = "Bench Pack " + std::to_string(p);
    const std::string publisher = p % 2 == 0 ? "Publisher " + std::to_string(p) : "";
    if (!publisher.empty()) picks["benchpack" + std::to_string(p)] = publisher;
    packs += "SCENERY_PACK Custom Scenery/" + name + "/\n";
    std::string text = "I\n1100 Version\n\n";
    for (int i = 0; i < 40; ++i) {
      const std::string id = "P" + std::to_string(p) + "A" + std::to_string(i);
      const double lat = 10 + p, lon0 = -120 + i * 0.1;
      writeBlock(text, id, lat, lon0);
      json a = {{"bars", json::array({bar(lat, lon0, i % 7)})}};
      if (!publisher.empty()) {
        a["variants"] = {{publisher, {{"bars", json::array({bar(lat, lon0, (i + 3) % 7)})}}}};
        if (i % 10 == 0) addNet(id, publisher, net(lat, lon0, (i + 5) % 7, "publisher", "pr" + id));
      }
      airports[id] = a;
    }
    text += "99\n";
    const std::string path = root + "Custom Scenery/" + name + "/Earth nav data/apt.dat";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  packs += "SCENERY_PACK *GLOBAL_AIRPORTS*\n";
  std::ofstream(root + "Custom Scenery/scenery_packs.ini") << packs;
  std::ofstream(plugin + "/resources/publishers.json") << picks.dump();

  // The global airports file, streamed out block by block.
  // About 1,500 covered global airports whatever the size, so that memory
  // figures of different sizes compare like with like.
  long blocks = 0;
  const long blockBytes = 7300;  // what writeBlock makes, roughly
  const long coverEvery = std::max(1L, (mb << 20) / blockBytes / 1500);
  blocks = testutil::writeLargeAptDat(global, mb, [&](std::string& out, long b) {
    const std::string id = "G" + std::to_string(b);
    const double lat = -60 + (b / 400) * 0.05, lon0 = -170 + (b % 400) * 0.8;
    writeBlock(out, id, lat, lon0);
    if (b % coverEvery == 0) {
      airports[id] = {{"bars", json::array({bar(lat, lon0, b % 7)})}};
      if (b % (coverEvery * 10) == 0) addNet(id, "", net(lat, lon0, (b + 2) % 7, "canonical", "c" + id));
    }
  });
  if (blocks < 0) {
    std::fprintf(stderr, "bench-pass: could not write %s\n", global.c_str());
    std::filesystem::remove_all(base);
    return 1;
  }
  std::ofstream(fixtures + "/geometry.json") << json({{"rev", "bench"}, {"airports", airports}}).dump();
  std::ofstream(fixtures + "/ftg/airports.json") << json({{"airports", ftgList}}).dump();
  const double fileMb = static_cast<double>(std::filesystem::file_size(global)) / (1 << 20);

  // The development server on the fixtures.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 1;
  testutil::SpawnIo serverIo;
  serverIo.out = fds[1];
  const pid_t server = testutil::spawnProgram({devserver, fixtures}, serverIo);
  close(fds[1]);
  std::string portLine;
  char c;
  while (server > 0 && read(fds[0], &c, 1) == 1 && c != '\n') portLine += c;
  const int port = std::atoi(portLine.c_str());
  if (server <= 0 || port <= 0) {
    std::fprintf(stderr, "bench-pass: could not start %s\n", devserver.c_str());
    std::filesystem::remove_all(base);
    return 1;
  }

  // Best of three of each, in turns, so that every figure sees the same machine.
  const std::string copy = base + "/cp-copy";
  const std::string host = "127.0.0.1:" + std::to_string(port);
  ChildResult cp, cpSync, ddSync, pass, restore;
  auto keepBest = [](ChildResult& best, const ChildResult& r, int round) {
    const long rss = std::max(best.maxRssKb, r.maxRssKb);
    if (round == 0 || r.status != 0 || (best.status == 0 && r.seconds < best.seconds)) best = r;
    best.maxRssKb = rss;
  };
  ChildResult same;
  bool backupGone = true;
  for (int round = 0; round < 3; ++round) {
    std::filesystem::remove(copy);
    syncAll();
    keepBest(cp, runChild({"cp", global, copy}), round);
    std::filesystem::remove(copy);
    syncAll();
    keepBest(cpSync, runChild({"sh", "-c", "cp \"$0\" \"$1\" && sync \"$1\"", global, copy}), round);
    std::filesystem::remove(copy);
    syncAll();
    // What any program pays that reads the file into its memory and writes
    // it out again (cp copies inside the kernel): the floor of a rewrite.
    keepBest(ddSync, runChild({"sh", "-c", "dd if=\"$0\" of=\"$1\" bs=1M status=none && sync \"$1\"", global, copy}),
             round);
    syncAll();  // the copy stays, to compare with the restored file
    keepBest(pass, runChild({cli, "suppress", "--root", root, "--host", host}), round);
    syncAll();
    keepBest(restore, runChild({cli, "restore", "--root", root}), round);
    syncAll();
    same = runChild({"cmp", "-s", global, copy});
    backupGone = backupGone && !std::filesystem::exists(global + ".orvane-orig");
    if (same.status != 0) break;
  }

  // One pass and one restore more, in this process, through file calls that
  // time themselves: the pass cut into the parts the copy floor is made of.
  CallTimes passCalls, restoreCalls;
  double mapsSeconds = 0;
  bool tracedOk = false;
  {
    orvl::Geometry geometry;
    std::string err;
    syncAll();
    auto t0 = Clock::now();
    if (orvl::fetchGeometry("127.0.0.1", port, geometry, err)) {
      mapsSeconds = since(t0);
      const orvl::durable::FsCalls passFs = timedCalls(passCalls);
      orvl::PassResult r;
      timeRun(passCalls, [&] {
        r = orvl::applyPassWith(root, plugin, geometry, orvl::LogFn(), true, "127.0.0.1", port, {}, passFs);
      });
      syncAll();
      int32_t failures = -1;
      const orvl::durable::FsCalls restoreFs = timedCalls(restoreCalls);
      timeRun(restoreCalls, [&] { orvl::restoreAllWith(plugin, orvl::LogFn(), root, &failures, {}, restoreFs); });
      syncAll();
      tracedOk = r.ok && failures == 0 && runChild({"cmp", "-s", global, copy}).status == 0;
    }
  }

  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  close(fds[0]);

  std::printf("global apt.dat %.1f MB, %ld airport blocks; geometry %zu airports, %d FTG networks\n", fileMb,
              blocks, airports.size(), networks);
  std::printf("best of three\ncp          %7.3f s   cp+sync %7.3f s   two cp + sync %7.3f s\n", cp.seconds,
              cpSync.seconds, cp.seconds + cpSync.seconds);
  std::printf("dd+sync     %7.3f s   (a copy through user memory, 1 MB blocks, plus sync: %.2f x two cp + sync)\n",
              ddSync.seconds, ddSync.seconds / (cp.seconds + cpSync.seconds));
  std::printf("pass        %7.3f s   %s   %.2f x two cp, %.2f x two cp + sync, %.2f x two cp+sync   peak RSS %.1f MB\n",
              pass.seconds, pass.status == 0 ? "ok" : "FAILED", pass.seconds / (2 * cp.seconds),
              pass.seconds / (cp.seconds + cpSync.seconds), pass.seconds / (2 * cpSync.seconds),
              pass.maxRssKb / 1024.0);
  std::printf("restore     %7.3f s   %s   %.2f x one cp, %.2f x one cp+sync   peak RSS %.1f MB\n", restore.seconds,
              restore.status == 0 ? "ok" : "FAILED", restore.seconds / cp.seconds, restore.seconds / cpSync.seconds,
              restore.maxRssKb / 1024.0);
  std::printf("after the restore: global file %s the original, backup %s\n",
              same.status == 0 ? "is byte for byte" : "DIFFERS FROM", backupGone ? "gone" : "STILL THERE");
  printCallTimes("pass", passCalls, mapsSeconds);
  printCallTimes("restore", restoreCalls, 0);
  if (!tracedOk) std::printf("!! the pass or restore in this process FAILED, or did not bring the original back\n");
  if (argc > 2 && std::string(argv[2]) == "keep")
    std::printf("left in place: %s\n", base.c_str());
  else
    std::filesystem::remove_all(base);
  return pass.status == 0 && restore.status == 0 && same.status == 0 && tracedOk ? 0 : 1;
}
