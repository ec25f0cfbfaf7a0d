// What the window shows, decided from a per-frame copy of App. Plain functions,
// so every decision is testable without a window; draw() only renders them.
#pragma once
#include <string>
#include <vector>

#include "scenery/progress.h"
#include "scenery/suppression.h"

struct Snapshot {
  std::string root;
  std::string busyLabel;
  bool busy = false;
  orvl::Progress progress;
  bool selfUpdated = false;
  bool unsignedBuild = false;  // made without the publisher's key: checks no signature
  bool downloading = false;    // the job downloads a package or build, which Cancel ends
  bool geometryLoaded = false;
  std::string geometryRev;
  bool xplaneRunning = false;
  bool pluginInstalled = false;
  std::string pluginVersion;
  bool releaseKnown = false;
  std::string releaseVersion;
  orvl::Suppression suppression;
  std::vector<std::string> staleBackups;
  bool suppressEnabled = true;
  bool restoreOnQuit = true;
  std::string host;
  int port = 443;
};

// Copies what the window needs under App's mutex (busy and selfUpdated as atomics/bytes).
Snapshot takeSnapshot();

enum class Tone { Plain, Go, Stop, Amber, Muted };

struct StatusRow {
  const char* label = "";
  Tone dot = Tone::Plain;
  std::string text;
  Tone textTone = Tone::Plain;
  std::string note;  // drawn after the text in amber when not empty
  std::string button;  // drawn at the right when not empty
  bool buttonEnabled = false;
};

// "Launcher v1.0.0 · plugin 1.2.0", with " (unsigned build)" after the
// launcher's version for a build without the publisher's key.
std::string headerText(const Snapshot& s);
bool updateAvailable(const Snapshot& s);

StatusRow xplaneRow(const Snapshot& s);
StatusRow pluginRow(const Snapshot& s);
StatusRow serverRow(const Snapshot& s);
StatusRow sceneryRow(const Snapshot& s);
StatusRow simRow(const Snapshot& s);
StatusRow bridgeRow(const Snapshot& s);

// True when the suppression in force was made from another geometry revision
// than the one loaded. A signature "REV+hash" (a pass that folded in taxi
// networks) counts as made from REV: the networks are not the map revision.
bool fromOlderMap(const Snapshot& s);

std::string staleNoticeText(const Snapshot& s);

bool launchEnabled(const Snapshot& s);
bool suppressButtonEnabled(const Snapshot& s);
bool restoreEnabled(const Snapshot& s);

// The Scenery row's small "Show" button (the taken-lights window): there while
// the suppression is in force, usable while no job runs.
bool showTakenVisible(const Snapshot& s);
bool showTakenEnabled(const Snapshot& s);

// What an open taken-lights window does when no job runs: it was read for the
// suppression `shown` (sig, airports, files); a restore closes it, another pass
// reads it again, and an unchanged suppression keeps it.
enum class TakenViewStep { Keep, Reload, Close };
TakenViewStep takenViewStep(const Snapshot& s, const orvl::Suppression& shown);

// A log line's colour: "!" first is an error, " " first a detail.
Tone logTone(const std::string& line);

// Arguments for the restarted launcher: none for the default host, else
// "--host" host:port.
std::vector<std::string> restartArgs(const std::string& host, int port);

// Progress of a pass or restore beside the busy label: shown while a job runs
// and has reported totals.
bool showProgress(const Snapshot& s);
// "412 of 1,031 files, 180 of 420 MB" (units of 1000: KB below 1 MB, MB with
// one decimal below 10 MB; no bytes part when there are none to read).
std::string progressText(const orvl::Progress& p);
// How full the bar is, 0 to 1: by bytes, or by files when there are no bytes.
float progressFraction(const orvl::Progress& p);

// The frame loop's pace. How long it may sleep waiting for events before the
// next frame: not at all while `eagerFrames` remain (the frames ImGui needs to
// settle after input); while a job runs, until 1/30 s after the last frame;
// otherwise until the 2-second local refresh is due.
inline constexpr double kBusyFrameSeconds = 1.0 / 30;
inline constexpr double kRefreshSeconds = 2.0;
double frameWait(bool busy, int eagerFrames, double now, double lastRefresh, double lastFrame);
