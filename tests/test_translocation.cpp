// A launcher that macOS runs from a temporary copy of itself (App
// Translocation), through the seams that say so: start-up tells the user what
// to do, discovery does not look around the temporary copy, and the
// self-update refuses before it writes anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/startup.h"
#include "host/discovery.h"
#include "host/paths.h"
#include "host/platform.h"
#include "tests/support/env.h"
#include "tests/support/plugin_bed.h"
#include "tests/support/tmpdir.h"
#include "tests/support/xplane_folder.h"
#include "update/self_update.h"

namespace {

namespace fs = std::filesystem;
using testutil::EnvVar;
using testutil::TempDir;
using testutil::writeFile;
using Lines = std::vector<std::string>;

// A fake X-Plane 12 folder with the launcher in its application bundle.
struct Installed : testutil::FakeXPlane {
  // Built by plain concatenation, so root must already end with a separator; this is the folder
  // findRootFrom and StartupOptions treat as the launcher's own.
  std::string launcherDir = root + "Orvane Launcher.app/Contents/MacOS";
};

// The rfind at position 0 is a prefix test, so this counts only probe lines for places searched
// relative to the launcher's folder.
size_t countBeside(const Lines& probed) {
  return std::count_if(probed.begin(), probed.end(),
                       [](const std::string& l) { return l.rfind("beside the launcher: ", 0) == 0; });
}

// The log is copied under g_app.mutex, the same lock the test holds while clearing it, and
// returned by value so later checks read a fixed snapshot.
Lines appLog() {
  std::lock_guard<std::mutex> lk(g_app.mutex);
  return g_app.log;
}

}  // namespace

TEST(Translocation, DiscoverySkipsTheFoldersAroundATranslocatedLauncher) {
  Installed in;
  // HOME is set before savedRootPath is first called, so the saved-root file written below lives
  // under the test's temporary folder.
  EnvVar home("HOME", in.dir / "home");
  const std::string other = in.dir / "other/";
  // The version file makes "other" a second install that differs from in.root, so the results of
  // the two searches can be told apart.
  writeFile(other + "Resources/version.txt", "12.0.9");
  writeFile(orvl::savedRootPath(), other);

  // In place, the folder around the launcher wins over the saved root, and four probes are
  // recorded beside the launcher.
  EXPECT_EQ(orvl::findRootFrom("", in.launcherDir, false), in.root);
  EXPECT_EQ(countBeside(orvl::findRootProbed()), 4u);

  // Translocated: the saved root is the first place looked at.
  EXPECT_EQ(orvl::findRootFrom("", in.launcherDir, true), other);
  // Translocated, the probe list holds exactly one entry, the remembered root, so nothing beside
  // the temporary copy was looked at.
  EXPECT_EQ(orvl::findRootProbed(), Lines{"remembered (" + orvl::savedRootPath() + ")"});
}

TEST(Translocation, StartUpSaysWhatToDoAndDoesNotFindXPlaneAroundTheCopy) {
  // Both modes run the same setup, so any difference in the log or root comes from the
  // translocated flag alone.
  for (bool translocated : {false, true}) {
    SCOPED_TRACE(translocated ? "translocated" : "in place");
    Installed in;
    EnvVar home("HOME", in.dir / "home");
    EnvVar tmp("TMPDIR", in.dir / "tmp");
    fs::create_directories(in.dir / "tmp");
    {
      // The shared app state is cleared so each pass starts empty and the first pass's root or log
      // lines cannot satisfy the second pass's expectations.
      std::lock_guard<std::mutex> lk(g_app.mutex);
      g_app.log.clear();
      g_app.root.clear();
      g_app.pluginDir.clear();
    }
    char prog[] = "orvane-launcher";
    // argv ends with nullptr, as a real argument vector does, and argc below counts only the
    // program name.
    char* argv[] = {prog, nullptr};
    StartupOptions options;
    options.launcherDir = in.launcherDir;
    options.translocated = translocated;
    startup(1, argv, options);

    const Lines log = appLog();
    // The warning must appear exactly once when translocated and never in place.
    const size_t warnings = std::count(log.begin(), log.end(), std::string(kTranslocatedLine));
    EXPECT_EQ(warnings, translocated ? 1u : 0u);
    if (translocated) {
      EXPECT_TRUE(g_app.root.empty());
      EXPECT_EQ(countBeside(orvl::findRootProbed()), 0u);
      EXPECT_EQ(log.back(), "!! X-Plane 12 was not found. Use Browse to point at it.");
    } else {
      EXPECT_EQ(g_app.root, in.root);
      EXPECT_EQ(log.back(), "X-Plane: " + in.root);
    }
  }
  // The warning text is checked on its own: the "!! " prefix is what logTone marks as Stop, and
  // the line must tell the user to move the bundle with Finder.
  const std::string line = kTranslocatedLine;
  EXPECT_EQ(line.rfind("!! ", 0), 0u);
  EXPECT_NE(line.find("move \"Orvane Launcher.app\" into the X-Plane 12 folder with Finder"),
            std::string::npos);
}

TEST(Translocation, SelfUpdateIsRefusedBeforeAnythingIsWritten) {
  testutil::PluginBed bed;
  ASSERT_TRUE(bed.server->ok());
  const std::string word = orvl::platform::launcherProductWord();
  const std::string build = "/files/" + word + "-1.2.0";
  // The published build is /bin/true plus 150000 bytes of noise, so it differs from the /bin/false
  // copy below and any overwrite would show.
  bed.publishFile(word + "-1.2.0", testutil::readFile("/bin/true") + testutil::noise(150000));
  writeFile(bed.fixtures + "/version/" + word + ".json",
            nlohmann::json{{"version", "1.2.0"}, {"url", build}}.dump());
  const std::string app = bed.base / "app";
  const std::string own = app + "/orvane-launcher";
  fs::create_directories(app);
  fs::copy_file("/bin/false", own);
  // A leftover ".old" that an update would replace; its text is compared afterwards.
  writeFile(own + ".old", "left by an earlier update");

  Lines log;
  // updated starts true, so the false expected below proves selfUpdateAt cleared it.
  bool updated = true;
  std::string err;
  const bool ok = orvl::selfUpdateAt(
      own, "127.0.0.1", bed.port(), [&log](const std::string& l) { log.push_back(l); }, updated, err,
      {}, orvl::Trust(), true);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(updated);
  EXPECT_TRUE(log.empty());
  // The error names 1.2.0, so the version answer was read; the refusal comes after that check.
  EXPECT_EQ(err,
            "launcher 1.2.0 is out but cannot be installed: macOS runs this launcher from a temporary "
            "read-only copy - move \"Orvane Launcher.app\" into the X-Plane 12 folder with Finder, "
            "then start it again");
  // Zero requests for the build path show the refusal happens before any download.
  EXPECT_EQ(bed.server->count(build), 0);
  // Nothing written: the own executable and the earlier ".old" as they were, no ".new".
  EXPECT_EQ(testutil::readFile(own), testutil::readFile("/bin/false"));
  EXPECT_EQ(testutil::readFile(own + ".old"), "left by an earlier update");
  EXPECT_EQ(testutil::listNames(app), (Lines{"orvane-launcher", "orvane-launcher.old"}));
}
