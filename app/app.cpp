/*
 * Holds the one App shared by the window and the jobs, and the functions that change it. Log lines
 * and progress are stored under g_app.mutex and then wake the window through a hook that the
 * window can replace or clear. run() admits one job at a time on a detached thread, resets the
 * per-job flags before starting it, and refreshes the disk and process state when the job ends.
 */
#include "app/app.h"

#include "host/file_status.h"
#include "host/paths.h"
#include "host/platform.h"
#include "host/process.h"
#include "scenery/restore.h"
#include "update/release.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

App g_app;

namespace {
std::atomic<bool> g_permissionHinted{false};  // this job has said what to do about a refusal
}  // namespace

bool deniedByTheSystem(const std::string& line) {
  // Only error lines count: the line must start with "!! " and contain this C library's strerror
  // text for EPERM or EACCES.
  if (line.compare(0, 3, "!! ") != 0) return false;
  return line.find(std::strerror(EPERM)) != std::string::npos || line.find(std::strerror(EACCES)) != std::string::npos;
}

void logLine(const std::string& line, const LogFn& echo) {
  g_app.say(line);
  if (echo) echo(line);
  // exchange lets only the first refusal in a job add the hint, even when several threads log at
  // once; run() clears the flag.
  if (deniedByTheSystem(line) && !g_permissionHinted.exchange(true)) {
    const std::string hint = orvl::platform::permissionHint();
    g_app.say(hint);
    if (echo) echo(hint);
  }
}

const LogFn LOG = [](const std::string& line) { logLine(line, LogFn()); };

namespace {
std::mutex g_wakeMtx;  // the hook is cleared while job threads may still call it
std::function<void()> g_wake;
}  // namespace

void setWakeHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lk(g_wakeMtx);
  g_wake = std::move(hook);
}

// The hook runs with g_wakeMtx held, so setWakeHook waits for a call in progress before replacing
// or clearing it.
void wakeWindow() {
  std::lock_guard<std::mutex> lk(g_wakeMtx);
  if (g_wake) g_wake();
}

void reportProgress(const orvl::Progress& p) {
  {
    std::lock_guard<std::mutex> lk(g_app.mutex);
    g_app.progress = p;
  }
  wakeWindow();
}

void App::say(const std::string& line) {
  {
    std::lock_guard<std::mutex> lk(mutex);
    log.push_back(line);
    // One line in, at most one dropped: the log stays at 400 lines.
    if (log.size() > 400) log.erase(log.begin());
  }
  wakeWindow();
}

void run(const std::string& label, std::function<void()> job) {
  if (g_app.busy.exchange(true)) return;  // one job at a time; the request is dropped
  {
    std::lock_guard<std::mutex> lk(g_app.mutex);
    g_app.busyLabel = label;
    g_app.progress = orvl::Progress();
  }
  // Reset before the thread starts so the new job can show the hint again and a Cancel from the
  // last job does not carry over.
  g_permissionHinted = false;
  g_app.cancelDownload = false;
  try {
    std::thread([job = std::move(job)] {
      job();
      // The full refresh runs before busy is cleared, so the window sees the new disk state by the
      // time it is idle again.
      refreshLocal(true);
      {
        std::lock_guard<std::mutex> lk(g_app.mutex);
        g_app.busyLabel.clear();
        g_app.progress = orvl::Progress();
      }
      g_app.busy = false;
      wakeWindow();  // the window redraws without the busy label, or ends on a quit request
    }).detach();
  } catch (const std::system_error& e) {
    {
      // std::thread throws system_error when no thread can be created; the busy state is undone
      // and the failure logged instead.
      std::lock_guard<std::mutex> lk(g_app.mutex);
      g_app.busyLabel.clear();
    }
    g_app.busy = false;
    g_app.say(std::string("!! could not start the job (") + label + "): " + e.what());
  }
}

// With full, the stale-backup scan runs outside the lock on copies of root and pluginDir; the
// other checks run under it.
void refreshLocal(bool full) {
  std::vector<std::string> stale;
  if (full) {
    std::string root, pluginDir;
    {
      std::lock_guard<std::mutex> lk(g_app.mutex);
      root = g_app.root;
      pluginDir = g_app.pluginDir;
    }
    stale = orvl::staleBackups(root, pluginDir);
  }
  std::lock_guard<std::mutex> lk(g_app.mutex);
  if (full) g_app.staleBackups = std::move(stale);
  g_app.suppression = orvl::suppressionState(g_app.pluginDir);
  g_app.xplaneRunning = orvl::simRunning(g_app.root);
  g_app.pluginInstalled = orvl::fileExists(orvl::xplPath(g_app.pluginDir));
  g_app.pluginVersion = orvl::installedPluginVersion(g_app.pluginDir);
}
