// Closing the launcher while a job runs: a child process runs the job on a
// thread and, once the job is inside the span under test, takes the
// launcher's way out (orvl::exitAfterFileWork). A network check is simply
// ended; a restore, a pass, the launcher's own swap and the copy into the
// plugin folder are finished first, never cut half-way.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/actions.h"
#include "app/app.h"
#include "host/file_work.h"
#include "host/platform.h"
#include "scenery/restore.h"
#include "tests/support/devserver.h"
#include "tests/support/pass_fixture.h"
#include "tests/support/plugin_bed.h"
#include "tests/support/test_key.h"
#include "tests/support/tmpdir.h"
#include "tests/support/xplane_folder.h"
#include "update/install.h"
#include "update/self_swap.h"

using testutil::exists;
using testutil::readFile;
using testutil::writeFile;
using namespace std::chrono_literals;

namespace {

// Forks a child that starts `job` on a thread, runs `untilClose` on its main
// thread and then ends the way the launcher does when its window is closed.
// The parent runs `meanwhile`, then waits for the child: its exit status, or
// -1 when it had not ended after 60 s (it is then killed).
int closeDuring(const std::function<void()>& job, const std::function<void()>& untilClose,
                const std::function<void()>& meanwhile = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::thread(job).detach();
    untilClose();
    orvl::exitAfterFileWork(0);
  }
  if (pid < 0) return -1;
  if (meanwhile) meanwhile();
  int st = 0;
  for (int i = 0; i < 6000; ++i) {
    if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
  return -1;
}

// In the child: the job calls holdHere() inside the span under test; the
// main thread waits in closeWhenHeld() and then closes. The job goes on only
// after giving the close time to end the process, which it does unless the
// close waits for the span.
std::atomic<bool> g_reached{false}, g_closing{false};

void holdHere() {
  if (g_reached.exchange(true)) return;
  for (int i = 0; i < 3000 && !g_closing; ++i) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(300ms);
}

// Ends the child with status 3 when the job never reached its hold.
void closeWhenHeld() {
  for (int i = 0; i < 30000 && !g_reached; ++i) std::this_thread::sleep_for(1ms);
  if (!g_reached) _exit(3);
  g_closing = true;
}

// An echo that holds at the first line starting with `prefix`.
LogFn holdAtLine(const std::string& prefix) {
  return [prefix](const std::string& line) {
    if (line.rfind(prefix, 0) == 0) holdHere();
  };
}

// An X-Plane folder with two apt.dat files (a custom pack's KAAA first, then
// the global KBBB), each with a lit feature under a published stop bar.
struct SceneryBed : ::testing::Test {
  testutil::FakeXPlane xp;
  std::string root = xp.root;
  std::string custom = xp.pack("Pack A");
  std::string global = xp.global();
  std::string customText, globalText;
  std::unique_ptr<testutil::DevServer> server;
  ActionOptions opts;

  void SetUp() override {
    xp.packList({"Pack A", "*"});
    customText = "I\n1200 x\n\n" + testutil::joinRows(testutil::airportRows("KAAA", 47.0, 8.0)) + "99\n";
    globalText = "I\n1200 x\n\n" + testutil::joinRows(testutil::airportRows("KBBB", 48.0, 9.0)) + "99\n";
    writeFile(custom, customText);
    writeFile(global, globalText);
    const std::string fixtures = xp.dir / "server";
    const nlohmann::json geometry = {
        {"rev", "r1"},
        {"airports",
         {{"KAAA", {{"bars", {testutil::lineJson(testutil::barAcross(47.0, 8.0, 1))}}}},
          {"KBBB", {{"bars", {testutil::lineJson(testutil::barAcross(48.0, 9.0, 1))}}}}}}};
    writeFile(fixtures + "/geometry.json", geometry.dump());
    writeFile(fixtures + "/ftg/airports.json", R"({"airports": []})");
    server = std::make_unique<testutil::DevServer>(fixtures);
    std::lock_guard<std::mutex> lk(g_app.mutex);
    g_app.root = root;
    g_app.pluginDir = xp.pluginDir;
    g_app.host = "127.0.0.1";
    g_app.port = server->port();
    opts.checkSelfUpdate = false;
  }
  bool original() { return readFile(custom) == customText && readFile(global) == globalText; }
  bool bothCut() {
    return readFile(custom) != customText && readFile(global) != globalText &&
           orvl::suppressionState(g_app.pluginDir).files == 2;
  }
};

TEST_F(SceneryBed, ClosingDuringTheNetworkCheckEndsAtOnceAndTouchesNothing) {
  ASSERT_TRUE(server->ok());
  // The geometry answers late, but well inside the request's time limit: a
  // close that waited for the check would go on to the pass.
  ASSERT_TRUE(server->fault("/api/suppress/geometry", "delay", 1500));
  opts.echo = holdAtLine("Fetching the published maps");
  EXPECT_EQ(closeDuring([this] { doSuppress(opts); }, closeWhenHeld), 0);
  EXPECT_TRUE(original());
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    EXPECT_EQ(e.path().string().find(".orvane-"), std::string::npos) << e.path();
}

TEST_F(SceneryBed, ClosingDuringThePassWaitsForItsEnd) {
  ASSERT_TRUE(server->ok());
  opts.echo = holdAtLine("   " + custom);  // the first file's line; the second is still to come
  EXPECT_EQ(closeDuring([this] { doSuppress(opts); }, closeWhenHeld), 0);
  EXPECT_TRUE(bothCut());
  EXPECT_TRUE(exists(g_app.pluginDir + "/orv_taken.json"));
  EXPECT_TRUE(doRestore(ActionOptions()));
  EXPECT_TRUE(original());
}

TEST_F(SceneryBed, ClosingDuringTheRestoreWaitsForItsEnd) {
  ASSERT_TRUE(server->ok());
  ASSERT_TRUE(doSuppress(opts));
  ASSERT_TRUE(bothCut());
  opts.echo = holdAtLine("   restored  ");  // after the first of the two files
  EXPECT_EQ(closeDuring([this] { doRestore(opts); }, closeWhenHeld), 0);
  EXPECT_TRUE(original());
  EXPECT_FALSE(orvl::suppressionState(g_app.pluginDir).suppressed);
  EXPECT_FALSE(exists(custom + ".orvane-orig"));
  EXPECT_FALSE(exists(global + ".orvane-orig"));
}

// The rename aside (no hard links here) holds right after it: at that moment
// only ".old" and ".new" are at the launcher's path.
int renameAsideThenHold(const char* from, const char* to) {
  const int rc = ::rename(from, to);
  if (std::string(to).find(".old") != std::string::npos) holdHere();
  return rc;
}
int noLink(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

TEST(ClosingDuringTheSelfSwap, WaitsUntilTheNewBuildIsInPlace) {
  testutil::TempDir dir;
  const std::string own = dir / "launcher";
  writeFile(own, "old build");
  writeFile(own + ".new", "new build");
  orvl::SwapCalls calls;
  calls.link = noLink;
  calls.rename = renameAsideThenHold;
  EXPECT_EQ(closeDuring(
                [&] {
                  std::string err;
                  orvl::swapInNew(own, own + ".new", err, calls);
                },
                closeWhenHeld),
            0);
  EXPECT_EQ(readFile(own), "new build");
  EXPECT_EQ(readFile(own + ".old"), "old build");
  EXPECT_FALSE(exists(own + ".new"));
}

// The copy into the plugin folder is held from outside: this process keeps a
// write lease on the installed plugin file, so the child's open of it for the
// backup, the first step of the span, waits until the lease is let go. (The
// copy itself writes part files and renames them, which no lease holds up.)
TEST(ClosingDuringThePluginCopy, WaitsUntilTheCopyIsDone) {
  testutil::PluginBed bed;
  ASSERT_TRUE(bed.server->ok());
  const std::string xplRel = std::string(orvl::platform::pluginArchFolder()) + "/Orvane.xpl";
  ASSERT_TRUE(bed.publishPackage("Orvane-1.1.0.zip", {{xplRel, "plugin two"}, {"resources/readme.txt", "new"}}));
  writeFile(bed.pluginDir + "/" + xplRel, "plugin one");
  writeFile(bed.pluginDir + "/version.txt", "1.0.0");
  const std::string readme = bed.pluginDir + "/resources/readme.txt";
  writeFile(readme, "old");

  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGIO, &ignore, &before);  // the lease's break is announced by SIGIO
  const int lease = open((bed.pluginDir + "/" + xplRel).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lease, 0);
  if (fcntl(lease, F_SETLEASE, F_WRLCK) != 0) {
    close(lease);
    sigaction(SIGIO, &before, nullptr);
    GTEST_SKIP() << "no file lease here (" << std::strerror(errno) << ")";
  }
  int go[2];
  ASSERT_EQ(pipe(go), 0);

  orvl::Release rel;
  rel.version = "1.1.0";
  rel.url = "/files/Orvane-1.1.0.zip";
  rel.signature = testutil::signedByTestKey("xplane", rel.version, bed.fixtures + "/files/Orvane-1.1.0.zip");
  const int status = closeDuring(
      [&] {
        std::string err;
        orvl::installPlugin(bed.root, bed.pluginDir, "127.0.0.1", bed.port(), rel, {}, err);
      },
      [&] {
        char c;
        (void)!read(go[0], &c, 1);
      },
      [&] {
        // The child waits on the lease inside the span: tell it to close, give
        // it time to end, then let the copy go on.
        for (int i = 0; i < 3000 && fcntl(lease, F_GETLEASE) == F_WRLCK; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_NE(fcntl(lease, F_GETLEASE), F_WRLCK) << "the backup never reached the leased file";
        (void)!write(go[1], "x", 1);
        std::this_thread::sleep_for(300ms);
        fcntl(lease, F_SETLEASE, F_UNLCK);
      });
  close(lease);
  close(go[0]);
  close(go[1]);
  sigaction(SIGIO, &before, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readFile(bed.pluginDir + "/" + xplRel), "plugin two");
  EXPECT_EQ(readFile(readme), "new");
  EXPECT_EQ(readFile(bed.pluginDir + "/version.txt"), "1.1.0");
}

}  // namespace
