// Plugin installation against the development server with real ZIP packages:
// first install, update with its backup, request paths, refused downloads and
// packages, refusals while X-Plane runs or the scenery is suppressed, and a
// plugin folder that cannot be written.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/platform.h"
#include "update/install.h"
#include "update/request_path.h"
#include "tests/support/plugin_bed.h"
#include "tests/support/test_key.h"

namespace {

using testutil::PluginBed;
using testutil::readFile;
namespace fs = std::filesystem;

const std::string kHost = "127.0.0.1";
// The platform's architecture folder inside the plugin folder. Both kXplRel, which places the
// plugin file inside a package, and backups(), which looks for displaced copies, depend on it.
const std::string kArch = orvl::platform::pluginArchFolder();
const std::string kXplRel = kArch + "/Orvane.xpl";

// Collects what one installPlugin call gives back. log keeps every line passed to the log
// callback, in order, so a test can compare the whole sequence at once.
struct Outcome {
  bool ok = false;
  std::string err;
  std::vector<std::string> log;
};

// The release as the server would publish it, signed by the test key over
// the file its url names under the fixtures' files/.
orvl::Release signedRelease(const PluginBed& bed, const std::string& version, const std::string& url) {
  // The signature covers the fixture file the url names. That file is the text after "/files/", up
  // to the first '?' when there is one. A url without "/files/" keeps an empty signature.
  orvl::Release rel;
  rel.version = version;
  rel.url = url;
  const size_t at = url.find("/files/");
  if (at != std::string::npos) {
    // 7 is the length of "/files/". For ".../files/Orvane-1.2.0.zip?sig=a1&n=2" the name starts at
    // at + 7, and its length is the '?' position less at less 7, giving "Orvane-1.2.0.zip".
    const std::string rel_ = url.substr(at + 7, url.find('?') == std::string::npos
                                                    ? std::string::npos
                                                    : url.find('?') - at - 7);
    rel.signature = testutil::signedByTestKey("xplane", version, bed.fixtures + "/files/" + rel_);
  }
  return rel;
}

// Signs the release and runs one installation, capturing the log lines into the Outcome. The
// progress callback defaults to an empty one, which the calls here pass through as is.
Outcome install(PluginBed& bed, const std::string& version, const std::string& url,
            const net::DownloadProgress& progress = {}) {
  Outcome r;
  const orvl::Release rel = signedRelease(bed, version, url);
  r.ok = orvl::installPlugin(bed.root, bed.pluginDir, kHost, bed.port(), rel,
                             [&r](const std::string& l) { r.log.push_back(l); }, r.err, progress);
  return r;
}

// Lists the names in the architecture folder that contain ".bak-". That is where an update leaves
// the plugin file it replaced, as Orvane.xpl.bak-<version>.
std::vector<std::string> backups(const PluginBed& bed) {
  std::vector<std::string> out;
  for (const auto& n : testutil::listNames(bed.pluginDir + "/" + kArch))
    if (n.find(".bak-") != std::string::npos) out.push_back(n);
  return out;
}

TEST(InstallPlugin, FirstInstallThenUpdatesKeepEveryBackup) {
  PluginBed bed;
  ASSERT_TRUE(bed.server->ok());
  ASSERT_TRUE(bed.publishPackage("Orvane-1.0.0.zip", {{kXplRel, "plugin one"},
                                                      {"resources/readme.txt", "first"}}));
  ASSERT_TRUE(bed.publishPackage("Orvane-1.1.0.zip", {{kXplRel, "plugin two"}}));
  // Written before the first install and absent from every package. It shows that unpacking adds
  // files to the plugin folder rather than replacing the folder.
  testutil::writeFile(bed.pluginDir + "/resources/publishers.json", "{\"mine\":1}");

  Outcome r = install(bed, "1.0.0", "/files/Orvane-1.0.0.zip");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.log, (std::vector<std::string>{"Downloading 1.0.0...", "Unpacking...",
                                             "Installed Orvane 1.0.0."}));
  EXPECT_EQ(readFile(orvl::xplPath(bed.pluginDir)), "plugin one");
  EXPECT_EQ(readFile(bed.pluginDir + "/resources/readme.txt"), "first");
  EXPECT_EQ(readFile(bed.pluginDir + "/resources/publishers.json"), "{\"mine\":1}");  // kept
  EXPECT_EQ(readFile(bed.pluginDir + "/version.txt"), "1.0.0");
  EXPECT_EQ(orvl::installedPluginVersion(bed.pluginDir), "1.0.0");
  EXPECT_TRUE(backups(bed).empty());            // nothing to back up the first time
  EXPECT_TRUE(testutil::listNames(bed.tmp).empty());  // download and staging folder gone

  r = install(bed, "1.1.0", "/files/Orvane-1.1.0.zip");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(readFile(orvl::xplPath(bed.pluginDir)), "plugin two");
  EXPECT_EQ(readFile(bed.pluginDir + "/resources/readme.txt"), "first");  // package lacks it: stays
  EXPECT_EQ(readFile(bed.pluginDir + "/version.txt"), "1.1.0");
  // The backup is named after the version being installed (1.1.0), not after the version it
  // replaces.
  EXPECT_EQ(backups(bed), std::vector<std::string>{"Orvane.xpl.bak-1.1.0"});
  EXPECT_EQ(readFile(orvl::xplPath(bed.pluginDir) + ".bak-1.1.0"), "plugin one");

  // The same version again, twice: every earlier backup is kept, and each
  // new one takes the next free name.
  testutil::writeFile(orvl::xplPath(bed.pluginDir), "plugin two, patched by hand");
  // Installing 1.1.0 again finds .bak-1.1.0 already taken, so the hand-patched file goes to
  // .bak-1.1.0~1. The next run below takes ~2.
  r = install(bed, "1.1.0", "/files/Orvane-1.1.0.zip");
  ASSERT_TRUE(r.ok) << r.err;
  testutil::writeFile(orvl::xplPath(bed.pluginDir), "plugin two, patched again");
  r = install(bed, "1.1.0", "/files/Orvane-1.1.0.zip");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(backups(bed), (std::vector<std::string>{"Orvane.xpl.bak-1.1.0", "Orvane.xpl.bak-1.1.0~1",
                                                    "Orvane.xpl.bak-1.1.0~2"}));
  EXPECT_EQ(readFile(orvl::xplPath(bed.pluginDir) + ".bak-1.1.0"), "plugin one");
  EXPECT_EQ(readFile(orvl::xplPath(bed.pluginDir) + ".bak-1.1.0~1"), "plugin two, patched by hand");
  EXPECT_EQ(readFile(orvl::xplPath(bed.pluginDir) + ".bak-1.1.0~2"), "plugin two, patched again");
  EXPECT_EQ(readFile(orvl::xplPath(bed.pluginDir)), "plugin two");
  EXPECT_TRUE(testutil::listNames(bed.tmp).empty());
}

TEST(InstallPlugin, ReleaseUrlGivesThePathOnTheConfiguredServer) {
  PluginBed bed;
  ASSERT_TRUE(bed.server->ok());
  ASSERT_TRUE(bed.publishPackage("Orvane-1.2.0.zip", {{kXplRel, "plugin"}}));
  // The absolute form of the server's own address. Scheme, host and port all match the configured
  // server, so it is accepted like a bare path.
  const std::string self = "http://127.0.0.1:" + std::to_string(bed.port());
  struct Case {
    std::string url;
    std::string target;  // what the server must see
  } cases[] = {
      {self + "/files/Orvane-1.2.0.zip?sig=a1&n=2", "/files/Orvane-1.2.0.zip?sig=a1&n=2"},
      {"/files/Orvane-1.2.0.zip?x=%20y", "/files/Orvane-1.2.0.zip?x=%20y"},
      {"/files/Orvane-1.2.0.zip?n=1#part", "/files/Orvane-1.2.0.zip?n=1"},  // no fragment sent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Clears the server's record of the last request, so last() describes only this case's
    // request.
    ASSERT_TRUE(bed.server->reset());
    // Removing version.txt means the check below can only pass if this case's install wrote it
    // again.
    fs::remove(bed.pluginDir + "/version.txt");
    Outcome r = install(bed, "1.2.0", c.url);
    ASSERT_TRUE(r.ok) << r.err;
    // The server reports the last request as JSON. Its "target" must keep the query verbatim,
    // percent escapes included, and drop the fragment.
    EXPECT_EQ(nlohmann::json::parse(bed.server->last())["target"], c.target);
    EXPECT_EQ(readFile(bed.pluginDir + "/version.txt"), "1.2.0");
  }
}

// A url that would send the request (and the user's address) to another
// host, port or scheme is refused before any request, naming the url.
TEST(InstallPlugin, ReleaseUrlOffTheConfiguredServerIsRefusedBeforeAnyDownload) {
  PluginBed bed;
  ASSERT_TRUE(bed.server->ok());
  ASSERT_TRUE(bed.publishPackage("Orvane-1.2.0.zip", {{kXplRel, "plugin"}}));
  const std::string port = std::to_string(bed.port());
  for (const std::string& url : std::vector<std::string>{
           "@127.0.0.2:" + port + "/files/Orvane-1.2.0.zip",  // once appended to "https://HOST"
           ".other.example/files/Orvane-1.2.0.zip",
           ":8443/files/Orvane-1.2.0.zip",
           "https://other/files/Orvane-1.2.0.zip",
           "http://127.0.0.2:" + port + "/files/Orvane-1.2.0.zip",
           "//127.0.0.2:" + port + "/files/Orvane-1.2.0.zip",
           "http://127.0.0.1:" + port + "@127.0.0.2:" + port + "/files/Orvane-1.2.0.zip",
       }) {
    SCOPED_TRACE(url);
    ASSERT_TRUE(bed.server->reset());
    Outcome r = install(bed, "1.2.0", url);
    EXPECT_FALSE(r.ok);
    // The message names the configured host and port and quotes the url exactly as published.
    EXPECT_EQ(r.err, "the published download is not on 127.0.0.1:" + port + ": " + url);
    EXPECT_TRUE(r.log.empty());
    // After reset(), "{}" means no request reached the server at all.
    EXPECT_EQ(bed.server->last(), "{}");  // no request at all
    EXPECT_FALSE(testutil::exists(orvl::xplPath(bed.pluginDir)));
    EXPECT_TRUE(testutil::listNames(bed.tmp).empty());
  }
}

TEST(InstallPlugin, RequestPathRule) {
  // Calls releaseRequestPath directly, with no server. Going by the cases, the host compares
  // without regard to letter case, and the scheme and any explicit port must agree with the
  // configured port. Relative paths without a leading slash, user info, and longer host names are
  // refused.
  const std::string h = "updates.example";
  struct Case {
    std::string url;
    int port;
    bool ok;
    std::string path;
  } cases[] = {
      {"/files/x", 443, true, "/files/x"},
      {"/a/b?c=d#e", 443, true, "/a/b?c=d"},
      {"https://" + h + "/a/b?c=d", 443, true, "/a/b?c=d"},
      {"https://UPDATES.Example/x", 443, true, "/x"},
      {"https://" + h + ":443/x", 443, true, "/x"},
      {"https://" + h, 443, true, "/"},
      {"http://" + h + ":8080/x", 8080, true, "/x"},  // the development server's plain http
      {"@" + h + ":443/x", 443, false, ""},
      {".other.example/x", 443, false, ""},
      {":8443/x", 443, false, ""},
      {"https://other/x", 443, false, ""},
      {"https://" + h + ":8443/x", 443, false, ""},
      {"http://" + h + "/x", 443, false, ""},
      {"https://" + h + "/x", 8080, false, ""},
      {"https://user@" + h + "/x", 443, false, ""},
      {"https://" + h + "@evil.example/x", 443, false, ""},
      {"https://" + h + ".evil.example/x", 443, false, ""},
      {"//evil.example/x", 443, false, ""},
      {"files/x.zip", 443, false, ""},
      {"", 443, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " on port " + std::to_string(c.port));
    // Starting from "stale" shows that a refused url clears the out-parameter instead of leaving
    // it untouched.
    std::string path = "stale";
    EXPECT_EQ(orvl::releaseRequestPath(c.url, h, c.port, path), c.ok);
    EXPECT_EQ(path, c.path);
  }
}

// Each bad answer fails with its message, leaves the installed plugin as it
// was and leaves no download behind.
TEST(InstallPlugin, BadDownloadsAreRefusedAndTheInstalledPluginStays) {
  PluginBed bed;
  ASSERT_TRUE(bed.server->ok());
  ASSERT_TRUE(bed.publishPackage("Orvane-1.0.0.zip", {{kXplRel, "installed plugin"}}));
  // A working installed plugin is in place first, so each failed case can be checked against it
  // afterwards.
  ASSERT_TRUE(install(bed, "1.0.0", "/files/Orvane-1.0.0.zip").ok);

  // "PK" plus 898 bytes makes 900 bytes, under the size limit. The error reports that exact count.
  bed.publishFile("small.zip", "PK" + testutil::noise(898));
  std::string page = "<!doctype html><html><body>not found</body></html>\n";
  page.resize(1024, ' ');  // exactly the smallest size that passes the size test
  bed.publishFile("page.zip", page);
  // Starts with a ZIP local-file-header signature but is followed only by noise, so the archive
  // has no readable central directory.
  bed.publishFile("damaged.zip", "PK\x03\x04" + testutil::noise(4000));
  ASSERT_EQ(readFile(bed.fixtures + "/files/page.zip").size(), 1024u);
  // A well-formed package whose only plugin file sits under lin_x32. The expected error shows this
  // file does not count as the plugin.
  ASSERT_TRUE(bed.publishPackage("empty.zip", {{"lin_x32/Orvane.xpl", "wrong arch"}}));

  struct Case {
    std::string path;
    std::string err;
  } cases[] = {
      {"/files/small.zip", "the download was only 900 bytes - that is not a plugin"},
      {"/files/page.zip", "that download was not a plugin package"},
      {"/files/missing.zip", "download failed: 127.0.0.1/files/missing.zip"},
      {"/files/damaged.zip", "that download was not a plugin package"},  // no central directory
      {"/files/empty.zip", "the package did not contain Orvane.xpl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Outcome r = install(bed, "2.0.0", c.path);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(readFile(orvl::xplPath(bed.pluginDir)), "installed plugin");
    EXPECT_EQ(orvl::installedPluginVersion(bed.pluginDir), "1.0.0");
    // No backup appears, because each refusal happens before the installed plugin file is moved.
    EXPECT_TRUE(backups(bed).empty());
    EXPECT_TRUE(testutil::listNames(bed.tmp).empty());  // no download, no staging folder
    EXPECT_NE(r.log.back(), "Installed Orvane 2.0.0.");
  }
}

TEST(InstallPlugin, RefusedWhileXPlaneRunsFromTheRoot) {
  PluginBed bed;
  ASSERT_TRUE(bed.server->ok());
  ASSERT_TRUE(bed.publishPackage("Orvane-1.0.0.zip", {{kXplRel, "plugin"}}));
  // Copying /bin/sleep to where the root's X-Plane executable would be makes a process run from
  // inside the root, which is what simRunning looks for.
  const std::string sim = bed.root + orvl::platform::xplaneExecutable();
  fs::copy_file("/bin/sleep", sim);
  testutil::Child running(sim, {"60"});
  ASSERT_TRUE(running.ok());
  // The process table must show it before the check means anything.
  for (int i = 0; i < 100 && !orvl::simRunning(bed.root); ++i) usleep(20000);
  ASSERT_TRUE(orvl::simRunning(bed.root));

  // The root in another letter case still matches.
  std::string upperRoot = bed.root;
  // The same root in capitals must still be recognised as the running sim's root.
  for (char& ch : upperRoot) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const std::string& root : {bed.root, upperRoot}) {
    const orvl::Release rel = signedRelease(bed, "1.0.0", "/files/Orvane-1.0.0.zip");
    std::string err;
    EXPECT_FALSE(orvl::installPlugin(root, bed.pluginDir, kHost, bed.port(), rel, {}, err));
    EXPECT_EQ(err, "X-Plane is running - close it first (the plugin file is locked while the sim is up)");
  }
  // No download was requested, so both refusals came before any network traffic.
  EXPECT_EQ(bed.server->count("/files/Orvane-1.0.0.zip"), 0);
  EXPECT_FALSE(testutil::exists(orvl::xplPath(bed.pluginDir)));
}

TEST(InstallPlugin, RefusedWhileTheSceneryIsSuppressed) {
  PluginBed bed;
  ASSERT_TRUE(bed.server->ok());
  ASSERT_TRUE(bed.publishPackage("Orvane-1.0.0.zip", {{kXplRel, "plugin"}}));
  // A manifest listing an apt.dat under the root's Custom Scenery. Its presence alone is what
  // makes the install refuse.
  testutil::writeFile(bed.pluginDir + "/ftg_manifest.json",
                      R"([{"file": ")" + bed.root + R"(Custom Scenery/A/Earth nav data/apt.dat", "icao": "KSEA"}])");
  Outcome r = install(bed, "1.0.0", "/files/Orvane-1.0.0.zip");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "the scenery is still suppressed - restore it before changing the plugin");
  EXPECT_TRUE(r.log.empty());
  // As with a running sim, the refusal comes before any download.
  EXPECT_EQ(bed.server->count("/files/Orvane-1.0.0.zip"), 0);
  EXPECT_FALSE(testutil::exists(orvl::xplPath(bed.pluginDir)));
}

TEST(InstallPlugin, PluginFolderThatCannotBeWritten) {
  PluginBed bed;
  ASSERT_TRUE(bed.server->ok());
  ASSERT_TRUE(bed.publishPackage("Orvane-1.0.0.zip", {{kXplRel, "plugin one"}}));
  ASSERT_TRUE(bed.publishPackage("Orvane-1.1.0.zip", {{kXplRel, "plugin two"}}));
  ASSERT_TRUE(install(bed, "1.0.0", "/files/Orvane-1.0.0.zip").ok);
  Outcome r;
  {
    // The read-only bind lasts only for this block. It is gone by the retry below, which therefore
    // runs against a writable folder.
    testutil::ReadOnlyFolder ro(bed.pluginDir);
    if (!ro.ok()) GTEST_SKIP() << "a read-only bind mount was refused here";
    r = install(bed, "1.1.0", "/files/Orvane-1.1.0.zip");
  }
  EXPECT_FALSE(r.ok);
  // The expected text is built from the system's own wording for EROFS, so it matches whatever
  // message the platform uses.
  EXPECT_EQ(r.err, "could not write into the plugin folder: " +
                       std::system_category().message(EROFS));
  EXPECT_EQ(readFile(orvl::xplPath(bed.pluginDir)), "plugin one");
  EXPECT_EQ(orvl::installedPluginVersion(bed.pluginDir), "1.0.0");
  // Neither the download nor the staging folder stays behind.
  EXPECT_TRUE(testutil::listNames(bed.tmp).empty());
  // And the next try, with the folder writable again, succeeds.
  r = install(bed, "1.1.0", "/files/Orvane-1.1.0.zip");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(readFile(orvl::xplPath(bed.pluginDir)), "plugin two");
  // The retry's backup takes the plain .bak-1.1.0 name rather than ~1. The failed attempt left no
  // backup behind.
  EXPECT_EQ(readFile(orvl::xplPath(bed.pluginDir) + ".bak-1.1.0"), "plugin one");
}

TEST(InstallPlugin, StaleStagingFolderDoesNotStandInForTheNewPackage) {
  // An earlier run of this version left a staging folder with a plugin file;
  // a package without one must still be refused.
  PluginBed bed;
  ASSERT_TRUE(bed.server->ok());
  // The staging folder follows the pattern tmp/Orvane-<version>-stage/Orvane/<arch>/Orvane.xpl.
  // This plants a plugin file there before the download.
  testutil::writeFile(bed.tmp + "/Orvane-1.3.0-stage/Orvane/" + kXplRel, "left from before");
  ASSERT_TRUE(bed.publishPackage("Orvane-1.3.0.zip", {{"readme.txt", "no plugin here"}}));
  Outcome r = install(bed, "1.3.0", "/files/Orvane-1.3.0.zip");
  EXPECT_FALSE(r.ok);
  // The planted file is not taken as the package's plugin, so the new package is judged only on
  // its own contents.
  EXPECT_EQ(r.err, "the package did not contain Orvane.xpl");
  EXPECT_FALSE(testutil::exists(orvl::xplPath(bed.pluginDir)));
}

}  // namespace
