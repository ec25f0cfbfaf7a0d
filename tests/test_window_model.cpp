/*
 * Checks the pure functions that turn a Snapshot into what the window shows: status rows with a
 * tone dot, text, note and button, the enable flags of the job buttons, the header, progress text
 * and fraction, log tones, restart arguments and frame pacing. Each test fills a Snapshot by hand
 * and compares the results with literal strings and numbers, so a wording change in window_model
 * breaks these tests on purpose.
 */
#include <gtest/gtest.h>

#include "app/window_model.h"
#include "net/net.h"

namespace {
// Root set and the installed plugin equal to the known release, so the plugin row offers nothing
// and only the field under test changes the outcome.
Snapshot installedIdle() {
  Snapshot s;
  s.root = "/x/X-Plane 12/";
  s.pluginInstalled = true;
  s.pluginVersion = "1.2.0";
  s.releaseKnown = true;
  s.releaseVersion = "1.2.0";
  return s;
}
}  // namespace

TEST(WindowModel, NoRootLocksEverythingButBrowse) {
  Snapshot s;
  s.xplaneRunning = true;  // the running test answers true without a root
  // Without a root the X-Plane row turns Stop with "not found" but keeps its button enabled, the
  // Browse that lets the user point at a folder.
  StatusRow x = xplaneRow(s);
  EXPECT_EQ(x.dot, Tone::Stop);
  EXPECT_EQ(x.text, "not found");
  EXPECT_TRUE(x.buttonEnabled);
  // The sim row still reports a running X-Plane even though no root is known.
  EXPECT_EQ(simRow(s).text, "X-Plane is running - scenery is locked");
  EXPECT_FALSE(launchEnabled(s));
  EXPECT_FALSE(suppressButtonEnabled(s));
  EXPECT_FALSE(restoreEnabled(s));
  EXPECT_FALSE(pluginRow(s).buttonEnabled);
}

TEST(WindowModel, PluginRow) {
  struct Case {
    const char* what;
    bool installed;
    const char* version;
    bool releaseKnown;
    const char* release;
    bool running;
    Tone dot;
    const char* text;
    const char* note;
    const char* button;
    bool enabled;
  } cases[] = {
      {"not installed, no release", false, "", false, "", false, Tone::Stop, "Orvane is not installed", "",
       "Install", false},
      {"not installed, release", false, "", true, "1.2.0", false, Tone::Stop, "Orvane is not installed",
       "-> 1.2.0 available", "Install", true},
      {"unknown version, release", true, "", true, "1.2.0", false, Tone::Amber,
       "Orvane installed (version unknown)", "-> 1.2.0 available", "Update", true},
      {"older", true, "1.1.9", true, "1.2.0", false, Tone::Amber, "Orvane 1.1.9", "-> 1.2.0 available",
       "Update", true},
      {"older while X-Plane runs", true, "1.1.9", true, "1.2.0", true, Tone::Amber, "Orvane 1.1.9",
       "-> 1.2.0 available", "Update", false},
      {"same", true, "1.2.0", true, "1.2.0", false, Tone::Go, "Orvane 1.2.0", "", "", false},
      {"newer installed", true, "1.3.0", true, "1.2.0", false, Tone::Go, "Orvane 1.3.0", "", "", false},
      {"no release known", true, "1.2.0", false, "", false, Tone::Go, "Orvane 1.2.0", "", "", false},
  };
  // Every case starts from a fresh Snapshot, so no field leaks from the previous row.
  for (const Case& c : cases) {
    Snapshot s;
    s.pluginInstalled = c.installed;
    s.pluginVersion = c.version;
    s.releaseKnown = c.releaseKnown;
    s.releaseVersion = c.release;
    s.xplaneRunning = c.running;
    StatusRow r = pluginRow(s);
    EXPECT_EQ(r.dot, c.dot) << c.what;
    EXPECT_EQ(r.text, c.text) << c.what;
    EXPECT_EQ(r.note, c.note) << c.what;
    EXPECT_EQ(r.button, c.button) << c.what;
    EXPECT_EQ(r.buttonEnabled, c.enabled) << c.what;
  }
}

TEST(WindowModel, HeaderNamesBothVersions) {
  Snapshot s;
  EXPECT_EQ(headerText(s), "Launcher v1.0.0   \xC2\xB7   plugin not installed");
  s.pluginInstalled = true;
  EXPECT_EQ(headerText(s), "Launcher v1.0.0   \xC2\xB7   plugin installed (version unknown)");
  s.pluginVersion = "1.4.2";
  EXPECT_EQ(headerText(s), "Launcher v1.0.0   \xC2\xB7   plugin 1.4.2");
  // A build without the publisher's key says so.
  s.unsignedBuild = true;
  // The unsigned marker goes right after the launcher version, before the separator.
  EXPECT_EQ(headerText(s), "Launcher v1.0.0 (unsigned build)   \xC2\xB7   plugin 1.4.2");
}

TEST(WindowModel, SceneryRowAndTheOlderMapNote) {
  Snapshot s = installedIdle();
  EXPECT_EQ(sceneryRow(s).text, "Original - lights not suppressed");
  EXPECT_EQ(sceneryRow(s).dot, Tone::Amber);
  EXPECT_FALSE(restoreEnabled(s));

  s.suppression.suppressed = true;
  s.suppression.airports = 3;
  s.suppression.files = 2;
  s.suppression.sig = "r7";
  s.geometryLoaded = true;
  s.geometryRev = "r7";
  // The counts from suppression go straight into the text: 3 airports in 2 files.
  EXPECT_EQ(sceneryRow(s).text, "Orvane modified - lights suppressed (3 airports in 2 file(s))");
  EXPECT_EQ(sceneryRow(s).dot, Tone::Go);
  EXPECT_TRUE(restoreEnabled(s));
  struct {
    const char* sig;
    const char* rev;
    bool loaded;
    bool older;
  } cases[] = {
      {"r7", "r7", true, false},          {"r6", "r7", true, true},
      {"r7+0123456789ab", "r7", true, false},  // networks folded in, same map
      {"r6+0123456789ab", "r7", true, true},   {"r6", "r7", false, false},  // nothing loaded
      {"r6", "", true, false},             // a loaded map without a revision says nothing
      {"", "r7", true, true},
  };
  for (auto& c : cases) {
    s.suppression.sig = c.sig;
    s.geometryRev = c.rev;
    s.geometryLoaded = c.loaded;
    EXPECT_EQ(fromOlderMap(s), c.older) << c.sig << " / " << c.rev;
    // The note appears exactly when fromOlderMap is true.
    EXPECT_EQ(sceneryRow(s).note, c.older ? "from an older map" : "") << c.sig;
  }
}

TEST(WindowModel, BusyDisablesEveryJobButton) {
  Snapshot s = installedIdle();
  s.suppression.suppressed = true;
  EXPECT_TRUE(launchEnabled(s));
  EXPECT_TRUE(suppressButtonEnabled(s));
  EXPECT_TRUE(restoreEnabled(s));
  EXPECT_TRUE(xplaneRow(s).buttonEnabled);
  // busy alone turns off every job button, including the X-Plane row's.
  s.busy = true;
  EXPECT_FALSE(launchEnabled(s));
  EXPECT_FALSE(suppressButtonEnabled(s));
  EXPECT_FALSE(restoreEnabled(s));
  EXPECT_FALSE(xplaneRow(s).buttonEnabled);
  s.busy = false;
  s.pluginInstalled = false;
  EXPECT_FALSE(launchEnabled(s));  // no plugin, no launch
  // Suppression does not need the plugin, so it stays enabled when launch does not.
  EXPECT_TRUE(suppressButtonEnabled(s));
}

TEST(WindowModel, StatusTextsAndLogTones) {
  Snapshot s;
  EXPECT_EQ(serverRow(s).text, "not connected");
  s.geometryLoaded = true;
  EXPECT_EQ(serverRow(s).dot, Tone::Go);
  EXPECT_EQ(bridgeRow(s).text, "xPilot: not detected");
  s.staleBackups = {"/a/apt.dat", "/b/apt.dat"};
  // The stale notice starts with the number of staleBackups entries, here 2.
  EXPECT_EQ(staleNoticeText(s).substr(0, 30), "2 scenery file(s) were updated");

  // Tones go by prefix: "!! " is Stop, leading spaces are Muted, anything else, the empty line
  // included, is Plain.
  EXPECT_EQ(logTone("!! failed"), Tone::Stop);
  EXPECT_EQ(logTone("   restored  x"), Tone::Muted);
  EXPECT_EQ(logTone("X-Plane: /x/"), Tone::Plain);
  EXPECT_EQ(logTone(""), Tone::Plain);
}

TEST(WindowModel, RestartArguments) {
  // For the default host nothing is passed on whatever the port; another host goes out as one
  // "--host host:port" pair.
  EXPECT_TRUE(restartArgs(orvl::kDefaultHost, 443).empty());
  EXPECT_TRUE(restartArgs(orvl::kDefaultHost, 8443).empty());  // a port alone is not passed on
  EXPECT_EQ(restartArgs("127.0.0.1", 8080), (std::vector<std::string>{"--host", "127.0.0.1:8080"}));
}

TEST(WindowModel, ProgressBesideTheBusyLabel) {
  struct Case {
    orvl::Progress p;
    const char* text;
    float fraction;
  } cases[] = {
      {{412, 1031, 180400000, 420900000}, "412 of 1,031 files, 180 of 420 MB", 180.4f / 420.9f},
      {{0, 3, 0, 2500000}, "0 of 3 files, 0.0 of 2.5 MB", 0.0f},
      {{2, 3, 2499999, 2500000}, "2 of 3 files, 2.4 of 2.5 MB", 0.9999996f},  // cut, never shown as done
      {{1, 4, 999, 3180}, "1 of 4 files, 0 of 3 KB", 999.0f / 3180},
      {{1, 4, 0, 0}, "1 of 4 files", 0.25f},  // nothing to read: the files fill the bar
      {{1234567, 1234567, 12000000000, 12000000000}, "1,234,567 of 1,234,567 files, 12,000 of 12,000 MB", 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progressText(c.p), c.text);
    EXPECT_FLOAT_EQ(progressFraction(c.p), c.fraction) << c.text;
  }
  Snapshot s;
  s.busy = true;
  EXPECT_FALSE(showProgress(s)) << "a job without a pass or restore shows its label alone";
  s.progress = {0, 2, 0, 10};
  // A progress with a file total makes the bar show while busy; leaving busy hides it again even
  // with progress still set.
  EXPECT_TRUE(showProgress(s));
  s.busy = false;
  EXPECT_FALSE(showProgress(s));
}

TEST(WindowModel, FramePace) {
  struct Case {
    const char* what;
    bool busy;
    int eager;
    double now, lastRefresh, lastFrame, wait;
  } cases[] = {
      {"settling after input", false, 2, 10.0, 9.0, 9.99, 0.0},
      {"idle: until the refresh is due", false, 0, 10.0, 9.5, 9.99, 1.505},
      {"idle, refresh overdue", false, 0, 12.0, 9.5, 11.9, 0.005},
      {"busy: 30 frames a second", true, 0, 10.0, 9.9, 9.99, 1.0 / 30 - 0.01},
      {"busy, frame overdue", true, 0, 10.0, 9.9, 9.9, 0.0},
      {"busy and settling", true, 1, 10.0, 9.9, 9.99, 0.0},
  };
  // Traced from the table: idle with the last refresh at 9.5 and now at 10 waits 1.505 s, an
  // overdue refresh still waits 0.005 s, busy waits out a 1/30 s frame since lastFrame (1/30 -
  // 0.01 here), and any eager count gives 0.
  for (const Case& c : cases)
    EXPECT_NEAR(frameWait(c.busy, c.eager, c.now, c.lastRefresh, c.lastFrame), c.wait, 1e-9) << c.what;
}
