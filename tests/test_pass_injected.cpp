// Fault injection over the real orvane-cli: strace fails one call of one I/O
// system call at a time (`-e inject=SYSCALL:error=EIO:when=N`), in a suppress
// and in a restore, and a clean restore follows every run. Counted over all
// points: runs that exit 0 over a wrong state, flush failures that end in an
// exit 0 without a "!! " line, apt.dat files not back after the clean restore,
// and files of ours left behind. Each must be 0.
//
// Only calls made once the run touches the installation count as points
// (those of loading the program and its libraries are left out). Every such
// point is tried (about 630, near 70 s here); ORVL_FAULT_SAMPLE=N takes at
// most N per system call instead, evenly spread, first and last included.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "scenery/files.h"
#include "scenery/restore.h"
#include "tests/support/devserver.h"
#include "tests/support/many_packs.h"
#include "tests/support/tmpdir.h"

namespace {

using nlohmann::json;
using testutil::readFile;

// Drives the real orvane-cli under strace, failing one occurrence of one of these I/O system calls
// with EIO: first across a suppress that starts from a pristine copy of the installation, then
// across a restore that starts from a suppressed copy. points runs the command once under tracing
// and numbers each call per name, keeping only those from the first line that names the
// installation. tryAll reloads the starting copy before every injected run, judges an exit 0 with
// suppressedWrong or restoredWrong, then runs a clean restore and judges again. Bed holds the
// installation, the server and the saved copies that every run shares, and Tally counts the
// outcomes per command.
const char* const kCalls[] = {"openat", "read", "write", "close", "fsync", "fdatasync", "rename", "renameat",
                              "renameat2", "link", "linkat", "unlink", "unlinkat", "newfstatat", "fstat", "statx",
                              "lstat", "stat", "ioctl", "mkdir", "getdents64", "readlink", "lseek", "ftruncate",
                              "syncfs", "sync_file_range"};

// Single-quotes a path or argument so that spaces in it survive the shell command lines built by
// run, save and load.
std::string q(const std::string& s) { return "'" + s + "'"; }

// status stays -1 when popen fails or the child did not exit normally.
struct Run {
  int status = -1;
  std::string out;
};

// Runs cmd through the shell with popen and reads its whole output until EOF before pclose
// collects the exit status.
Run shell(const std::string& cmd) {
  Run r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int st = ::pclose(p);
  // A run ended by a signal maps to -1, so it counts as a failed run rather than an exit 0.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

struct Bed {
  testutil::TempDir dir;
  testutil::ManyPacks m{dir / "inst", 3, 4000};
  // pristine and cut receive copies from save: the untouched installation, and the installation
  // after one successful suppress; these are the two starting points handed to tryAll.
  std::string server = dir / "server", home = dir / "home", pristine = dir / "pristine", cut = dir / "cut";
  std::string installDir = dir / "inst";
  // Constructed last in the constructor, only after the geometry and ftg files it serves have been
  // written.
  std::unique_ptr<testutil::DevServer> srv;
  std::string cli = ORVL_BINARY_DIR "/orvane-cli";

  Bed() {
    json airports = json::object();
    // Every generated airport gets only its base bars, and the ftg airport list is written empty.
    for (const auto& [icao, g] : m.geometry.airports) {
      json bars = json::array();
      for (const auto& b : g.base.bars) bars.push_back(testutil::lineJson(b));
      airports[icao] = {{"bars", bars}};
    }
    testutil::ManyPacks::write(server + "/geometry.json", json({{"rev", "fault-1"}, {"airports", airports}}).dump());
    testutil::ManyPacks::write(server + "/ftg/airports.json", json({{"airports", json::array()}}).dump());
    std::filesystem::create_directories(home);
    srv = std::make_unique<testutil::DevServer>(server);
  }
  std::string suppressArgs() const {
    return " suppress --root " + q(m.root) + " --host 127.0.0.1:" + std::to_string(srv->port());
  }
  std::string restoreArgs() const { return " restore --root " + q(m.root); }
  // The strace prefix sits directly before the cli path so that the traced process is the cli
  // itself; 2>&1 merges stderr into out, where tryAll searches for "!! " lines.
  Run run(const std::string& args, const std::string& strace = "") const {
    return shell("HOME=" + q(home) + " " + strace + q(cli) + args + " 2>&1");
  }
  void save(const std::string& to) const {
    shell("rm -rf " + q(to) + " && cp -a " + q(installDir) + " " + q(to));
  }
  // Removes the installation completely before copying, so every injected run starts from exactly
  // the same files as the saved copy.
  void load(const std::string& from) const {
    shell("rm -rf " + q(installDir) + " && cp -a " + q(from) + " " + q(installDir));
  }

  std::vector<std::string> leftovers() const { return testutil::ourLeftovers(m.root); }

  // Compares every file byte for byte with the text ManyPacks recorded when it generated it.
  bool allOriginal() const {
    for (const auto& [path, text] : m.originals)
      if (readFile(path) != text) return false;
    return true;
  }
  // The state a successful suppress leaves: every file cut, with its backup
  // holding the original, a real mark that fits, rows for it; nothing else of ours.
  std::string suppressedWrong() const {
    std::string why;
    const json manifest = ftg::loadManifest(m.plugin);
    for (const auto& [path, text] : m.originals) {
      if (readFile(path) == text) why += path + " not cut; ";
      if (readFile(path + ".orvane-orig") != text) why += path + " backup wrong; ";
      const ftg::CutMark mark = ftg::readCutMark(path);
      // A fitting mark must parse as valid, carry a non-negative size and agree with the file as
      // markSays checks it.
      if (!mark.valid || mark.size < 0 || !ftg::markSays(mark, path)) why += path + " mark wrong; ";
      int rows = 0;
      // Each file needs exactly one manifest row; the bool comparison adds 1 for each matching
      // row.
      for (const auto& r : manifest) rows += ftg::rowText(r, "file") == path;
      if (rows != 1) why += path + " has " + std::to_string(rows) + " rows; ";
    }
    // After a suppress, only backups, marks and orv_taken.json may remain beside the files.
    for (const auto& p : leftovers())
      if (p.find(".orvane-orig") == std::string::npos && p.find(".orvane-cut") == std::string::npos &&
          p.find("orv_taken.json") == std::string::npos)
        why += "left behind: " + p + "; ";
    if (!testutil::exists(m.plugin + "/orv_taken.json")) why += "no orv_taken.json; ";
    return why;
  }
  std::string restoredWrong() const {
    std::string why;
    if (!allOriginal()) why += "an apt.dat is not its original; ";
    for (const auto& p : leftovers()) why += "left behind: " + p + "; ";
    // A suppression state that still reports suppressed means manifest rows survived the restore.
    if (orvl::suppressionState(m.plugin).suppressed) why += "rows left; ";
    return why;
  }
};

// Points of each system call: occurrence numbers (1-based, per call) made once
// the run first names the installation.
std::map<std::string, std::vector<int>> points(const Bed& bed, const std::string& args) {
  const std::string log = bed.dir / "trace.log";
  std::string set;
  for (const char* c : kCalls) set += std::string(set.empty() ? "" : ",") + c;
  // This is a real run of the command, so it changes the installation; tryAll loads the start copy
  // again before every injected run.
  bed.run(args, "strace -f -qq -o " + q(log) + " -e trace=" + set + " ");
  std::ifstream in(log);
  std::map<std::string, int> seen;
  std::map<std::string, std::vector<int>> out;
  bool started = false;
  for (std::string line; std::getline(in, line);) {
    // Skips the pid and its padding so that at points at the first character of the call name.
    size_t at = line.find(' ');  // "<pid> name(...", the pid padded with spaces
    if (at == std::string::npos) continue;
    at = line.find_first_not_of(' ', at);
    const size_t paren = line.find('(', at);
    if (at == std::string::npos || paren == std::string::npos) continue;
    const std::string name = line.substr(at, paren - at);
    if (name.find(' ') != std::string::npos) continue;  // "<... resumed>" and the like
    // k counts every call of that name from the first traced line, so calls made before the start
    // still use up numbers; those numbers are skipped, not reused.
    const int k = ++seen[name];
    // Once a line mentions installDir, started stays true for the rest of the log.
    if (!started && line.find(bed.installDir) != std::string::npos) started = true;
    if (started) out[name].push_back(k);
  }
  return out;
}

std::vector<int> sample(const std::vector<int>& all, size_t want) {
  // An ORVL_FAULT_SAMPLE that is unset, zero or not a number (atoi gives 0) keeps every point.
  if (want == 0 || all.size() <= want) return all;
  std::vector<int> out;
  // Spreads picks evenly and keeps both ends: with 10 points and want 4, i*9/3 gives indices 0, 3,
  // 6 and 9.
  for (size_t i = 0; i < want; ++i) out.push_back(all[i * (all.size() - 1) / (want - 1)]);
  return out;
}

struct Tally {
  int points = 0, failedRuns = 0, okRuns = 0, wrongSuccess = 0, maskedFlush = 0, notBack = 0, leftBehind = 0;
  std::vector<std::string> notes;
};

void tryAll(Bed& bed, const std::string& args, const std::string& start, bool isSuppress, Tally& t) {
  const char* env = std::getenv("ORVL_FAULT_SAMPLE");
  const size_t want = env ? static_cast<size_t>(std::atoi(env)) : 0;
  // Loading the start first makes the traced run see the same state that every injected run will
  // see.
  bed.load(start);
  const auto all = points(bed, args);
  for (const auto& [name, occurrences] : all) {
    for (int n : sample(occurrences, want)) {
      bed.load(start);
      const std::string inject = "strace -f -qq -o /dev/null -e trace=" + name + " -e inject=" + name +
                                 ":error=EIO:when=" + std::to_string(n) + " ";
      const Run r = bed.run(args, inject);
      ++t.points;
      const std::string where = (isSuppress ? "suppress, " : "restore, ") + name + " #" + std::to_string(n);
      // Only an exit 0 must leave the complete expected state; a failed run is just counted,
      // because the clean restore that follows is what has to recover from it.
      if (r.status == 0) {
        ++t.okRuns;
        const std::string wrong = isSuppress ? bed.suppressedWrong() : bed.restoredWrong();
        if (!wrong.empty()) {
          ++t.wrongSuccess;
          t.notes.push_back(where + ": exit 0 over a wrong state: " + wrong + "\n" + r.out);
        }
        // A failed flush that still ends in exit 0 must have been reported with a "!! " line.
        if ((name == "fsync" || name == "fdatasync" || name == "syncfs" || name == "sync_file_range") && r.out.find("!! ") == std::string::npos) {
          ++t.maskedFlush;
          t.notes.push_back(where + ": a failed flush ended in exit 0 without a word\n" + r.out);
        }
      } else {
        ++t.failedRuns;
      }
      // The clean restore runs after every point, whatever the injected run returned.
      const Run clean = bed.run(bed.restoreArgs());
      const std::string wrong = bed.restoredWrong();
      // An apt.dat that is not back is counted ahead of leftovers, so each point lands in at most
      // one of these two counters.
      if (!bed.allOriginal()) {
        ++t.notBack;
        t.notes.push_back(where + ": the clean restore did not bring every original back\n" + r.out + clean.out);
      } else if (!wrong.empty() || clean.status != 0) {
        ++t.leftBehind;
        t.notes.push_back(where + ": after the clean restore (exit " + std::to_string(clean.status) + "): " + wrong +
                          "\n" + r.out + clean.out);
      }
    }
  }
}

TEST(FaultInjection, EveryIoCallOfASuppressAndARestore) {
  // Skips the test rather than failing it when strace is missing or ptrace is refused.
  if (shell("strace -V >/dev/null 2>&1").status != 0) GTEST_SKIP() << "strace is not installed";
  if (shell("strace -qq -o /dev/null true 2>&1").status != 0) GTEST_SKIP() << "strace cannot trace here (ptrace refused)";
  Bed bed;
  ASSERT_TRUE(bed.srv->ok());
  // Saves both starting copies and checks that both commands succeed without any fault before
  // injection begins.
  bed.save(bed.pristine);
  ASSERT_EQ(bed.run(bed.suppressArgs()).status, 0);
  ASSERT_EQ(bed.suppressedWrong(), "");
  bed.save(bed.cut);
  ASSERT_EQ(bed.run(bed.restoreArgs()).status, 0);
  ASSERT_EQ(bed.restoredWrong(), "");

  Tally sup, res;
  tryAll(bed, bed.suppressArgs(), bed.pristine, true, sup);
  tryAll(bed, bed.restoreArgs(), bed.cut, false, res);
  for (const Tally* t : {&sup, &res}) {
    std::printf("%s: %d points, %d runs failed, %d exited 0; wrong successes %d, masked flushes %d, "
                "apt.dat not back %d, left behind %d\n",
                t == &sup ? "suppress" : "restore", t->points, t->failedRuns, t->okRuns, t->wrongSuccess,
                t->maskedFlush, t->notBack, t->leftBehind);
    EXPECT_EQ(t->wrongSuccess + t->maskedFlush + t->notBack + t->leftBehind, 0);
    // Reports at most six notes per command, so that a flood of failures stays readable.
    for (size_t i = 0; i < t->notes.size() && i < 6; ++i) ADD_FAILURE() << t->notes[i];
  }
  // These floors catch a trace that yields too few points, for example if the start line naming
  // the installation is never found.
  EXPECT_GT(sup.points, 50);
  EXPECT_GT(res.points, 20);
}

}  // namespace
