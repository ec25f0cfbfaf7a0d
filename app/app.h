// The state shared by the window and the jobs, its log and the one-job runner.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/log_fn.h"
#include "maps/geometry.h"
#include "net/net.h"
#include "scenery/progress.h"
#include "scenery/suppression.h"
#include "update/release.h"

struct App {
  std::mutex mutex;  // guards every field below except the atomics
  std::string root;       // X-Plane folder, ending with "/"; empty while unknown
  std::string pluginDir;  // root + "Resources/plugins/Orvane"
  std::string host = orvl::kDefaultHost;
  std::atomic<bool> selfUpdated{false};  // set by the check job, read by the window
  int port = orvl::kDefaultPort;
  std::vector<std::string> log;
  std::atomic<bool> busy{false};
  std::string busyLabel;
  orvl::Progress progress;  // of the running pass or restore; filesTotal 0 while there is none
  orvl::Geometry geometry;
  bool geometryLoaded = false;
  orvl::Suppression suppression;
  std::vector<std::string> staleBackups;
  orvl::Release release;
  bool releaseKnown = false;
  std::string pluginVersion;
  bool xplaneRunning = false;
  bool pluginInstalled = false;
  std::atomic<bool> suppressEnabled{true};  // set by the window, read by the launch job
  bool restoreOnQuit = true;
  std::atomic<bool> quitRequested{false};
  // A package or launcher download runs (the window offers Cancel), and Cancel
  // was pressed; cleared when a job starts.
  std::atomic<bool> downloading{false};
  std::atomic<bool> cancelDownload{false};

  // Append one line to the log (at most 400 kept, oldest dropped). Never call
  // while holding `mutex`.
  void say(const std::string& line);
};

extern App g_app;

// The log callback handed to long operations. A "!! " line that carries the
// system's text for EPERM or EACCES is followed, once per job, by a line
// saying what to do about it (platform::permissionHint).
using orvl::LogFn;
extern const LogFn LOG;

// True for a "!! " line carrying the system's text for EPERM or EACCES.
bool deniedByTheSystem(const std::string& line);

// Writes one line to the log and to `echo` when set; a first refusal by the
// system in this job is followed by the line that says what to do about it.
void logLine(const std::string& line, const LogFn& echo);

// The window's frame loop sleeps until something changes; jobs wake it through
// this hook (the window posts an empty event). Log lines, progress and the end
// of a job call it. An empty hook (the default, and after the window is gone)
// does nothing.
void setWakeHook(std::function<void()> hook);
void wakeWindow();

// Progress of the running job's pass or restore: stored in App for the window,
// which is woken.
void reportProgress(const orvl::Progress& p);

// Start `job` on a detached thread unless one runs; a request while busy is dropped.
void run(const std::string& label, std::function<void()> job);

// Recompute what the disk and the process list say; `full` also the stale backups.
void refreshLocal(bool full);
