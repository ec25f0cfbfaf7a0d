// Child processes and the running-simulator test, with real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/paths.h"
#include "host/platform.h"
#include "host/process.h"
#include "tests/support/env.h"
#include "tests/support/spawn.h"
#include "tests/support/tmpdir.h"

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

using testutil::Child;
using testutil::EnvVar;

namespace {

// This binary doubles as a helper program: started with one of these variables
// set, it does that job and exits before any test runs.
//  ORVL_TEST_ECHO_ARGS=file      write the raw command line to file
//  ORVL_TEST_SELF_IN_ROOT=root   exit 0 when simRunning(root) ignores this
//                                process but sees a forked copy of it
struct HelperMode {
  // HelperMode's constructor runs while g_helperMode is initialized, before any test starts. A
  // child started with one of the two variables therefore does its job and exits with its own
  // status without entering the test suite.
  HelperMode() {
    if (const char* out = std::getenv("ORVL_TEST_ECHO_ARGS")) {
      // /proc/self/cmdline keeps each argument followed by a NUL byte. An empty argument therefore
      // still shows up in the copy as an extra NUL.
      const std::string cmdline = readFile("/proc/self/cmdline");
      // The output is written under a .tmp name and then renamed. A test polling with waitForFile
      // only sees the file once its contents are complete.
      writeFile(std::string(out) + ".tmp", cmdline);
      std::rename((std::string(out) + ".tmp").c_str(), out);
      // std::_Exit skips static destructors and atexit handlers, so the helper ends without
      // running anything else of this binary.
      std::_Exit(0);
    }
    if (const char* root = std::getenv("ORVL_TEST_SELF_IN_ROOT")) {
      // Status 1 means simRunning counted this process itself while nothing else of the root was
      // running.
      if (orvl::simRunning(root)) std::_Exit(1);
      // The twin runs the same executable at the same path under another pid, so simRunning has to
      // count it. It sleeps up to 10 s (100 × 100 ms) so that it is alive during the check.
      pid_t twin = fork();
      if (twin == 0) {
        for (int i = 0; i < 100; ++i) usleep(100000);
        _exit(0);
      }
      // A failed fork (twin < 0) counts as not seen and ends in status 2.
      const bool seen = twin > 0 && orvl::simRunning(root);
      if (twin > 0) {
        // The twin is killed and reaped before exit, so no copy is left running inside the root
        // for later checks.
        kill(twin, SIGKILL);
        waitpid(twin, nullptr, 0);
      }
      std::_Exit(seen ? 0 : 2);
    }
  }
} g_helperMode;


// Both helpers convert through unsigned char, so bytes above 127 never reach tolower or toupper as
// negative values.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits at most `ms` for a file to appear.
bool waitForFile(const std::string& path, int ms) {
  // Polls every 20 ms for ms/20 rounds; for example, 10000 ms gives 500 checks. The check after
  // the loop still runs once when ms is below 20 and the loop does nothing.
  for (int i = 0; i < ms / 20; ++i, sleepMs(20))
    if (testutil::exists(path)) return true;
  return testutil::exists(path);
}

// Waits at most `ms` for our child to end; kills it when it does not.
bool reap(pid_t pid, int& status, int ms) {
  // Polls like waitForFile. On timeout the child is killed and waited for, so no zombie remains,
  // and false says it had to be killed.
  for (int i = 0; i < ms / 20; ++i, sleepMs(20))
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

std::string sleepProgram() { return fs::exists("/bin/sleep") ? "/bin/sleep" : "/usr/bin/sleep"; }

// Parent folders are created first, and owner rwx is added so the copy can be started from its new
// place. overwrite_existing lets a test copy to a path that already exists.
void copyProgram(const std::string& from, const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
}

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session.
struct Stat {
  bool ok = false;
  char state = '?';
  long ppid = 0, pgrp = 0, session = 0;
};
// The command name sits in parentheses and may itself hold spaces or ')', so parsing starts after
// the last ')'. ok stays false when the text has no ')' (as when the file is unreadable) or the
// four fields do not parse.
Stat procStat(pid_t pid) {
  Stat s;
  const std::string text = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = text.rfind(')');
  if (close == std::string::npos) return s;
  std::istringstream in(text.substr(close + 1));
  s.ok = static_cast<bool>(in >> s.state >> s.ppid >> s.pgrp >> s.session);
  return s;
}

}  // namespace

// The sibling's name starts with the root's name without its trailing slash. The first block shows
// that a process there is visible yet is not counted for the root.
TEST(HostProcess, SimRunningSeesAnyProgramStartedInsideTheRootWhateverTheCase) {
  TempDir t;
  const std::string root = t / "X-Plane 12/";
  const std::string sibling = t / "X-Plane 12 beta/";
  // The queries pass lower-case and upper-case forms of the root, so a match must ignore case.
  ASSERT_FALSE(orvl::simRunning(lower(root)));

  {
    copyProgram(sleepProgram(), sibling + "Resources/tool");
    Child c(sibling + "Resources/tool", {"30"});
    ASSERT_GT(c.pid, 0);
    EXPECT_TRUE(orvl::simRunning(lower(sibling)));  // the process is visible...
    EXPECT_FALSE(orvl::simRunning(lower(root)));    // ...but not inside the root
  }
  {
    copyProgram(sleepProgram(), root + "Resources/plugins/helper");
    Child c(root + "Resources/plugins/helper", {"30"});
    ASSERT_GT(c.pid, 0);
    EXPECT_TRUE(orvl::simRunning(lower(root)));
    EXPECT_TRUE(orvl::simRunning(upper(root)));
    EXPECT_TRUE(orvl::simRunning(root));
    EXPECT_TRUE(orvl::simRunning(""));  // no root known: always "running"
  }
  // Once each Child has left its scope, nothing inside the root should be found any more.
  EXPECT_FALSE(orvl::simRunning(lower(root)));
}

// The test binary itself is copied into the root and started with ORVL_TEST_SELF_IN_ROOT set, so
// HelperMode runs the check from inside the root. The exit codes 0, 1 and 2 are the ones
// HelperMode chooses.
TEST(HostProcess, TheLauncherItselfInsideTheRootNeverCounts) {
  TempDir t;
  const std::string root = t / "X-Plane 12/";
  copyProgram(orvl::selfPath(), root + "Resources/plugins/Orvane/launcher");
  EnvVar probe("ORVL_TEST_SELF_IN_ROOT", lower(root));
  Child c(root + "Resources/plugins/Orvane/launcher", {});
  ASSERT_GT(c.pid, 0);
  int status = 0;
  ASSERT_TRUE(reap(c.pid, status, 20000));
  // reap has already collected this pid, so it is cleared from c.
  c.pid = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 1) << "the launcher counted itself";
  EXPECT_NE(WEXITSTATUS(status), 2) << "a second copy of it was not seen";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(HostProcess, RunQuietReportsStartAndExitStatusWithOutputDiscarded) {
  TempDir t;
  const std::string fds = t / "fds";
  const struct {
    std::vector<std::string> args;
    bool started;
    int code;
  } cases[] = {
      {{"sh", "-c", "exit 2"}, true, 2},
      {{"sh", "-c", "exit 0"}, true, 0},
      {{"sh", "-c", "kill -9 $$"}, true, 1},
      {{"sh", "-c", "r=$(readlink /proc/$$/fd/1 /proc/$$/fd/2); echo \"$r\" > '" + fds + "'"}, true, 0},
      {{"orvl-no-such-program-anywhere"}, false, 77},
      {{}, false, 77},
  };
  // In these cases a shell killed by signal 9 still counts as started, with code 1. A missing
  // program and an empty argument list count as not started and leave code at its starting 77.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    int code = 77;
    EXPECT_EQ(orvl::runQuiet(c.args, code), c.started);
    EXPECT_EQ(code, c.code);
  }
  // The fourth case recorded where its stdout and stderr pointed. Two /dev/null lines show that
  // runQuiet discards the output.
  EXPECT_EQ(readFile(fds), "/dev/null\n/dev/null\n");
}

TEST(HostProcess, SpawnSelfStartsTheLauncherWithItsArguments) {
  TempDir t;
  const std::string out = t / "args";
  {
    EnvVar echo("ORVL_TEST_ECHO_ARGS", out);
    // The empty last argument checks that empty arguments are passed on rather than dropped.
    ASSERT_TRUE(orvl::spawnSelf({"--host", "example.test:8443", ""}));
  }
  const bool written = waitForFile(out, 10000);
  int status = 0;
  // Reaps any child of this process for up to 5 s (250 × 20 ms). If the echo helper is a direct
  // child, it does not stay behind as a zombie.
  for (int i = 0; i < 250 && waitpid(-1, &status, WNOHANG) <= 0; ++i) sleepMs(20);
  ASSERT_TRUE(written);
  // sizeof counts the literal's closing NUL, so sizeof want - 1 keeps exactly the NULs written
  // here. That gives each argument's terminator, including the one after the empty argument.
  const char want[] = "\0--host\0example.test:8443\0\0";
  EXPECT_EQ(readFile(out), orvl::selfPath() + std::string(want, sizeof want - 1));
}

TEST(HostProcess, StartSimRunsXPlaneDetachedInItsRoot) {
  TempDir t;
  // canonical resolves links in the temporary path, so it can be compared as text with the already
  // resolved cwd link in /proc.
  const std::string root = fs::canonical(t.path()).string() + "/X-Plane 12/";
  const std::string exe = root + orvl::platform::xplaneExecutable();
  // The script publishes its pid through a temporary name and mv, so the file appears complete.
  // exec then keeps that same pid for sleep.
  writeFile(exe, "#!/bin/sh\necho $$ > started.tmp && mv started.tmp started\nexec sleep 20\n");
  fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);

  // A stand-in launcher starts X-Plane and checks that it is not its child, then exits.
  pid_t launcher = fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    std::string err;
    if (!orvl::startSim(root, err)) _exit(2);
    if (!waitForFile(root + "started", 10000)) _exit(3);
    sleepMs(50);
    pid_t sim = static_cast<pid_t>(std::atol(readFile(root + "started").c_str()));
    int st;
    // waitpid fails with ECHILD for a pid that is not our child. Any other result means X-Plane
    // stayed a child of the launcher, and the launcher exits with 4.
    if (sim <= 0 || waitpid(sim, &st, WNOHANG) != -1 || errno != ECHILD) _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_TRUE(reap(launcher, status, 20000));
  // The launcher already waited for this file, so 1 s is only slack.
  ASSERT_TRUE(waitForFile(root + "started", 1000));
  const pid_t sim = static_cast<pid_t>(std::atol(readFile(root + "started").c_str()));
  ASSERT_GT(sim, 0);
  struct KillAtEnd {
    pid_t pid;
    ~KillAtEnd() {
      kill(pid, SIGKILL);  // not our child: whoever adopted it reaps it
      // Waits up to 5 s until the process is gone or is a zombie, so it does not outlive the test.
      for (int i = 0; i < 250 && procStat(pid).ok && procStat(pid).state != 'Z'; ++i) sleepMs(20);
    }
  } killAtEnd{sim};
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "launcher status " << status;

  // Gives a sim that was tied to the launcher time to end, so the zombie check below would catch
  // it.
  sleepMs(200);
  const Stat s = procStat(sim);
  ASSERT_TRUE(s.ok);
  EXPECT_NE(s.state, 'Z') << "X-Plane ended with the launcher";
  EXPECT_NE(s.ppid, static_cast<long>(launcher));
  EXPECT_NE(s.ppid, static_cast<long>(getpid()));
  // A session id equal to the pid means the sim leads its own session.
  EXPECT_EQ(s.session, static_cast<long>(sim)) << "not in a session of its own";
  EXPECT_NE(s.session, static_cast<long>(getsid(0)));
  std::error_code ec;
  // The cwd link read from /proc has no trailing slash, hence the added "/" before comparing with
  // root.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(sim) + "/cwd", ec).string() + "/", root);
}

TEST(HostProcess, StartSimFailures) {
  TempDir t;
  const std::string root = t / "empty/";
  const std::string exe = root + orvl::platform::xplaneExecutable();
  std::string err;
  EXPECT_FALSE(orvl::startSim(root, err));
  EXPECT_EQ(err, "X-Plane is not in " + root + " (" + exe + ")");

  // An executable that cannot be run still counts as started: the launch wait notices.
  writeFile(exe, "not a program");
  // Read and write only, no execute, yet startSim still reports success with an empty err.
  fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  err.clear();
  EXPECT_TRUE(orvl::startSim(root, err));
  EXPECT_EQ(err, "");
}
