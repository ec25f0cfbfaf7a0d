/*
 * Prepares the launcher's global state before any window opens. Command-line options are laid over
 * g_app's defaults, a single-instance lock is taken, and a leftover self-update copy and stale
 * work folders are removed. Then the X-Plane root is found and the local state gets a first
 * refresh. The order matters: the sweeps rely on the lock being held, and the plugin folder is
 * built from the resolved root.
 */
#include "app/startup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/app.h"
#include "app/command_line.h"
#include "host/discovery.h"
#include "host/file_status.h"
#include "host/paths.h"
#include "host/work_folder.h"

const char kTranslocatedLine[] =
    "!! macOS runs the launcher from a temporary copy, so it cannot find X-Plane beside itself "
    "nor update itself: move \"Orvane Launcher.app\" into the X-Plane 12 folder with Finder, "
    "then start it again.";

namespace {
// A self-update leaves the old build beside us; it may still be busy for a moment.
void startOldCopySweeper() {
  if (!orvl::fileExists(orvl::selfPath() + ".old")) return;
  std::thread([] {
    // Tries up to 30 times, half a second apart, so for about 15 seconds. It stops as soon as the
    // old copy is gone.
    for (int i = 0; i < 30; ++i) {
      if (!orvl::fileExists(orvl::selfPath() + ".old")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      orvl::sweepOldSelf();
    }
  }).detach();
}
}  // namespace

void startup(int argc, char** argv, const StartupOptions& options) {
  CommandLine cl;
  // The current values are copied in first, so a host or port missing from the command line keeps
  // g_app's value.
  cl.host = g_app.host;
  cl.port = g_app.port;
  parseCommandLine(argc, argv, cl);
  g_app.host = cl.host;
  g_app.port = cl.port;
  g_app.root = cl.root;

  if (!orvl::acquireSingleLock()) {
    std::fputs("Orvane Launcher is already running.\n", stderr);
    std::exit(0);
  }
  orvl::sweepOldSelf();
  startOldCopySweeper();
  // Private working folders a crashed run left; with the lock held none is in use.
  orvl::sweepWorkFolders(orvl::tempDir());
  orvl::sweepWorkFolders(orvl::exeDir());

  g_app.restoreOnQuit = orvl::loadQuitRestore();
  g_app.root = orvl::canonicalRoot(
      orvl::findRootFrom(g_app.root, options.launcherDir, options.translocated));
  if (!g_app.root.empty()) {
    orvl::rememberRoot(g_app.root);
    g_app.pluginDir = g_app.root + "Resources/plugins/Orvane";
  }
  refreshLocal(true);
  if (options.translocated) g_app.say(kTranslocatedLine);
  if (!g_app.root.empty())
    g_app.say("X-Plane: " + g_app.root);
  else
    g_app.say("!! X-Plane 12 was not found. Use Browse to point at it.");
}
