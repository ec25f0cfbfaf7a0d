// The launcher's actions, each run as a job: check, suppress, restore, launch.
// They read App.root and App.pluginDir without the lock (one job at a time)
// and write every step to the log.
#pragma once
#include "app/app.h"

// How an action runs, with the launcher's values as defaults; the command-line
// tool and the tests pass their own.
struct ActionOptions {
  // Whether the check also looks for a newer launcher build and installs it.
  // The command-line tool turns it off: it must never replace itself with a
  // launcher build.
  bool checkSelfUpdate = true;
  // Pause between two checks of the launch wait, in milliseconds (tests
  // shorten it to walk the 90 checks quickly).
  int launchPollMs = 2000;
  // Also handed every line the action writes to the log (the command-line
  // tool prints them).
  LogFn echo;
  // Also handed every progress report of the pass and the restore.
  orvl::ProgressFn progressEcho;
};

// Fetches the geometry, the plugin release and (when checkSelfUpdate) a newer
// launcher, in that order; stores the results in App.
void actionCheck(const ActionOptions& opts = ActionOptions());

// "Update & Suppress": check, restore any previous pass, run a new one.
// True when a pass was applied.
bool doSuppress(const ActionOptions& opts = ActionOptions());

// "Restore originals". True when X-Plane was not running and every file the
// restore considered was put back (the window ignores the result).
bool doRestore(const ActionOptions& opts = ActionOptions());

// "Launch X-Plane": prepare the scenery per the checkbox, start X-Plane, wait
// for it to come up (a check every 2 s, 90 checks), then ask the launcher to quit.
void doLaunch(const ActionOptions& opts = ActionOptions());
