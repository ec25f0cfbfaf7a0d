// Package downloads that take their time, a server that stalls, and no
// outside unpacker.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "host/paths.h"
#include "host/platform.h"
#include "host/process.h"
#include "update/install.h"
#include "tests/support/env.h"
#include "tests/support/plugin_bed.h"
#include "tests/support/test_key.h"

namespace {

using testutil::PluginBed;
namespace fs = std::filesystem;

const std::string kHost = "127.0.0.1";
const std::string kXplRel = std::string(orvl::platform::pluginArchFolder()) + "/Orvane.xpl";

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(InstallDownload, SlowSteadyPackageOutlastsTheRequestLimitWithProgress) {
  PluginBed bed;
  ASSERT_TRUE(bed.server->ok());
  const std::string xpl = testutil::noise(5 * 1000 * 1000);
  ASSERT_TRUE(bed.publishPackage("Orvane-3.0.0.zip", {{kXplRel, xpl}}));
  const auto zipSize = static_cast<long long>(fs::file_size(bed.fixtures + "/files/Orvane-3.0.0.zip"));
  // 1 MB a second in ten pieces a second: about 5 s, beyond the 4 s of an API request.
  ASSERT_TRUE(bed.server->fault("/files/Orvane-3.0.0.zip", "slow", 1000 * 1000));

  std::vector<std::pair<long long, long long>> calls;
  orvl::Release rel{"3.0.0", "/files/Orvane-3.0.0.zip", "",
                    testutil::signedByTestKey("xplane", "3.0.0", bed.fixtures + "/files/Orvane-3.0.0.zip")};
  std::string err;
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = orvl::installPlugin(bed.root, bed.pluginDir, kHost, bed.port(), rel, {}, err,
                                      [&](long long a, long long b) { calls.emplace_back(a, b); });
  const double took = secondsSince(t0);
  std::printf("5 MB package at 1 MB/s: installed in %.1f s, %zu progress reports\n", took,
              calls.size());
  ASSERT_TRUE(ok) << err;
  ASSERT_GT(took, 4.0) << "the server was meant to take longer than an API request may";
  EXPECT_TRUE(testutil::readFile(orvl::xplPath(bed.pluginDir)) == xpl);  // 5 MB: not printed
  ASSERT_GT(calls.size(), 30u);  // progress as the pieces arrive, not once at the end
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i - 1].first, calls[i].first);
  EXPECT_EQ(calls.back(), std::make_pair(zipSize, zipSize));
  EXPECT_EQ(calls.front().second, zipSize);
}

// Slow by nature: the download is given up only after 20 s without progress.
TEST(InstallDownload, StalledServerIsAbandonedWithTheDownloadFailedMessage) {
  PluginBed bed;
  ASSERT_TRUE(bed.server->ok());
  ASSERT_TRUE(bed.publishPackage("Orvane-3.0.0.zip", {{kXplRel, testutil::noise(400000)}}));
  // 100 000 bytes, then silence; the server itself would close only after 120 s.
  ASSERT_TRUE(bed.server->fault("/files/Orvane-3.0.0.zip", "stall", 100000));
  orvl::Release rel{"3.0.0", "/files/Orvane-3.0.0.zip", "",
                    testutil::signedByTestKey("xplane", "3.0.0", bed.fixtures + "/files/Orvane-3.0.0.zip")};
  std::string err;
  long long last = 0;
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = orvl::installPlugin(bed.root, bed.pluginDir, kHost, bed.port(), rel, {}, err,
                                      [&](long long a, long long) { last = a; });
  const double took = secondsSince(t0);
  std::printf("stalled download abandoned after %.1f s\n", took);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "download failed: 127.0.0.1/files/Orvane-3.0.0.zip");
  EXPECT_EQ(last, 100000);
  // The client gave up, not the server (which stays silent for 120 s).
  EXPECT_LT(took, 100.0);
  EXPECT_FALSE(testutil::exists(bed.tmp + "/Orvane-3.0.0.zip"));
  EXPECT_FALSE(testutil::exists(orvl::xplPath(bed.pluginDir)));
}

// The package is unpacked in this process: an installation runs no program
// at all (no tar, unzip or ditto), as strace sees it from the outside.
TEST(InstallDownload, UnpackingRunsNoOtherProgram) {
  if (!testutil::exists("/usr/bin/strace")) GTEST_SKIP() << "no strace here";
  PluginBed bed;
  ASSERT_TRUE(bed.server->ok());
  ASSERT_TRUE(bed.publishPackage("Orvane-3.0.0.zip", {{kXplRel, "plugin three"}}));
  const std::string sig = testutil::signedByTestKey("xplane", "3.0.0", bed.fixtures + "/files/Orvane-3.0.0.zip");
  testutil::EnvVar a("ORVL_TEST_INSTALL", bed.root + "\n" + bed.pluginDir + "\n" + std::to_string(bed.port()) + "\n" + sig);
  const std::string trace = bed.base / "trace";
  int code = -1;
  ASSERT_TRUE(orvl::runQuiet({"/usr/bin/strace", "-f", "-qq", "-e", "trace=execve,execveat", "-o", trace,
                              orvl::selfPath(), "--gtest_filter=InstallDownloadChild.Install"},
                             code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(testutil::readFile(orvl::xplPath(bed.pluginDir)), "plugin three");
  // One program started: the child test itself.
  const std::string t = testutil::readFile(trace);
  size_t execs = 0;
  for (size_t at = t.find("execve"); at != std::string::npos; at = t.find("execve", at + 1)) ++execs;
  EXPECT_EQ(execs, 1u) << t;
}

TEST(InstallDownloadChild, Install) {
  const char* job = std::getenv("ORVL_TEST_INSTALL");  // root, plugin folder, port, signature; a line each
  if (!job) GTEST_SKIP() << "runs only as the child of InstallDownload.UnpackingRunsNoOtherProgram";
  std::vector<std::string> v;
  std::istringstream in(job);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  ASSERT_EQ(v.size(), 4u);
  std::string err;
  EXPECT_TRUE(orvl::installPlugin(v[0], v[1], kHost, std::atoi(v[2].c_str()),
                                  {"3.0.0", "/files/Orvane-3.0.0.zip", "", v[3]}, {}, err))
      << err;
}

}  // namespace
