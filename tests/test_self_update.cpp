// The launcher's self-update against the development server, acting on a copy
// of a small program in a temporary folder (and, once, on a copy of this test
// program run as a child process through the public entry).
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "host/paths.h"
#include "host/platform.h"
#include "update/exe_header.h"
#include "update/self_swap.h"
#include "update/self_update.h"
#include "tests/support/plugin_bed.h"
#include "tests/support/test_key.h"

namespace {

using testutil::PluginBed;
using testutil::readFile;
namespace fs = std::filesystem;

const std::string kHost = "127.0.0.1";
const std::string kWord = orvl::platform::launcherProductWord();
// The path of the published build on the server. Tests use kBuild.substr(6), which gives "/" +
// kWord + "-1.2.0", and kBuild.substr(7), which gives kWord + "-1.2.0".
const std::string kBuild = "/files/" + kWord + "-1.2.0";

// /bin/true with noise after it (the loader ignores what follows the image):
// an executable of this system, `n` bytes long.
std::string newBuild(size_t n = 150000) {
  // If /bin/true is already n bytes or longer, it is returned unchanged.
  std::string b = readFile("/bin/true");
  if (b.size() < n) b += testutil::noise(n - b.size());
  return b;
}

// Sets up a server-backed bed whose launcher path starts as a copy of /bin/false. That build exits
// with 1, so exitCodeOf tells it apart from /bin/true builds, which exit with 0.
struct UpdateBed : PluginBed {
  std::string own;
  std::string oldBuild = readFile("/bin/false");
  UpdateBed() {
    own = base / "app/orvane-launcher";
    fs::create_directories(base / "app");
    resetOwn();
  }
  // Removes the launcher and its ".new" and ".old" with remove_all, so directories left by a test
  // go too, and errors are ignored when they are absent. copy_file would fail on an existing
  // target, which is why the removal comes first.
  void resetOwn() {
    std::error_code ec;
    fs::remove_all(own, ec);
    fs::remove_all(own + ".new", ec);
    fs::remove_all(own + ".old", ec);
    fs::copy_file("/bin/false", own);
  }
  // Writes the version answer that the bed's server publishes for this product word.
  void publishVersion(const std::string& version, const std::string& url) {
    testutil::writeFile(fixtures + "/version/" + kWord + ".json",
                        nlohmann::json{{"version", version}, {"url", url}}.dump());
  }
};

struct Outcome {
  bool ok = false;
  // Starts true so a call that returns without setting it fails the checks.
  bool updated = true;  // must be cleared by every call
  std::string err;
  std::vector<std::string> log;
  // -1 means the progress callback was never called.
  long long lastProgress = -1;
};

// Calls selfUpdateAt, collecting log lines and keeping only the bytes-done value of the last
// progress report.
Outcome update(UpdateBed& bed, const std::string& own) {
  Outcome r;
  r.ok = orvl::selfUpdateAt(
      own, kHost, bed.port(), [&r](const std::string& l) { r.log.push_back(l); }, r.updated, r.err,
      [&r](long long a, long long) { r.lastProgress = a; });
  return r;
}

// Compares a file with expected bytes without printing binary content.
testing::AssertionResult holds(const std::string& path, const std::string& expected) {
  const std::string got = readFile(path);
  if (got == expected) return testing::AssertionSuccess();
  // Reports sizes only, keeping binary builds out of failure output.
  return testing::AssertionFailure() << path << " holds " << got.size() << " bytes, not the expected "
                                     << expected.size();
}

int exitCodeOf(const std::string& exe) {
  int code = -1;
  // -1 when the program could not be run, so it never matches the 0 or 1 of /bin/true or
  // /bin/false.
  return orvl::runQuiet({exe}, code) ? code : -1;
}

TEST(SelfUpdate, NewerReleaseIsDownloadedCheckedAndSwappedIn) {
  UpdateBed bed;
  ASSERT_TRUE(bed.server->ok());
  const std::string build = newBuild();
  bed.publishFile(kWord + "-1.2.0", build);
  bed.publishVersion("1.2.0", "http://127.0.0.1:" + std::to_string(bed.port()) + kBuild + "?arch=x64");
  // A stale ".old" that the update must replace with the build it displaces.
  testutil::writeFile(bed.own + ".old", "left by an earlier update");
  ASSERT_EQ(exitCodeOf(bed.own), 1);  // the old build is /bin/false

  Outcome r = update(bed, bed.own);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_TRUE(r.updated);
  EXPECT_EQ(r.log, (std::vector<std::string>{"Launcher 1.2.0 is out - updating...",
                                             "Launcher updated to 1.2.0 - restart it to pick it up."}));
  // The last request's target keeps the published path and query, so the URL is fetched as
  // published.
  EXPECT_EQ(nlohmann::json::parse(bed.server->last())["target"], kBuild + "?arch=x64");
  // The final progress report counts every byte of the build.
  EXPECT_EQ(r.lastProgress, static_cast<long long>(build.size()));
  EXPECT_TRUE(holds(bed.own, build));
  EXPECT_EQ(exitCodeOf(bed.own), 0);  // the new build runs from the own path
  EXPECT_TRUE(holds(bed.own + ".old", bed.oldBuild));
  EXPECT_FALSE(testutil::exists(bed.own + ".new"));
}

TEST(SelfUpdate, NoNewerReleaseDownloadsNothing) {
  UpdateBed bed;
  ASSERT_TRUE(bed.server->ok());
  bed.publishFile(kWord + "-1.2.0", newBuild());
  testutil::writeFile(bed.own + ".old", "left by an earlier update");
  // Each of these versions is treated as not newer, including shorter, longer and pre-release
  // forms.
  for (const char* version : {"1.0.0", "0.9.12", "1.0", "1.0.0.9", "1.0.0-rc3"}) {
    SCOPED_TRACE(version);
    ASSERT_TRUE(bed.server->reset());
    bed.publishVersion(version, kBuild);
    Outcome r = update(bed, bed.own);
    EXPECT_TRUE(r.ok) << r.err;
    EXPECT_FALSE(r.updated);
    EXPECT_TRUE(r.log.empty());
    // Nothing is fetched from the build path, and the stale ".old" below stays untouched.
    EXPECT_EQ(bed.server->count(kBuild), 0);
    EXPECT_TRUE(holds(bed.own, bed.oldBuild));
    EXPECT_TRUE(holds(bed.own + ".old", "left by an earlier update"));  // nothing touched
    EXPECT_FALSE(testutil::exists(bed.own + ".new"));
  }
}

TEST(SelfUpdate, RefusedReleasesAndDownloadsLeaveTheLauncherAsItWas) {
  UpdateBed bed;
  ASSERT_TRUE(bed.server->ok());
  const std::string wrongHead = "MZ\x90" + newBuild().substr(3);
  const std::string macho = "\xCF\xFA\xED\xFE" + newBuild().substr(4);
  // Download failures and size refusals share this message. The 99999 and 100000 byte cases below
  // show the smallest accepted build is 100000 bytes.
  const std::string notLauncher = "the launcher download failed or was not a launcher";
  const std::string notProgram = "that download was not a program for this system";
  struct Case {
    std::string name;
    std::string url;     // "-" publishes no version at all
    std::string served;  // served at kBuild; empty: nothing served
    std::string err;     // empty: the update goes through
    // Only a download that was started removes the stale ".old". The checks at the end of the loop
    // rest on this.
    bool downloaded;     // the stale ".old" is removed before the download
  } cases[] = {
      {"no version", "-", "", "no answer from 127.0.0.1", false},
      {"no url", "", "", "the published launcher has no download", false},
      {"other host", "http://127.0.0.2:" + std::to_string(bed.port()) + kBuild, newBuild(),
       "the published launcher is not on 127.0.0.1:" + std::to_string(bed.port()) + ": http://127.0.0.2:" +
           std::to_string(bed.port()) + kBuild,
       false},
      {"other build", "/files/xplane-launcher-mac-1.2.0", newBuild(),
       "the server answered with /files/xplane-launcher-mac-1.2.0, which is not a " + kWord +
           " build - skipping the launcher update",
       false},
      {"not served", kBuild, "", notLauncher, true},
      {"99999 bytes", kBuild, newBuild(99999), notLauncher, true},
      {"wrong first bytes", kBuild, wrongHead, notProgram + ": not an ELF file", true},
      {"another system's program", kBuild, macho, notProgram + ": not an ELF file", true},
      {"100000 bytes", kBuild, newBuild(100000), "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bed.resetOwn();
    testutil::writeFile(bed.own + ".old", "left by an earlier update");
    std::error_code ec;
    // Both fixtures are removed before every case, so a case with "-" or empty contents publishes
    // nothing.
    fs::remove(bed.fixtures + "/version/" + kWord + ".json", ec);
    if (c.url != "-") bed.publishVersion("1.2.0", c.url);
    fs::remove(bed.fixtures + "/files" + kBuild.substr(6), ec);
    if (!c.served.empty()) bed.publishFile(kBuild.substr(7), c.served);
    // Resets the server so each case's request count starts from zero.
    ASSERT_TRUE(bed.server->reset());

    Outcome r = update(bed, bed.own);
    // No case may leave a ".new" behind, accepted or refused.
    EXPECT_FALSE(testutil::exists(bed.own + ".new"));
    EXPECT_EQ(bed.server->count(kBuild), c.downloaded ? 1 : 0);
    if (c.err.empty()) {
      EXPECT_TRUE(r.ok) << r.err;
      EXPECT_TRUE(r.updated);
      EXPECT_TRUE(holds(bed.own, c.served));
      EXPECT_TRUE(holds(bed.own + ".old", bed.oldBuild));
      continue;
    }
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.updated);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(holds(bed.own, bed.oldBuild));
    // The stale ".old" survives exactly when no download was attempted.
    EXPECT_EQ(testutil::exists(bed.own + ".old"), !c.downloaded);
  }
}

// A signed build that only begins like a program is refused, with a key and
// without one, and the launcher stays and runs.
TEST(SelfUpdate, AMagicFollowedByZerosIsNotSwappedIn) {
  UpdateBed bed;
  ASSERT_TRUE(bed.server->ok());
  bed.publishFile(kBuild.substr(7), "\x7f" "ELF" + std::string(200000, '\0'));
  bed.publishVersion("1.2.0", kBuild);  // the server signs it with the test key
  // An empty key gives an unsigned check. Both must fail on the header alone, with the same
  // message.
  for (const std::string& key : {testutil::testPublicKey(), std::string()}) {
    SCOPED_TRACE(key.empty() ? "unsigned build" : "with the key");
    bed.resetOwn();
    Outcome r;
    r.ok = orvl::selfUpdateAt(bed.own, kHost, bed.port(), [&r](const std::string& l) { r.log.push_back(l); },
                              r.updated, r.err, {}, orvl::Trust{key});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.updated);
    EXPECT_EQ(r.err, "that download was not a program for this system: not a 64-bit little-endian ELF file");
    EXPECT_TRUE(holds(bed.own, bed.oldBuild));
    EXPECT_EQ(exitCodeOf(bed.own), 1);
    // The folder holds only the launcher: no ".new" or ".old" is left by a refused build. resetOwn
    // removed the old ".old" first.
    EXPECT_EQ(testutil::listNames(bed.base / "app"), std::vector<std::string>{"orvane-launcher"});
  }
}

// Little-endian fields written into a header under construction.
void put16(std::string& b, size_t at, uint32_t v) {
  // Grows b with NUL bytes as needed, then writes v least significant byte first. For example,
  // put16 of 0x1234 writes 0x34 then 0x12.
  if (b.size() < at + 2) b.resize(at + 2, '\0');
  for (int i = 0; i < 2; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
void put32(std::string& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4, '\0');
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
void put64(std::string& b, size_t at, uint64_t v) {
  // Writes the low 32 bits at `at` and the high 32 bits at `at + 4`, which is the little-endian
  // order for 64 bits.
  put32(b, at, static_cast<uint32_t>(v));
  put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}
void putBe32(std::string& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4, '\0');
  // Most significant byte first, as the universal header's fields are written.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// CPU type values that both thinMachO and universal write, and that the Mach-O target compares
// against.
constexpr uint32_t kArm64 = 0x0100000C, kX86_64 = 0x01000007;

// A thin 64-bit Mach-O executable for `cpu`: its header and one 72-byte load command.
std::string thinMachO(uint32_t cpu, uint32_t filetype = 2) {
  std::string b;
  put32(b, 0, 0xfeedfacf);
  put32(b, 4, cpu);
  // The file type at offset 12 is 2 by default. The library case passes 6 and expects "of type 6,
  // not a program".
  put32(b, 12, filetype);
  put32(b, 16, 1);
  put32(b, 20, 72);
  // 32 header bytes, one 72-byte command and 4096 filler bytes make 4200 bytes in all.
  b.resize(32 + 72 + 4096, '\x90');
  return b;
}

// A universal file of `slices` (CPU type, thin file), each at a 4 KiB boundary.
std::string universal(const std::vector<std::pair<uint32_t, std::string>>& slices, uint32_t sizeBonus = 0) {
  std::string b;
  putBe32(b, 0, 0xcafebabe);
  // Each slice has a 20-byte entry after the 8-byte header, with its CPU type at 8 + 20i, offset
  // at 16 + 20i and size at 20 + 20i.
  putBe32(b, 4, static_cast<uint32_t>(slices.size()));
  size_t at = 4096;
  for (size_t i = 0; i < slices.size(); ++i) {
    putBe32(b, 8 + 20 * i, slices[i].first);
    putBe32(b, 16 + 20 * i, static_cast<uint32_t>(at));
    // sizeBonus inflates only the recorded size. With 1 << 20, a 4200-byte slice at 4096 claims
    // 1048576 more bytes than the file has.
    putBe32(b, 20 + 20 * i, static_cast<uint32_t>(slices[i].second.size()) + sizeBonus);
    b.resize(at, '\0');
    b += slices[i].second;
    // Rounds up to the next 4096 boundary. After a 4200-byte slice at 4096, the file is 8296 bytes
    // and the next slice goes at 12288.
    at = (b.size() + 4095) / 4096 * 4096;
  }
  return b;
}

// A PE32+ header: "MZ", the PE header at 64, `machine`, `characteristics`.
std::string peFile(uint32_t machine, uint32_t characteristics = 0x22) {
  std::string b = "MZ";
  // The 32-bit field at 60 points to the PE header at 64, where the signature is appended.
  put32(b, 60, 64);
  b.resize(64);
  b += std::string("PE\0\0", 4);
  put16(b, 68, machine);
  // Machine at 68 and characteristics at 86 follow the signature. The value at 88 is the PE32+
  // magic that the comment above names.
  put16(b, 86, characteristics);
  put16(b, 88, 0x20b);
  b.resize(4096, '\0');
  return b;
}

// /bin/true with one field changed.
std::string elfWith(size_t at, uint64_t value, int width) {
  std::string b = readFile("/bin/true");
  // Width 2 writes 16 bits; any other width writes 64 bits.
  if (width == 2) put16(b, at, static_cast<uint32_t>(value));
  else put64(b, at, value);
  return b;
}

TEST(SelfUpdate, HeaderMustParseAsAProgramForThisSystem) {
  using orvl::platform::ExeFormat;
  // The host's own target must be ELF. The Mach-O and PE cases pass an explicit target, so their
  // rules are checked on this host too.
  const orvl::platform::ExeTarget elf = orvl::platform::ownExecutableTarget();
  ASSERT_EQ(elf.format, ExeFormat::Elf);
  const orvl::platform::ExeTarget macArm{ExeFormat::MachO, kArm64}, pe{ExeFormat::Pe, 0x8664};
  const std::string trueBin = readFile("/bin/true");
  struct Case {
    std::string what;
    std::string bytes;
    orvl::platform::ExeTarget target;
    std::string why;  // empty: accepted
  } cases[] = {
      {"this system's /bin/true", trueBin, elf, ""},
      {"ELF magic and zeros", "\x7f" "ELF" + std::string(200000, '\0'), elf, "not a 64-bit little-endian ELF file"},
      {"a shell script", "#!/bin/sh\nexit 0\n" + std::string(200000, ' '), elf, "not an ELF file"},
      {"another machine", elfWith(18, 40, 2), elf,
       "an ELF file for machine 40, not " + std::to_string(elf.machine)},
      {"a relocatable object", elfWith(16, 1, 2), elf, "an ELF file of type 1, not a program"},
      {"program headers beyond the end", elfWith(32, trueBin.size() - 8, 8), elf,
       "an ELF file whose program headers are missing or lie outside it"},
      {"no program headers", elfWith(56, 0, 2), elf, "an ELF file whose program headers are missing or lie outside it"},
      {"cut short", trueBin.substr(0, 4096), elf, "an ELF file whose segments lie outside it"},
      {"thin Mach-O", thinMachO(kArm64), macArm, ""},
      {"thin Mach-O of another CPU", thinMachO(kX86_64), macArm,
       "a Mach-O file for CPU type " + std::to_string(kX86_64) + ", not " + std::to_string(kArm64)},
      {"a Mach-O library", thinMachO(kArm64, 6), macArm, "a Mach-O file of type 6, not a program"},
      {"universal with the running slice", universal({{kX86_64, thinMachO(kX86_64)}, {kArm64, thinMachO(kArm64)}}),
       macArm, ""},
      {"universal without it", universal({{kX86_64, thinMachO(kX86_64)}}), macArm,
       "a universal file without a slice for CPU type " + std::to_string(kArm64)},
      {"universal whose slice runs past the end", universal({{kArm64, thinMachO(kArm64)}}, 1 << 20), macArm,
       "a universal file whose slice lies outside it"},
      {"universal magic and zeros", "\xca\xfe\xba\xbe" + std::string(200000, '\0'), macArm,
       "a universal file without slices"},
      {"a PE32+ program", peFile(0x8664), pe, ""},
      {"a PE for another machine", peFile(0x14c), pe, "a PE file for machine 332, not 34404"},
      {"a PE library that is not executable", peFile(0x8664, 0x2000), pe, "a PE file that is not a 64-bit program"},
      {"MZ and zeros", "MZ" + std::string(200000, '\0'), pe, "an MZ file without a PE header"},
  };
  testutil::TempDir d;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::writeFile(d / "build", c.bytes);
    const int fd = ::open((d / "build").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string why;
    // Acceptance must come with an empty reason, and refusal with exactly the expected one.
    EXPECT_EQ(orvl::runsHere(fd, c.target, why), c.why.empty()) << why;
    EXPECT_EQ(why, c.why);
    ::close(fd);
  }
}

TEST(SelfUpdate, ReplaceSelfWritesTheBytesAndSwapsThemIn) {
  UpdateBed bed;
  testutil::writeFile(bed.own + ".old", "left by an earlier update");
  const std::string build = newBuild();
  std::string err;
  // Writes the bytes to ".new" and swaps them in, displacing the stale ".old" with the current
  // build.
  ASSERT_TRUE(orvl::replaceSelfAt(bed.own, build, err)) << err;
  EXPECT_TRUE(holds(bed.own, build));
  EXPECT_EQ(exitCodeOf(bed.own), 0);
  EXPECT_TRUE(holds(bed.own + ".old", bed.oldBuild));
  EXPECT_FALSE(testutil::exists(bed.own + ".new"));
}

TEST(SelfUpdate, UnknownOwnPathIsRefused) {
  UpdateBed bed;
  ASSERT_TRUE(bed.server->ok());
  bed.publishFile(kBuild.substr(7), newBuild());
  bed.publishVersion("1.2.0", kBuild);
  Outcome r = update(bed, "");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "could not find my own path");
  // An empty own path is refused before any download.
  EXPECT_EQ(bed.server->count(kBuild), 0);
  std::string err;
  EXPECT_FALSE(orvl::replaceSelfAt("", newBuild(), err));
  EXPECT_EQ(err, "could not find my own path");
}

TEST(SelfUpdate, FolderThatCannotBeWritten) {
  UpdateBed bed;
  ASSERT_TRUE(bed.server->ok());
  bed.publishFile(kBuild.substr(7), newBuild());
  bed.publishVersion("1.2.0", kBuild);
  Outcome r;
  std::string err;
  bool replaced = true;
  {
    // Scoped so the read-only mount is lifted before the checks. Hosts that refuse the bind mount
    // skip the test.
    testutil::ReadOnlyFolder ro(bed.base / "app");
    if (!ro.ok()) GTEST_SKIP() << "a read-only bind mount was refused here";
    r = update(bed, bed.own);
    replaced = orvl::replaceSelfAt(bed.own, newBuild(), err);
  }
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "could not write " + bed.own + ".new");
  EXPECT_FALSE(replaced);
  // The update and the direct replace fail at the same step, with the same message.
  EXPECT_EQ(err, "could not write " + bed.own + ".new");
  EXPECT_TRUE(holds(bed.own, bed.oldBuild));
  EXPECT_FALSE(testutil::exists(bed.own + ".new"));
}

TEST(SelfUpdate, OwnPathThatCannotBeMovedAside) {
  // The own path a folder with content and a ".old" folder with content that
  // cannot be removed: neither a hard link nor the rename aside is possible.
  UpdateBed bed;
  // The own path becomes a non-empty folder and ".old" another one, so both the link and the
  // rename aside fail with ENOTEMPTY.
  fs::remove(bed.own);
  testutil::writeFile(bed.own + "/inside", "x");
  testutil::writeFile(bed.own + ".old/inside", "y");
  std::string err;
  EXPECT_FALSE(orvl::replaceSelfAt(bed.own, newBuild(), err));
  EXPECT_EQ(err, "could not move the running launcher aside: " +
                     std::system_category().message(ENOTEMPTY));
  EXPECT_TRUE(holds(bed.own + "/inside", "x"));
  EXPECT_FALSE(testutil::exists(bed.own + ".new"));
}

// Stand-ins for the file calls of the swap.
bool g_ownPresentBeforePutInPlace = false;
// Fails as a file system without hard links would, forcing the rename-aside path.
int noLink(const char*, const char*) {
  errno = EPERM;  // as on a file system without hard links
  return -1;
}
int watchingRename(const char* from, const char* to) {
  const std::string f = from;
  // Records whether the own path exists at the moment ".new" is renamed onto it.
  if (f.size() > 4 && f.compare(f.size() - 4, 4, ".new") == 0)
    g_ownPresentBeforePutInPlace = testutil::exists(to);
  return ::rename(from, to);
}
int failingPutInPlace(const char* from, const char* to) {
  const std::string f = from;
  // Fails only the final rename from ".new"; every other rename is real.
  if (f.size() > 4 && f.compare(f.size() - 4, 4, ".new") == 0) {
    errno = EIO;
    return -1;
  }
  return ::rename(from, to);
}

TEST(SelfUpdate, SwapKeepsTheOwnPathPresentAndFallsBackWithoutHardLinks) {
  UpdateBed bed;
  const std::string build = newBuild();
  struct Case {
    const char* name;
    orvl::SwapCalls calls;
    bool ownPresentBetween;
  } cases[] = {
      {"hard link", {::link, watchingRename}, true},
      {"rename aside", {noLink, watchingRename}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bed.resetOwn();
    testutil::writeFile(bed.own + ".new", build);
    // Starts at the opposite of the expected value, so the check proves watchingRename saw the
    // final rename.
    g_ownPresentBeforePutInPlace = !c.ownPresentBetween;
    std::string err;
    ASSERT_TRUE(orvl::swapInNew(bed.own, bed.own + ".new", err, c.calls)) << err;
    EXPECT_EQ(g_ownPresentBeforePutInPlace, c.ownPresentBetween);
    EXPECT_TRUE(holds(bed.own, build));
    EXPECT_EQ(exitCodeOf(bed.own), 0);  // made executable
    EXPECT_TRUE(holds(bed.own + ".old", bed.oldBuild));
    EXPECT_FALSE(testutil::exists(bed.own + ".new"));
  }
}

int failingChmod(const char*, mode_t) {
  errno = EPERM;
  return -1;
}
bool failingFlush(int) {
  errno = EIO;
  return false;
}

TEST(SelfUpdate, ANewBuildThatCannotBeMadeExecutableOrFlushedIsNotSwappedIn) {
  UpdateBed bed;
  const std::string fresh = bed.own + ".new";
  struct Case {
    const char* name;
    orvl::SwapCalls calls;
    std::string err;
  } cases[] = {
      {"chmod", {::link, ::rename, failingChmod},
       "could not make " + fresh + " executable: " + std::system_category().message(EPERM)},
      {"flush", {::link, ::rename, ::chmod, failingFlush},
       "could not flush " + fresh + ": " + std::system_category().message(EIO)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bed.resetOwn();
    testutil::writeFile(fresh, newBuild());
    std::string err;
    EXPECT_FALSE(orvl::swapInNew(bed.own, bed.own + ".new", err, c.calls));
    EXPECT_EQ(err, c.err);
    EXPECT_TRUE(holds(bed.own, bed.oldBuild));
    EXPECT_EQ(exitCodeOf(bed.own), 1);
    EXPECT_FALSE(testutil::exists(fresh));
    EXPECT_FALSE(testutil::exists(bed.own + ".old"));
  }
}

TEST(SelfUpdate, FailedPutInPlaceLeavesTheOldBuildUnderItsOwnName) {
  // The rename of ".new" over the own path is made to fail (EIO) by a
  // stand-in for rename; every other file call is real.
  UpdateBed bed;
  struct Case {
    const char* name;
    orvl::SwapCalls calls;
  } cases[] = {
      {"hard link", {::link, failingPutInPlace}},
      {"rename aside", {noLink, failingPutInPlace}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bed.resetOwn();
    testutil::writeFile(bed.own + ".new", newBuild());
    std::string err;
    EXPECT_FALSE(orvl::swapInNew(bed.own, bed.own + ".new", err, c.calls));
    // On either path, a failed put-in-place returns the old build to its own name and removes both
    // ".new" and ".old".
    EXPECT_EQ(err, "could not put the new launcher in place: " + std::system_category().message(EIO));
    EXPECT_TRUE(holds(bed.own, bed.oldBuild));
    EXPECT_EQ(exitCodeOf(bed.own), 1);
    EXPECT_FALSE(testutil::exists(bed.own + ".new"));
    EXPECT_FALSE(testutil::exists(bed.own + ".old"));
  }
}

// The public entry on the running program's own file: a copy of this test
// program, started as a child that runs only SelfUpdateChild.PublicEntry.
TEST(SelfUpdate, PublicEntryReplacesTheRunningProgramsOwnFile) {
  UpdateBed bed;
  ASSERT_TRUE(bed.server->ok());
  const std::string build = newBuild();
  bed.publishFile(kBuild.substr(7), build);
  bed.publishVersion("1.2.0", kBuild);
  // The child runs a copy of this test program, so the public entry replaces that copy's file, not
  // this program.
  const std::string self = orvl::selfPath();
  ASSERT_FALSE(self.empty());
  const std::string copy = bed.base / "app/child-launcher";
  fs::copy_file(self, copy);
  const std::string original = readFile(copy);

  const std::string port = std::to_string(bed.port());
  ::setenv("ORVL_TEST_SELFUPDATE_PORT", port.c_str(), 1);
  int code = -1;
  const bool ran = orvl::runQuiet({copy, "--gtest_filter=SelfUpdateChild.PublicEntry"}, code);
  ::unsetenv("ORVL_TEST_SELFUPDATE_PORT");
  ASSERT_TRUE(ran);
  EXPECT_EQ(code, 0);
  // Exactly one download, made by the child.
  EXPECT_EQ(bed.server->count(kBuild), 1);
  EXPECT_TRUE(holds(copy, build));
  EXPECT_TRUE(holds(copy + ".old", original));
  EXPECT_FALSE(testutil::exists(copy + ".new"));
}

TEST(SelfUpdateChild, PublicEntry) {
  const char* port = std::getenv("ORVL_TEST_SELFUPDATE_PORT");
  // Without the variable, as in any normal run, this test is skipped.
  if (!port) GTEST_SKIP() << "runs only as the child of SelfUpdate.PublicEntryReplacesTheRunningProgramsOwnFile";
  bool updated = false;
  std::string err;
  // The public entry finds its own path itself, which here is the copy the parent started.
  ASSERT_TRUE(orvl::selfUpdate(kHost, std::atoi(port), {}, updated, err)) << err;
  EXPECT_TRUE(updated);
}

}  // namespace
