// orvane-cli: the launcher's scenery actions without a window, for scripts,
// tests and benchmarks. It writes the same files as the launcher, prints every
// log line on standard output and never updates itself.
//   orvane-cli suppress [--root R] [--host H[:P]]  exit 0 only when a pass was applied
//   orvane-cli restore  [--root R]                 exit 0 when nothing failed
//   orvane-cli status   [--root R]                 the suppression state and stale backups
// Without --root the X-Plane folder is found as the launcher finds it, and
// named on the first line. Exit status 1 when the action did not succeed
// (X-Plane running included), 2 for a wrong command line, a folder that is not
// X-Plane's or no X-Plane folder found.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/actions.h"
#include "app/app.h"
#include "app/command_line.h"
#include "app/window_model.h"
#include "host/discovery.h"
#include "host/paths.h"
#include "host/process.h"
#include "scenery/restore.h"

namespace {

const char kUsage[] =
    "usage: orvane-cli suppress [--root FOLDER] [--host HOST[:PORT]]\n"
    "       orvane-cli restore  [--root FOLDER]\n"
    "       orvane-cli status   [--root FOLDER]\n"
    "       orvane-cli --help | --version\n"
    "Without --root the X-Plane 12 folder is found as the launcher finds it.\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Progress of the pass and the restore: on a terminal one line rewritten in
// place (log lines go above it), otherwise a plain line per report.
struct ProgressLine {
  bool terminal = false;
  std::string shown;  // the line being rewritten; empty when none is open
};
ProgressLine g_progress;

void printLine(const std::string& line) {
  if (!g_progress.shown.empty()) std::fputs("\r\033[K", stdout);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  if (!g_progress.shown.empty()) std::fputs(g_progress.shown.c_str(), stdout);
  std::fflush(stdout);
}

void printProgress(const orvl::Progress& p) {
  const std::string text = "   " + progressText(p);
  if (!g_progress.terminal) {
    std::fputs((text + "\n").c_str(), stdout);
  } else {
    std::fputs(("\r" + text + "\033[K").c_str(), stdout);
    g_progress.shown = text;
    if (p.filesDone >= p.filesTotal) {  // at the totals: the line stays as it is
      std::fputc('\n', stdout);
      g_progress.shown.clear();
    }
  }
  std::fflush(stdout);
}

int status() {
  const orvl::Suppression s = orvl::suppressionState(g_app.pluginDir);
  if (s.suppressed)
    printLine("Scenery: Orvane modified - lights suppressed (" + std::to_string(s.airports) + " airport(s) in " +
              std::to_string(s.files) + " file(s))  [sig " + s.sig + ", by " + s.owner + "]");
  else
    printLine("Scenery: original - lights not suppressed");
  for (const std::string& f : orvl::staleBackups(g_app.root, g_app.pluginDir))
    printLine("Stale backup: " + f + ".orvane-orig");
  if (orvl::simRunning(g_app.root)) printLine("X-Plane is running from this folder.");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (answerInfoRequest(argc, argv, kUsage)) return 0;
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  if (cmd != "suppress" && cmd != "restore" && cmd != "status") return usage();
  CommandLine cl;
  cl.host = g_app.host;
  cl.port = g_app.port;
  parseCommandLine(argc, argv, cl);

  if (!cl.root.empty()) {
    g_app.root = orvl::canonicalRoot(orvl::folderForm(cl.root));
  } else {
    g_app.root = orvl::canonicalRoot(orvl::findRoot(""));
    if (g_app.root.empty()) {
      std::fputs("orvane-cli: X-Plane 12 was not found (give it with --root); looked at:\n", stderr);
      for (const std::string& place : orvl::findRootProbed()) std::fprintf(stderr, "  %s\n", place.c_str());
      return 2;
    }
    printLine("X-Plane: " + g_app.root);
  }
  g_app.host = cl.host;
  g_app.port = cl.port;
  g_app.pluginDir = g_app.root + "Resources/plugins/Orvane";
  g_app.restoreOnQuit = orvl::loadQuitRestore();
  g_progress.terminal = isatty(STDOUT_FILENO) == 1;

  if (!orvl::looksLikeXPlane(g_app.root)) {
    std::fprintf(stderr, "orvane-cli: %s is not an X-Plane 12 folder\n", g_app.root.c_str());
    return 2;
  }
  if (cmd == "status") return status();
  ActionOptions opts;
  opts.checkSelfUpdate = false;  // never replace this tool with a launcher build
  opts.echo = printLine;
  opts.progressEcho = printProgress;
  if (cmd == "suppress") return doSuppress(opts) ? 0 : 1;
  return doRestore(opts) ? 0 : 1;
}
