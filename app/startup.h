// Start-up: command line, single instance, old-copy sweep, preference, root.
#pragma once

#include <string>

#include "host/discovery.h"
#include "host/paths.h"

struct StartupOptions {
  std::string launcherDir = orvl::exeDir();  // where discovery looks first
  // macOS runs the launcher from a temporary copy of itself (App Translocation).
  bool translocated = orvl::launcherTranslocated();
};

// The line logged at start-up by a translocated launcher.
extern const char kTranslocatedLine[];

// Fills g_app from the command line, the settings and discovery. Ends the
// process with status 0 when another launcher holds the lock.
void startup(int argc, char** argv, const StartupOptions& options = StartupOptions());
