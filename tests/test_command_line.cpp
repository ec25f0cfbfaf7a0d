#include <gtest/gtest.h>

#include <vector>

#include "app/command_line.h"
#include "host/platform.h"
#include "tests/support/cli_run.h"
#include "tests/support/tmpdir.h"

namespace {
CommandLine parse(std::vector<const char*> args) {
  args.insert(args.begin(), "orvane-launcher");
  CommandLine cl;
  cl.host = "default.invalid";
  parseCommandLine(static_cast<int>(args.size()), args.data(), cl);
  return cl;
}
}  // namespace

TEST(CommandLine, HostAndPortForms) {
  struct Case {
    std::vector<const char*> args;
    const char* host;
    int port;
  } cases[] = {
      {{}, "default.invalid", 443},
      {{"--host"}, "default.invalid", 443},                      // single argument: not examined
      {{"--root", "/x", "--host"}, "default.invalid", 443},       // option in last place ignored
      {{"--host", "example.test"}, "example.test", 443},
      {{"--host", "127.0.0.1:8080"}, "127.0.0.1", 8080},
      {{"--host", "a:8080", "--host", "b"}, "b", 8080},          // port of the first stays
      {{"--host", "a:"}, "a", 443},                              // port 0 -> 443
      {{"--host", ":9000"}, "default.invalid", 9000},            // host kept, port set
      {{"--host", "::1"}, "::1", 443},                           // two colons: host as a whole
      {{"--host", "a:8080", "--host", "fe80::1:2"}, "fe80::1:2", 8080},
      {{"--host", "12345"}, "12345", 443},                       // digits only: a host
      {{"--host", "a:70000"}, "a", 443},                         // above 65535 -> 443
      {{"--host", "a:-5"}, "a", 443},
      {{"--host", "a: 81x"}, "a", 81},                           // blanks, digits up to a non-digit
      {{"--host", "a:99999999999999999999"}, "a", 443},
  };
  for (const Case& c : cases) {
    CommandLine cl = parse(c.args);
    std::string what;
    for (const char* a : c.args) what += std::string(a) + " ";
    EXPECT_EQ(cl.host, c.host) << what;
    EXPECT_EQ(cl.port, c.port) << what;
  }
}

TEST(CommandLine, RootAndValuesExaminedAsOptions) {
  EXPECT_EQ(parse({"--root", "/data/X-Plane 12"}).root, "/data/X-Plane 12");
  EXPECT_EQ(parse({"--root", ""}).root, "");
  // The value of --root is itself looked at: "--root --host h" sets root to
  // "--host" and then reads --host h as well.
  CommandLine cl = parse({"--root", "--host", "h.test"});
  EXPECT_EQ(cl.root, "--host");
  EXPECT_EQ(cl.host, "h.test");
  EXPECT_EQ(parse({"--ROOT", "/x"}).root, "");  // case-sensitive
}

// ---- the programs themselves: help, version, and the X-Plane folder of orvane-cli

namespace {

const std::string kLauncher = ORVL_BINARY_DIR "/orvane-launcher";
const std::string kCli = ORVL_BINARY_DIR "/orvane-cli";

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

}  // namespace

// A build without the publisher's key says so in its version; this keyed
// build's programs (below) do not.
TEST(CommandLine, VersionLineNamesAnUnsignedBuild) {
  EXPECT_EQ(versionLine(false), "Orvane Launcher 1.0.0");
  EXPECT_EQ(versionLine(true), "Orvane Launcher 1.0.0 (unsigned build)");
}

TEST(Programs, HelpAndVersionAnswerOnStandardOutputAndAnUnknownOptionIsAnError) {
  testutil::TempDir home;
  struct Case {
    std::string exe;
    std::vector<std::string> args;
    int status;
    const char* outStart;  // standard output begins with this
    bool errEmpty;
  } cases[] = {
      {kCli, {"--help"}, 0, "usage: orvane-cli suppress", true},
      {kCli, {"-h"}, 0, "usage: orvane-cli suppress", true},
      {kCli, {"status", "--help"}, 0, "usage: orvane-cli suppress", true},
      {kCli, {"--version"}, 0, "Orvane Launcher 1.0.0\n", true},
      {kCli, {"--frobnicate"}, 2, "", false},
      {kCli, {}, 2, "", false},
      // No display here: a launcher that tried to open its window would say so and exit 1.
      {kLauncher, {"--help"}, 0, "usage: orvane-launcher [--root FOLDER] [--host HOST[:PORT]]\n", true},
      {kLauncher, {"-h"}, 0, "usage: orvane-launcher", true},
      {kLauncher, {"--version"}, 0, "Orvane Launcher 1.0.0\n", true},
  };
  for (const auto& c : cases) {
    const testutil::CliRun r = testutil::runProgram(c.exe, c.args, home.path());
    const std::string out = joined(r.lines), err = joined(r.errLines);
    SCOPED_TRACE(c.exe + " " + (c.args.empty() ? "" : c.args[0]) + "\nstdout:\n" + out + "stderr:\n" + err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(out.rfind(c.outStart, 0), 0u);
    EXPECT_EQ(err.empty(), c.errEmpty);
    if (c.status == 2) {
      EXPECT_EQ(err.rfind("usage: orvane-cli suppress", 0), 0u);
    }
  }
  const std::string help = joined(testutil::runProgram(kLauncher, {"--help"}, home.path()).lines);
  EXPECT_NE(help.find("\n  --root FOLDER "), std::string::npos);
  EXPECT_NE(help.find("\n  --host HOST[:PORT] "), std::string::npos);
}

TEST(Programs, CliWithoutRootFindsXPlaneAsTheLauncherDoes) {
  struct Case {
    const char* name;
    std::string recordFile;  // relative to HOME; holds the root
    bool steam;              // the root is the Steam library's X-Plane 12 instead
  } cases[] = {
      {"remembered", "Library/Application Support/Orvane/xproot.txt", false},
      {"install record", orvl::platform::installRecordPath("").substr(1), false},
      {"steam", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir home;
    const std::string steamRoot = orvl::platform::steamRoots(home.path()).front();
    const std::string root =
        c.steam ? steamRoot + "/steamapps/common/X-Plane 12/" : home.path() + "/sims/X-Plane 12/";
    testutil::writeFile(root + "Resources/version.txt", "12.1.0\n");
    if (!c.recordFile.empty()) testutil::writeFile(home / c.recordFile, root + "\n");
    for (const char* cmd : {"status", "restore"}) {
      const testutil::CliRun r = testutil::cli({cmd}, home.path());
      EXPECT_EQ(r.status, 0) << cmd << "\n" << joined(r.errLines);
      ASSERT_FALSE(r.lines.empty()) << cmd;
      EXPECT_EQ(r.lines[0], "X-Plane: " + root) << cmd;
    }
  }
}

TEST(Programs, CliWithoutRootAndWithoutXPlaneSaysWhereItLooked) {
  testutil::TempDir home;
  const testutil::CliRun r = testutil::cli({"suppress"}, home.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.lines.empty());
  ASSERT_GE(r.errLines.size(), 2u);
  EXPECT_EQ(r.errLines[0], "orvane-cli: X-Plane 12 was not found (give it with --root); looked at:");
  EXPECT_NE(joined(r.errLines).find("\n  remembered (" + home.path() + "/Library/Application Support/Orvane/xproot.txt)\n"),
            std::string::npos)
      << joined(r.errLines);
  EXPECT_NE(joined(r.errLines).find("\n  beside the launcher: " ORVL_BINARY_DIR "\n"), std::string::npos);
}
