/*
 * Tests the global g_app state and the job runner. The log keeps its newest 400 lines. run() takes
 * one job at a time and silently drops a request that arrives while busy. The local state is
 * refreshed before busy clears. A permission hint follows the first refusal in each job. The wake
 * hook fires for each logged line, each progress report and each job's end. Every test shares the
 * one g_app, so each job test first waits for the previous job to go idle.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <future>
#include <thread>

#include "app/app.h"
#include "host/platform.h"

namespace {
// Polls busy every 10 ms, up to 500 times (5 s). Returns whether idle was reached, so a hung job
// fails the test instead of blocking it.
bool waitUntilIdle() {
  for (int i = 0; i < 500 && g_app.busy; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !g_app.busy;
}
}  // namespace

TEST(AppLog, KeepsAtMost400LinesDroppingTheOldest) {
  {
    std::lock_guard<std::mutex> lk(g_app.mutex);
    g_app.log.clear();
  }
  for (int i = 0; i < 401; ++i) g_app.say("line " + std::to_string(i));
  std::lock_guard<std::mutex> lk(g_app.mutex);
  ASSERT_EQ(g_app.log.size(), 400u);
  EXPECT_EQ(g_app.log.front(), "line 1");
  EXPECT_EQ(g_app.log.back(), "line 400");
}

TEST(Jobs, OneAtATimeAndASecondRequestIsDroppedSilently) {
  ASSERT_TRUE(waitUntilIdle());
  size_t logBefore;
  {
    std::lock_guard<std::mutex> lk(g_app.mutex);
    logBefore = g_app.log.size();
  }
  // The gate holds the first job inside its body until release.set_value(), keeping busy true
  // while the second request arrives. The lambda holds its own copy of the shared_future.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> firstRuns{0}, secondRuns{0};

  run("first", [&, gate] {
    ++firstRuns;
    gate.wait();
  });
  // busy is already true when run() returns, so it is set before the job's body has to start.
  EXPECT_TRUE(g_app.busy);
  {
    std::lock_guard<std::mutex> lk(g_app.mutex);
    EXPECT_EQ(g_app.busyLabel, "first");
  }
  // Arrives while "first" holds the runner, so it must neither replace the label, log a line, nor
  // run (secondRuns stays 0).
  run("second", [&] { ++secondRuns; });
  {
    std::lock_guard<std::mutex> lk(g_app.mutex);
    EXPECT_EQ(g_app.busyLabel, "first");
    EXPECT_EQ(g_app.log.size(), logBefore);  // nothing said about the dropped request
  }
  release.set_value();
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(firstRuns, 1);
  EXPECT_EQ(secondRuns, 0);
  std::lock_guard<std::mutex> lk(g_app.mutex);
  // The label clears together with busy.
  EXPECT_EQ(g_app.busyLabel, "");
}

TEST(Jobs, AcceptsTheNextJobOnceIdle) {
  ASSERT_TRUE(waitUntilIdle());
  std::atomic<int> runs{0};
  run("one", [&] { ++runs; });
  ASSERT_TRUE(waitUntilIdle());
  // Once the first job is idle, the next request is accepted and runs.
  run("two", [&] { ++runs; });
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(runs, 2);
}

// The body sets xplaneRunning to false. Finding it true once idle shows the refresh ran after the
// body and before busy cleared, because waitUntilIdle returns only when busy is false.
TEST(Jobs, TheLocalStateIsRefreshedBeforeBusyClears) {
  ASSERT_TRUE(waitUntilIdle());
  {
    std::lock_guard<std::mutex> lk(g_app.mutex);
    g_app.root.clear();  // no X-Plane folder: the running test answers true
    g_app.pluginDir.clear();
  }
  run("refresh check", [] {
    std::lock_guard<std::mutex> lk(g_app.mutex);
    g_app.xplaneRunning = false;
  });
  ASSERT_TRUE(waitUntilIdle());
  std::lock_guard<std::mutex> lk(g_app.mutex);
  EXPECT_TRUE(g_app.xplaneRunning);
  EXPECT_FALSE(g_app.pluginInstalled);
}

// deniedByTheSystem must accept only "!! " lines carrying the system's EPERM or EACCES text. A
// failure without that text, an indented detail line and a line not starting with "!! " do not
// count.
TEST(PermissionHint, FollowsTheFirstRefusalOfEachJobOnce) {
  const std::string hint = orvl::platform::permissionHint();
  const std::string eperm = std::strerror(EPERM), eacces = std::strerror(EACCES);
  struct Case {
    std::string line;
    bool denied;
  } cases[] = {
      {"!! /x/apt.dat: could not open /x/apt.dat (" + eperm + ")", true},
      {"!! could not write into the plugin folder: " + eacces, true},
      {"!! /x/apt.dat: backup copy failed for /x/apt.dat", false},
      {"   FAILED    /x/apt.dat  - " + eperm, false},  // a detail line; its "!! " summary carries the hint
      {"Operation " + eperm, false},
  };
  for (const Case& c : cases) EXPECT_EQ(deniedByTheSystem(c.line), c.denied) << c.line;

  // Two jobs, each refused twice and once more in another way: one hint per
  // job, right after its first refusal.
  ASSERT_TRUE(waitUntilIdle());
  {
    std::lock_guard<std::mutex> lk(g_app.mutex);
    g_app.log.clear();
  }
  // Each job logs "start", the EPERM refusal twice, then the EACCES refusal. The hint appears only
  // after the first, so the once-per-job state resets with each new job.
  for (const char* label : {"first", "second"}) {
    run(label, [&] {
      LOG("start");
      LOG(cases[0].line);
      LOG(cases[0].line);
      LOG(cases[1].line);
    });
    ASSERT_TRUE(waitUntilIdle());
  }
  std::lock_guard<std::mutex> lk(g_app.mutex);
  // The expected log is this five-line sequence twice over, ten lines in all.
  const std::vector<std::string> job = {"start", cases[0].line, hint, cases[0].line, cases[1].line};
  std::vector<std::string> want = job;
  want.insert(want.end(), job.begin(), job.end());
  EXPECT_EQ(g_app.log, want);
}

// Expected wake count: one for the LOG line, a second for reportProgress and a third for the job's
// end.
TEST(WakeHook, JobsWakeTheWindowForLinesProgressAndTheirEnd) {
  ASSERT_TRUE(waitUntilIdle());
  std::atomic<int> wakes{0};
  setWakeHook([&] { ++wakes; });
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> atLine{-1}, atProgress{-1};
  run("waking", [&, gate] {
    LOG("a line");
    atLine = wakes.load();
    // The expectations read filesDone 1 and bytesTotal 20 from this report.
    reportProgress({1, 2, 10, 20});
    atProgress = wakes.load();
    gate.wait();
  });
  // Waits up to 1 s for the job to pass its progress step.
  for (int i = 0; i < 500 && atProgress < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(atLine, 1);
  EXPECT_EQ(atProgress, 2);
  {
    std::lock_guard<std::mutex> lk(g_app.mutex);
    EXPECT_EQ(g_app.progress.filesDone, 1);
    EXPECT_EQ(g_app.progress.bytesTotal, 20);
  }
  release.set_value();
  ASSERT_TRUE(waitUntilIdle());
  // The end-of-job wake may come just after busy clears, so it is awaited separately.
  for (int i = 0; i < 500 && wakes < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(wakes, 3) << "the end of the job wakes the window";
  // With the hook cleared, the LOG at 557 must not wake anything, so the count stays 3.
  setWakeHook({});
  {
    std::lock_guard<std::mutex> lk(g_app.mutex);
    EXPECT_EQ(g_app.progress.filesTotal, 0) << "progress ends with its job";
  }
  LOG("after the window");
  EXPECT_EQ(wakes, 3);
}
