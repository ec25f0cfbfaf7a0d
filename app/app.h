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

  // Append one line to the log (at most 400 kept, oldest dropped). Never call
  // while holding `mutex`.
  void say(const std::string& line);
};

extern App g_app;

// The log callback handed to long operations.
using orvl::LogFn;
extern const LogFn LOG;

// Start `job` on a detached thread unless one runs; a request while busy is dropped.
void run(const std::string& label, std::function<void()> job);

// Recompute what the disk and the process list say; `full` also the stale backups.
void refreshLocal(bool full);
