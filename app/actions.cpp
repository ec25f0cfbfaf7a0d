/*
 * Runs the launcher's actions against the shared App: the check fetches the published geometry,
 * then the plugin release, then optionally a launcher update; suppress and restore change the
 * scenery files; launch prepares the scenery, starts X-Plane and waits for it. Each action logs
 * through logFor, which adds the options' echo, and reports progress through progressFor. Network
 * and file work runs without g_app.mutex, and the lock is taken only to read or store results.
 * Lines written while the lock is held go through HeldLines, because App::say locks the mutex
 * itself.
 */
#include "app/actions.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "host/file_work.h"
#include "host/paths.h"
#include "host/process.h"
#include "maps/geometry.h"
#include "scenery/pass.h"
#include "scenery/restore.h"
#include "update/release.h"
#include "update/self_update.h"

namespace {

// The application log, and the options' echo when there is one.
LogFn logFor(const ActionOptions& opts) {
  // With no echo the shared LOG is returned as is; otherwise each line goes through logLine with
  // the echo, so App's log still gets it.
  if (!opts.echo) return LOG;
  return [echo = opts.echo](const std::string& line) { logLine(line, echo); };
}

orvl::ProgressFn progressFor(const ActionOptions& opts) {
  // Each report is stored in App and wakes the window first, then goes to the options' echo when
  // one is set.
  return [echo = opts.progressEcho](const orvl::Progress& p) {
    reportProgress(p);
    if (echo) echo(p);
  };
}

bool simRunningHere() { return orvl::simRunning(g_app.root); }

// Appends lines to App.log while the caller holds the lock (no 400-line trim),
// and hands them to the echo once the lock is released.
struct HeldLines {
  const LogFn& echoFn;
  std::vector<std::string> lines;
  // Called with g_app.mutex held, where App::say would lock again, so the line is pushed directly
  // and also kept for echo().
  void add(const std::string& line) {
    g_app.log.push_back(line);
    lines.push_back(line);
  }
  // Call only after the lock is released; the list is cleared, so a second call echoes nothing.
  void echo() {
    if (echoFn)
      for (const std::string& l : lines) echoFn(l);
    lines.clear();
  }
};

// A newer launcher build, swapped in for the next start.
void checkLauncherUpdate(const ActionOptions& opts) {
  bool updated = false;
  std::string err;
  // downloading is raised only around selfUpdate so the window offers Cancel; selfUpdate is handed
  // cancelDownload to see the press.
  g_app.downloading = true;
  const bool ok = orvl::selfUpdate(g_app.host, g_app.port, logFor(opts), updated, err, {}, &g_app.cancelDownload);
  g_app.downloading = false;
  HeldLines held{opts.echo, {}};
  {
    std::lock_guard<std::mutex> lk(g_app.mutex);
    if (ok)
      g_app.selfUpdated = updated;
    else
      held.add("!! launcher update: " + err);
  }
  held.echo();
}

}  // namespace

void actionCheck(const ActionOptions& opts) {
  HeldLines held{opts.echo, {}};
  orvl::Geometry geo;
  std::string err;
  // The fetch runs without the lock; only storing its result takes it, so the window keeps drawing
  // during the network call.
  const bool ok = orvl::fetchGeometry(g_app.host, g_app.port, geo, err);
  {
    std::lock_guard<std::mutex> lk(g_app.mutex);
    if (ok) {
      g_app.geometry = std::move(geo);
      g_app.geometryLoaded = true;
      const orvl::Geometry& g = g_app.geometry;
      held.add("Database: " + std::to_string(g.airports.size()) + " airport(s), " + std::to_string(g.barCount) +
               " bar(s), " + std::to_string(g.variantCount) + " add-on map(s)  [rev " + g.rev + "]");
    } else {
      // A failed fetch leaves the older geometry in place, but doSuppress refuses to run a pass
      // while geometryLoaded is false.
      g_app.geometryLoaded = false;
      held.add("!! " + err);
    }
  }
  held.echo();

  orvl::Release rel;
  std::string err2;
  // A failed release fetch is not logged and leaves any earlier release and releaseKnown
  // untouched.
  if (orvl::fetchLatest(g_app.host, g_app.port, rel, err2, "xplane")) {
    std::lock_guard<std::mutex> lk(g_app.mutex);
    g_app.release = rel;
    g_app.releaseKnown = true;
  }

  if (opts.checkSelfUpdate) checkLauncherUpdate(opts);
}

bool doSuppress(const ActionOptions& opts) {
  const LogFn log = logFor(opts);
  // Checked before any network work, so with X-Plane running nothing is fetched or changed.
  if (simRunningHere()) {
    log("!! X-Plane is running. Close it first.");
    return false;
  }
  log("Fetching the published maps from " + g_app.host + "...");
  actionCheck(opts);

  std::unique_lock<std::mutex> lk(g_app.mutex);
  // Without geometry no pass runs; the message depends on whether an earlier pass is still in
  // place.
  if (!g_app.geometryLoaded) {
    lk.unlock();
    if (orvl::suppressionState(g_app.pluginDir).suppressed)
      log("Your scenery is left exactly as it is - nothing was touched.");
    else
      log("Nothing was changed - start X-Plane normally.");
    return false;
  }
  // Copied so the pass can run without holding the lock for its whole length.
  const orvl::Geometry geometry = g_app.geometry;
  lk.unlock();
  lk.lock();
  const bool restoreOnQuit = g_app.restoreOnQuit;
  lk.unlock();

  orvl::PassResult r;
  {
    const orvl::FileWork files;  // closing the window waits for the restore and the pass
    const orvl::ProgressFn progress = progressFor(opts);
    log("Restoring any previous pass...");
    // The previous pass is undone first so the new pass starts from the original files; its
    // failure count is not collected here.
    orvl::restoreAll(g_app.pluginDir, log, g_app.root, nullptr, progress);
    r = orvl::applyPass(g_app.root, g_app.pluginDir, geometry, log, restoreOnQuit, g_app.host, g_app.port,
                        progress);
  }
  if (!r.ok) {
    log("!! " + r.message);
    return false;
  }
  log("Suppressed " + std::to_string(r.airports) + " airport(s) across " + std::to_string(r.files) + " file(s), " +
      std::to_string(r.cuts) + " cut(s).");
  if (r.addonPacks != 0) log("   " + std::to_string(r.addonPacks) + " add-on pack(s) from their own published map.");
  if (r.lightRuns != 0)
    log("   " + std::to_string(r.lightRuns) + " light run(s) recorded to put back while nobody is controlling.");
  log("Verified: Orvane scenery files have been imported.");
  return true;
}

bool doRestore(const ActionOptions& opts) {
  const LogFn log = logFor(opts);
  if (simRunningHere()) {
    log("!! X-Plane is running. Close it first.");
    return false;
  }
  log("Restoring the original scenery...");
  int32_t failed = 0;
  int32_t n = 0;
  {
    const orvl::FileWork files;  // closing the window waits for the restore
    // A count of 0 is reported as nothing suppressed; failed counts the files that could not be
    // put back.
    n = orvl::restoreAll(g_app.pluginDir, log, g_app.root, &failed, progressFor(opts));
  }
  if (n != 0 && failed != 0)
    log("!! " + std::to_string(failed) +
        " file(s) could NOT be put back - see the lines above. The scenery is NOT fully restored.");
  else if (n != 0)
    log("Original scenery files have been restored.");
  else
    log("   (nothing was suppressed)");
  // Only failed decides the result, so a restore with nothing to do returns true.
  return failed == 0;
}

namespace {

// 90 checks at the default 2000 ms pause make the three minutes named in the failure message.
constexpr int kLaunchChecks = 90;
constexpr int kFirstLogCheck = 20;  // the 21st check, about 40 s in

struct LogStamp {
  bool exists = false;
  long long mtime = 0;
  long long size = 0;
};

// A missing or unreadable file gives exists false with mtime and size 0.
LogStamp logStamp(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, static_cast<long long>(st.st_mtime), static_cast<long long>(st.st_size)};
}

}  // namespace

void doLaunch(const ActionOptions& opts) {
  const LogFn log = logFor(opts);
  // With suppression off the launch puts the originals back instead; a failed suppress or restore
  // does not stop the start.
  if (g_app.suppressEnabled) {
    if (!doSuppress(opts)) log("Starting X-Plane anyway.");
  } else {
    doRestore(opts);
  }
  const std::string logPath = g_app.root + "Log.txt";
  const LogStamp before = logStamp(logPath);  // 0 and 0 when there is none
  std::string err;
  if (!orvl::startSim(g_app.root, err)) {
    log("!! " + err);
    return;
  }
  log("X-Plane is starting - waiting for it to come up...");
  bool up = false;
  for (int i = 0; i < kLaunchChecks; ++i) {
    if (simRunningHere()) {
      up = true;
      break;
    }
    if (i >= kFirstLogCheck) {
      const LogStamp now = logStamp(logPath);
      // Log.txt counts as a sign of life when it is newer, or the same second but a different
      // size; e.g. before {false,0,0} and now {true,t,n} with t>0 passes.
      if (now.exists && (now.mtime > before.mtime || (now.mtime == before.mtime && now.size != before.size))) {
        up = true;
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(opts.launchPollMs));
  }
  if (!up) {
    log("!! X-Plane did not come up within three minutes. Press Restore originals if you are done.");
    return;
  }
  log("X-Plane is running. Closing the launcher.");
  // run() wakes the window once this job ends, and the window then sees the quit request.
  g_app.quitRequested = true;
}
