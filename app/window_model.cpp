/*
 * Turns App's shared state into what the main window shows. takeSnapshot copies the fields once
 * per frame, and every other function here reads only that copy or its arguments, never App. The
 * row builders, enable tests, taken-lights step, progress text and frame pacing are each decided
 * from the snapshot. None draws or locks anything, so the same snapshot always gives the same
 * answers.
 */
#include "app/window_model.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "app/app.h"
#include "net/net.h"
#include "update/release.h"
#include "update/signature.h"

namespace {
StatusRow row(const char* label, Tone dot, std::string text) {
  StatusRow r;
  r.label = label;
  r.dot = dot;
  r.text = std::move(text);
  return r;
}
}  // namespace

Snapshot takeSnapshot() {
  Snapshot s;
  // These four are read before the lock is taken; every field after it is read under
  // `g_app.mutex`.
  s.busy = g_app.busy;
  s.selfUpdated = g_app.selfUpdated;
  s.unsignedBuild = orvl::unsignedBuild();
  s.downloading = g_app.downloading;
  std::lock_guard<std::mutex> lk(g_app.mutex);
  s.root = g_app.root;
  s.busyLabel = g_app.busyLabel;
  s.progress = g_app.progress;
  s.geometryLoaded = g_app.geometryLoaded;
  s.geometryRev = g_app.geometry.rev;
  s.xplaneRunning = g_app.xplaneRunning;
  s.pluginInstalled = g_app.pluginInstalled;
  s.pluginVersion = g_app.pluginVersion;
  s.releaseKnown = g_app.releaseKnown;
  s.releaseVersion = g_app.release.version;
  s.suppression = g_app.suppression;
  s.staleBackups = g_app.staleBackups;
  s.suppressEnabled = g_app.suppressEnabled;
  s.restoreOnQuit = g_app.restoreOnQuit;
  s.host = g_app.host;
  s.port = g_app.port;
  return s;
}

std::string headerText(const Snapshot& s) {
  std::string plugin = !s.pluginVersion.empty() ? s.pluginVersion
                       : s.pluginInstalled      ? "installed (version unknown)"
                                                : "not installed";
  return std::string("Launcher v") + orvl::kLauncherVersion + (s.unsignedBuild ? " (unsigned build)" : "") +
         "   \xC2\xB7   plugin " + plugin;
}

bool updateAvailable(const Snapshot& s) {
  // An empty plugin version counts as out of date whenever a release is known, so an install of
  // unknown version is always offered the update.
  return s.releaseKnown && (s.pluginVersion.empty() || orvl::verNewer(s.releaseVersion, s.pluginVersion));
}

StatusRow xplaneRow(const Snapshot& s) {
  StatusRow r = row("X-Plane", s.root.empty() ? Tone::Stop : Tone::Go, s.root.empty() ? "not found" : s.root);
  r.button = "Browse...";
  r.buttonEnabled = !s.busy;
  return r;
}

StatusRow pluginRow(const Snapshot& s) {
  StatusRow r = row("Plugin", Tone::Go, "");
  const bool update = updateAvailable(s);
  // The dot is red when the plugin is missing and amber for an update; the text also distinguishes
  // a known version, an unknown version and no install.
  if (!s.pluginInstalled)
    r.dot = Tone::Stop;
  else if (update)
    r.dot = Tone::Amber;
  if (s.pluginInstalled)
    r.text = s.pluginVersion.empty() ? "Orvane installed (version unknown)" : "Orvane " + s.pluginVersion;
  else
    r.text = "Orvane is not installed";
  if (update) r.note = "-> " + s.releaseVersion + " available";
  // The button exists only when there is something to install, and stays disabled while X-Plane
  // runs, a job runs or no release is known.
  if (update || !s.pluginInstalled) {
    r.button = s.pluginInstalled ? "Update" : "Install";
    r.buttonEnabled = !s.xplaneRunning && !s.busy && s.releaseKnown;
  }
  return r;
}

StatusRow serverRow(const Snapshot& s) {
  return row("Server", s.geometryLoaded ? Tone::Go : Tone::Stop, s.geometryLoaded ? "connected" : "not connected");
}

bool fromOlderMap(const Snapshot& s) {
  if (!s.suppression.suppressed || !s.geometryLoaded || s.geometryRev.empty()) return false;
  const std::string& sig = s.suppression.sig;
  // A signature "R7+abc" is cut at the first '+' to "R7" before the comparison; a signature
  // without '+' is compared whole.
  return sig.substr(0, sig.find('+')) != s.geometryRev;
}

StatusRow sceneryRow(const Snapshot& s) {
  const orvl::Suppression& q = s.suppression;
  StatusRow r = row("Scenery", q.suppressed ? Tone::Go : Tone::Amber, "");
  if (q.suppressed)
    r.text = "Orvane modified - lights suppressed (" + std::to_string(q.airports) + " airports in " +
             std::to_string(q.files) + " file(s))";
  else
    r.text = "Original - lights not suppressed";
  if (fromOlderMap(s)) r.note = "from an older map";
  return r;
}

StatusRow simRow(const Snapshot& s) {
  return row("Sim", s.xplaneRunning ? Tone::Stop : Tone::Go,
             s.xplaneRunning ? "X-Plane is running - scenery is locked" : "X-Plane is not running");
}

StatusRow bridgeRow(const Snapshot&) {
  StatusRow r = row("Bridge", Tone::Muted, "xPilot: not detected");
  r.textTone = Tone::Muted;
  return r;
}

std::string staleNoticeText(const Snapshot& s) {
  return std::to_string(s.staleBackups.size()) +
         " scenery file(s) were updated while Orvane still held a copy of the older version. Nothing "
         "is suppressed there until that copy is dealt with - it is the file next to each apt.dat "
         "ending .orvane-orig.";
}

bool launchEnabled(const Snapshot& s) {
  return !s.xplaneRunning && !s.busy && !s.root.empty() && s.pluginInstalled;
}

bool suppressButtonEnabled(const Snapshot& s) { return !s.xplaneRunning && !s.busy; }

bool restoreEnabled(const Snapshot& s) { return !s.xplaneRunning && !s.busy && s.suppression.suppressed; }

Tone logTone(const std::string& line) {
  if (line.empty()) return Tone::Plain;
  if (line[0] == '!') return Tone::Stop;
  if (line[0] == ' ') return Tone::Muted;
  return Tone::Plain;
}

std::vector<std::string> restartArgs(const std::string& host, int port) {
  if (host == orvl::kDefaultHost) return {};
  return {"--host", host + ":" + std::to_string(port)};
}

bool showTakenVisible(const Snapshot& s) { return s.suppression.suppressed; }
bool showTakenEnabled(const Snapshot& s) { return showTakenVisible(s) && !s.busy; }

TakenViewStep takenViewStep(const Snapshot& s, const orvl::Suppression& shown) {
  // While a job runs the suppression may be half-written, so the window waits instead of reloading
  // or closing on an intermediate state.
  if (s.busy) return TakenViewStep::Keep;
  if (!s.suppression.suppressed) return TakenViewStep::Close;
  const orvl::Suppression& now = s.suppression;
  // Any difference in signature, airport count or file count triggers a reload; a matching
  // suppression keeps the record already read.
  if (now.sig != shown.sig || now.airports != shown.airports || now.files != shown.files)
    return TakenViewStep::Reload;
  return TakenViewStep::Keep;
}

bool showProgress(const Snapshot& s) { return s.busy && s.progress.filesTotal > 0; }

namespace {
// 1031 -> "1,031"
std::string grouped(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that leaves a multiple of three digits after it: "1234567"
    // becomes "1,234,567".
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

// Bytes in the unit the total calls for: KB below 1 MB, MB with one decimal
// below 10 MB, whole MB above. Cut, not rounded, so a part never reads as the whole.
std::string amount(int64_t bytes, int64_t total) {
  // With a 5,000,000-byte total, 2,345,678 bytes gives "2" from the whole megabytes and "3" from
  // 345,678 / 100,000, so "2.3"; the unit suffix is added by progressText.
  if (total < 1000000) return grouped(bytes / 1000);
  if (total >= 10000000) return grouped(bytes / 1000000);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%lld", static_cast<long long>(bytes / 1000000),
                static_cast<long long>(bytes % 1000000 / 100000));
  return buf;
}
}  // namespace

std::string progressText(const orvl::Progress& p) {
  std::string t = grouped(p.filesDone) + " of " + grouped(p.filesTotal) + " files";
  // The bytes part uses the total's unit for both numbers, so "180 of 420 MB" never mixes KB and
  // MB.
  if (p.bytesTotal > 0)
    t += ", " + amount(p.bytesDone, p.bytesTotal) + " of " + amount(p.bytesTotal, p.bytesTotal) +
         (p.bytesTotal < 1000000 ? " KB" : " MB");
  return t;
}

float progressFraction(const orvl::Progress& p) {
  double f = 0;
  if (p.bytesTotal > 0)
    f = static_cast<double>(p.bytesDone) / static_cast<double>(p.bytesTotal);
  else if (p.filesTotal > 0)
    f = static_cast<double>(p.filesDone) / static_cast<double>(p.filesTotal);
  // The clamp keeps the bar within 0 to 1 even when the done count passes the reported total.
  return static_cast<float>(std::clamp(f, 0.0, 1.0));
}

double frameWait(bool busy, int eagerFrames, double now, double lastRefresh, double lastFrame) {
  // Input frames come first: with eager frames left the loop does not sleep at all, whether or not
  // a job runs.
  if (eagerFrames > 0) return 0;
  // With the last frame at 5.000 s and now 5.010 s, the wait is about 0.023 s; a frame already
  // overdue waits 0.
  if (busy) return std::max(0.0, lastFrame + kBusyFrameSeconds - now);
  // A little past the due time, so the loop's "more than 2 s" test holds on waking.
  return std::max(0.0, lastRefresh + kRefreshSeconds - now) + 0.005;
}
