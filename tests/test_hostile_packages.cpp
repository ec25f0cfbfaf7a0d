// A hostile server's version labels, packages and signatures against plugin
// installation and the self-update, with real archives written here (by
// libarchive, entry by entry, so that links, absolute names and bombs can be
// made) and served by the development server. After each refusal the old
// plugin or launcher is in place, nothing is left in the temporary folder,
// and nothing outside the temporary and plugin folders has changed.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "host/platform.h"
#include "update/install.h"
#include "update/package_check.h"
#include "update/plugin_copy.h"
#include "update/self_update.h"
#include "update/signature.h"
#include "tests/support/plugin_bed.h"
#include "tests/support/test_key.h"

namespace {

using testutil::PluginBed;
using testutil::readFile;
namespace fs = std::filesystem;

const std::string kHost = "127.0.0.1";
const std::string kArch = orvl::platform::pluginArchFolder();
const std::string kXpl = "Orvane/" + kArch + "/Orvane.xpl";

// One archive entry.
struct Entry {
  std::string name;
  std::string content;
  mode_t type = AE_IFREG;
  std::string link;  // symlink target
  mode_t perm = 0644;
};

Entry dir(const std::string& name) { return {name, "", AE_IFDIR, "", 0755}; }
Entry file(const std::string& name, const std::string& content) { return {name, content, AE_IFREG, "", 0644}; }
Entry symlink(const std::string& name, const std::string& to) { return {name, "", AE_IFLNK, to, 0777}; }

// Writes `entries` as a ZIP (or, with `tar`, a POSIX tar) archive.
bool writeArchive(const std::string& path, const std::vector<Entry>& entries, bool tar = false) {
  archive* a = archive_write_new();
  if (tar)
    archive_write_set_format_pax_restricted(a);
  else
    archive_write_set_format_zip(a);
  bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (const Entry& e : entries) {
    if (!ok) break;
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_perm(en, e.perm);
    archive_entry_set_mtime(en, 1700000000, 0);
    if (e.type == AE_IFLNK) {
      archive_entry_set_filetype(en, AE_IFLNK);
      archive_entry_set_symlink(en, e.link.c_str());
    } else {
      archive_entry_set_filetype(en, e.type);
      archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
    }
    ok = archive_write_header(a, en) == ARCHIVE_OK;
    if (ok && !e.content.empty())
      ok = archive_write_data(a, e.content.data(), e.content.size()) ==
           static_cast<la_ssize_t>(e.content.size());
    archive_entry_free(en);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

// A well-formed package with the given plugin file, plus `extra` entries.
std::vector<Entry> package(const std::string& xpl, std::vector<Entry> extra = {}) {
  std::vector<Entry> v{dir("Orvane/"), dir("Orvane/" + kArch + "/"), file(kXpl, xpl),
                       file("Orvane/filler.bin", testutil::noise(2048))};
  v.insert(v.end(), extra.begin(), extra.end());
  return v;
}

// Every path below `root` with what it holds ("link:" + target for a link).
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string p = it->path().string();
    const std::string rel = p.substr(root.size());
    if (it->is_symlink()) out[rel] = "link:" + fs::read_symlink(p).string();
    else if (it->is_regular_file()) out[rel] = readFile(p);
    else out[rel] = "folder";
  }
  return out;
}

// A bed with an installed plugin 1.0.0, and things outside the plugin and
// temporary folders that hostile input aims at.
struct HostileBed : PluginBed {
  std::string outside;  // a folder outside everything the launcher may write
  std::string secret;   // a file in it
  std::map<std::string, std::string> outsideBefore, rootBefore;
  HostileBed() {
    outside = base / "outside";
    secret = outside + "/secret.txt";
    testutil::writeFile(secret, "not for the plugin folder");
    testutil::writeFile(outside + "/big/asset.bin", "a folder elsewhere on the disk");
    // What "Orvane-" + "a-stage/../../victim/important" + "-stage" reaches.
    testutil::writeFile(base / "victim/important-stage/keep.txt", "keep");
    testutil::writeFile(base / "victim/important.zip", "keep too");
    serveArchive("Orvane-1.0.0.zip", package("installed plugin"));
    std::string err;
    ok = orvl::installPlugin(root, pluginDir, kHost, port(), release("1.0.0", "Orvane-1.0.0.zip"), {},
                             err, {}, trust());
    outsideBefore = snapshotOutside();
  }
  bool ok = false;

  static orvl::Trust trust() { return orvl::Trust{testutil::testPublicKey()}; }

  bool serveArchive(const std::string& name, const std::vector<Entry>& entries, bool tar = false) {
    fs::remove(fixtures + "/files/" + name);
    return writeArchive(fixtures + "/files/" + name, entries, tar);
  }
  // A plugin release of `file` signed by the test key as `version`.
  orvl::Release release(const std::string& version, const std::string& file) {
    return {version, "/files/" + file, "",
            testutil::signedByTestKey("xplane", version, fixtures + "/files/" + file)};
  }
  // Everything under the bed but the plugin folder, the temporary folder and
  // the fixtures the test itself changes.
  std::map<std::string, std::string> snapshotOutside() {
    auto all = snapshot(base.path());
    for (auto it = all.begin(); it != all.end();) {
      const std::string full = base.path() + it->first;
      const bool mine = full.rfind(pluginDir, 0) == 0 || full.rfind(tmp, 0) == 0 ||
                        full.rfind(fixtures, 0) == 0;
      it = mine ? all.erase(it) : std::next(it);
    }
    return all;
  }
  // The refusal left everything as it was.
  void expectUntouched() {
    EXPECT_EQ(readFile(orvl::xplPath(pluginDir)), "installed plugin");
    EXPECT_EQ(orvl::installedPluginVersion(pluginDir), "1.0.0");
    EXPECT_EQ(testutil::listNames(pluginDir + "/" + kArch), std::vector<std::string>{"Orvane.xpl"});
    EXPECT_EQ(testutil::listNames(pluginDir), (std::vector<std::string>{"filler.bin", kArch, "version.txt"}));
    EXPECT_TRUE(testutil::listNames(tmp).empty());
    EXPECT_TRUE(snapshotOutside() == outsideBefore) << "something outside changed";
  }
};

struct Outcome {
  bool ok = false;
  std::string err;
};

Outcome install(HostileBed& bed, const orvl::Release& rel,
                const orvl::PackageLimits& limits = orvl::PackageLimits()) {
  Outcome r;
  r.ok = orvl::installPlugin(bed.root, bed.pluginDir, kHost, bed.port(), rel, {}, r.err, {},
                             HostileBed::trust(), limits);
  return r;
}

TEST(HostileLabels, OnlySafeLabelsNameFiles) {
  const std::string max(64, '7');
  for (const std::string& v : {std::string("1.2.0"), std::string("1.2.0-rc1+build_5"), max,
                               std::string("V2")})
    EXPECT_TRUE(orvl::safeVersionLabel(v)) << v;
  for (const std::string& v :
       {std::string(""), max + "7", std::string("../x"), std::string("a/b"), std::string(".hidden"),
        std::string("1..2"), std::string("a-stage/../../victim/important"), std::string("1.0 beta"),
        std::string("1.2.0\n"), std::string("a\\b"), std::string("1.2.\xc3\xa9")})
    EXPECT_FALSE(orvl::safeVersionLabel(v)) << v;
}

TEST(HostileLabels, UnsafeLabelsAreRefusedBeforeAnyDownloadOrFile) {
  HostileBed bed;
  ASSERT_TRUE(bed.ok);
  ASSERT_TRUE(bed.serveArchive("evil.zip", package("evil plugin")));
  for (const std::string& v : {std::string("../1.2.0"), std::string("1.2/0"),
                               std::string("a-stage/../../victim/important")}) {
    SCOPED_TRACE(v);
    ASSERT_TRUE(bed.server->reset());
    Outcome r = install(bed, bed.release(v, "evil.zip"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "the plugin release from 127.0.0.1 has a version label that cannot name a file");
    EXPECT_EQ(bed.server->last(), "{}");  // no request at all
    bed.expectUntouched();
  }
}

// Packages refused by their listing, before anything is unpacked.
TEST(HostilePackages, RefusedBeforeUnpacking) {
  HostileBed bed;
  ASSERT_TRUE(bed.ok);
  const std::string name = "Orvane-2.0.0.zip";
  std::vector<Entry> many = package("plugin");
  for (int i = 0; i < 10000; ++i) many.push_back(file("Orvane/m/" + std::to_string(i), ""));
  struct Case {
    std::string what;
    std::vector<Entry> entries;
    std::string err;
    bool tar = false;
    orvl::PackageLimits limits = orvl::PackageLimits();
  } cases[] = {
      {"a tar whose first name starts with PK",
       {symlink("PKxx/Orvane/" + kArch + "/Orvane.xpl", bed.secret),
        {"PKxx/Orvane/setuid", "#!/bin/sh\n", AE_IFREG, "", 04755}},
       "that download was not a plugin package", true},
      {"a linked plugin file",
       {dir("Orvane/"), dir("Orvane/" + kArch + "/"), symlink(kXpl, bed.secret),
        file("Orvane/filler.bin", testutil::noise(2048))},
       name + " holds an entry that is not a plain file or folder: " + kXpl},
      {"a linked folder", package("plugin", {symlink("Orvane/resources", bed.outside + "/big")}),
       name + " holds an entry that is not a plain file or folder: Orvane/resources"},
      {"a \"..\" entry", package("plugin", {file("Orvane/../escaped.txt", "x")}),
       name + " holds an entry with an unsafe name: Orvane/../escaped.txt"},
      {"an absolute entry", package("plugin", {file(bed.outside + "/abs.txt", "x")}),
       name + " holds an entry with an unsafe name: " + bed.outside + "/abs.txt"},
      {"a backslash", package("plugin", {file("Orvane\\evil.txt", "x")}),
       name + " holds an entry with an unsafe name: Orvane\\evil.txt"},
      {"an entry outside Orvane/", package("plugin", {file("Other/readme.txt", "x")}),
       name + " holds an entry outside Orvane/: Other/readme.txt"},
      {"a folder beside Orvane/", package("plugin", {dir("OrvaneX/")}),
       name + " holds an entry outside Orvane/: OrvaneX/"},
      // 20 MB of one byte: ~20 KB deflated, 1000 to 1.
      {"a zip bomb", package("plugin", {file("Orvane/bomb.bin", std::string(20 << 20, '\0'))}),
       name + " unpacks to more than 100 times its size"},
      {"too many entries", many, name + " has more than 10000 entries"},
      {"more than the unpacked bound (lowered for the test)",
       package("plugin", {file("Orvane/big.bin", testutil::noise(3 << 20))}),
       name + " unpacks to more than 2097152 bytes", false, orvl::PackageLimits{10000, 2 << 20, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(bed.serveArchive(name, c.entries, c.tar));
    Outcome r = install(bed, bed.release("2.0.0", name), c.limits);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, c.err);
    bed.expectUntouched();
  }
  // The same package without its fault goes in.
  ASSERT_TRUE(bed.serveArchive(name, package("plugin two", {dir("Orvane/resources/")})));
  Outcome r = install(bed, bed.release("2.0.0", name));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(readFile(orvl::xplPath(bed.pluginDir)), "plugin two");
}

TEST(HostilePackages, UnpackedFolderMustHoldOnlyPlainFilesAndFolders) {
  testutil::TempDir d;
  const std::string stage = d / "stage";
  testutil::writeFile(stage + "/Orvane/a.txt", "a");
  std::string err;
  ASSERT_TRUE(orvl::onlyPlainEntries(stage, err)) << err;
  struct Case {
    const char* what;
    std::function<void()> make, undo;
    std::string rel;
  } cases[] = {
      {"a link", [&] { fs::create_symlink("/etc/passwd", stage + "/Orvane/l"); },
       [&] { fs::remove(stage + "/Orvane/l"); }, "/Orvane/l"},
      {"a linked folder", [&] { fs::create_directory_symlink(d.path(), stage + "/Orvane/dl"); },
       [&] { fs::remove(stage + "/Orvane/dl"); }, "/Orvane/dl"},
      {"a pipe", [&] { ::mkfifo((stage + "/Orvane/p").c_str(), 0644); },
       [&] { fs::remove(stage + "/Orvane/p"); }, "/Orvane/p"},
      {"a hard link", [&] { fs::create_hard_link(stage + "/Orvane/a.txt", d / "elsewhere"); },
       [&] { fs::remove(d / "elsewhere"); }, "/Orvane/a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    EXPECT_FALSE(orvl::onlyPlainEntries(stage, err));
    EXPECT_EQ(err, "the unpacked package holds something that is not a plain file or folder: " + c.rel);
    c.undo();
  }
}

// The bytes of a file.
std::string bytesOf(const std::string& path) { return readFile(path); }

uint32_t le32At(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
void setLe32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// `zip` with the uncompressed size of entry `name` set to `size` in its
// central directory record and its local header alike: headers that agree
// with each other and lie about what the entry unpacks to.
std::string withDeclaredSize(std::string zip, const std::string& name, uint32_t size) {
  for (size_t at = zip.find("PK\1\2"); at != std::string::npos; at = zip.find("PK\1\2", at + 4)) {
    const size_t nameLen = static_cast<unsigned char>(zip[at + 28]) | (static_cast<unsigned char>(zip[at + 29]) << 8);
    if (zip.compare(at + 46, nameLen, name) != 0) continue;
    setLe32(zip, at + 24, size);
    setLe32(zip, le32At(zip, at + 42) + 22, size);
  }
  return zip;
}

// A tar archive whose first member's name begins with the bytes of a ZIP
// local header, followed by a clean ZIP package: GNU tar reads the tar part,
// a ZIP reader the ZIP part. The tar part's plugin is what the check never saw.
std::string polyglot(const std::string& scratch, const std::vector<Entry>& tarPart) {
  std::vector<Entry> tarEntries{file("PK\3\4polyglot", "")};
  tarEntries.insert(tarEntries.end(), tarPart.begin(), tarPart.end());
  if (!writeArchive(scratch + ".tar", tarEntries, true) ||
      !writeArchive(scratch + ".zip", package("plugin from the zip part")))
    return "";
  return bytesOf(scratch + ".tar") + bytesOf(scratch + ".zip");
}

// Paths under `root` whose file holds `needle`.
std::vector<std::string> filesHolding(const std::string& root, const std::string& needle) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (!it->is_symlink() && it->is_regular_file() && readFile(it->path().string()).find(needle) != std::string::npos)
      out.push_back(it->path().string());
  return out;
}

// The tar part of a polyglot never reaches the disk: the one reader that
// checks the package is the one that unpacks it.
TEST(HostilePolyglots, TarPartOfATarZipPolyglotNeverLands) {
  HostileBed bed;
  ASSERT_TRUE(bed.ok);
  const std::string name = "Orvane-2.0.0.zip";
  struct Case {
    std::string what;
    std::vector<Entry> tarPart;
  } cases[] = {
      {"a plugin the check never saw",
       {dir("Orvane/"), dir("Orvane/" + kArch + "/"), file(kXpl, "plugin from the tar part"),
        file("Orvane/big.bin", "from the tar part")}},
      // The old chain: tar leaves a link and fails, unzip then writes through it.
      {"a link out of the staging folder",
       {dir("Orvane/"), symlink("Orvane/" + kArch, bed.outside + "/big"),
        {"Orvane/" + kArch + "/Orvane.xpl/x", "from the tar part", AE_IFREG, "", 0644}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = polyglot(bed.fixtures + "/scratch", c.tarPart);
    ASSERT_FALSE(bytes.empty());
    testutil::writeFile(bed.fixtures + "/files/" + name, bytes);
    // It is a real polyglot: GNU tar lists the tar part.
    int code = -1;
    ASSERT_TRUE(orvl::runQuiet({"tar", "-tf", bed.fixtures + "/files/" + name, "PK\3\4polyglot"}, code));
    ASSERT_EQ(code, 0);
    Outcome r = install(bed, bed.release("2.0.0", name));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "that download was not a plugin package");
    bed.expectUntouched();
    for (const std::string& f : filesHolding(bed.base.path(), "from the tar part"))
      EXPECT_EQ(f.rfind(bed.fixtures, 0), 0u) << f << ": only the fixtures may hold the tar part's bytes";
  }
}

// The disk writer never writes through a link, even one already standing in
// the staging folder: what the old unzip did after tar left one there.
TEST(HostilePolyglots, UnpackingNeverWritesThroughALinkInTheStage) {
  testutil::TempDir d;
  testutil::writeFile(d / "outside/keep.txt", "keep");
  fs::create_directories(d / "stage/Orvane");
  fs::create_directory_symlink(d / "outside", d / ("stage/Orvane/" + kArch));
  // Files only: the plugin file's folder is the link, never an entry of its own.
  ASSERT_TRUE(writeArchive(d / "pkg.zip", {file(kXpl, "plugin"), file("Orvane/filler.bin", testutil::noise(2048))}));
  const int fd = ::open((d / "pkg.zip").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string err;
  EXPECT_FALSE(orvl::unpackPackage(fd, "pkg.zip", d / "stage", orvl::PackageLimits(), err));
  ::close(fd);
  EXPECT_EQ(err.rfind("pkg.zip could not be unpacked: ", 0), 0u) << err;
  EXPECT_EQ(testutil::listNames(d / "outside"), std::vector<std::string>{"keep.txt"});
  EXPECT_TRUE(testutil::listNames(d / "stage").empty());  // what was unpacked is gone
}

// Sizes are counted as announced and as really written, whatever a header says.
TEST(HostilePackages, LyingSizesAreCaughtByTheBytesCounted) {
  HostileBed bed;
  ASSERT_TRUE(bed.ok);
  const std::string name = "Orvane-2.0.0.zip";
  const std::string scratch = bed.fixtures + "/scratch.zip";
  struct Case {
    std::string what;
    std::string content;
    uint32_t declared;
    orvl::PackageLimits limits;
    std::string err;
  } cases[] = {
      // 3 MB of noise announced as 1 KB, under a 2 MiB cap: caught by what is written.
      {"announces less than it holds", testutil::noise(3 << 20), 1000, orvl::PackageLimits{10000, 2 << 20, 100},
       name + " unpacks to more than 2097152 bytes"},
      // 1.5 GiB announced, under the default cap of 1 GiB: refused before a byte is written.
      {"announces more than the default cap", "small", 0x60000000u, orvl::PackageLimits(),
       name + " unpacks to more than 1073741824 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeArchive(scratch, package("plugin", {file("Orvane/big.bin", c.content)})));
    testutil::writeFile(bed.fixtures + "/files/" + name, withDeclaredSize(bytesOf(scratch), "Orvane/big.bin", c.declared));
    Outcome r = install(bed, bed.release("2.0.0", name), c.limits);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, c.err);
    bed.expectUntouched();
  }
}

// Links planted in the plugin folder are replaced or refused, never written
// through; a link in the unpacked folder is never followed.
TEST(HostileCopy, NeverFollowsOrWritesThroughLinks) {
  HostileBed bed;
  ASSERT_TRUE(bed.ok);
  ASSERT_TRUE(bed.serveArchive("Orvane-2.0.0.zip",
                               package("plugin two", {dir("Orvane/resources/"),
                                                      file("Orvane/resources/readme.txt", "new readme")})));
  // A file link: replaced by the package's file; its target keeps its bytes.
  fs::create_directories(bed.pluginDir + "/resources");
  fs::create_symlink(bed.secret, bed.pluginDir + "/resources/readme.txt");
  Outcome r = install(bed, bed.release("2.0.0", "Orvane-2.0.0.zip"));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_FALSE(fs::is_symlink(bed.pluginDir + "/resources/readme.txt"));
  EXPECT_EQ(readFile(bed.pluginDir + "/resources/readme.txt"), "new readme");
  EXPECT_EQ(readFile(bed.secret), "not for the plugin folder");

  // A folder link where the package needs a folder: the copy stops.
  fs::remove_all(bed.pluginDir + "/resources");
  fs::create_directory_symlink(bed.outside + "/big", bed.pluginDir + "/resources");
  const auto before = snapshot(bed.outside);
  r = install(bed, bed.release("2.0.0", "Orvane-2.0.0.zip"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err.rfind("could not write into the plugin folder: ", 0), 0u) << r.err;
  EXPECT_TRUE(snapshot(bed.outside) == before);
  EXPECT_TRUE(testutil::listNames(bed.tmp).empty());

  // The copy itself refuses a link in what it copies, and copies nothing it points at.
  testutil::TempDir d;
  testutil::writeFile(d / "from/a.txt", "a");
  fs::create_symlink(bed.secret, d / "from/z-link");
  fs::create_directories(d / "to");
  std::string err;
  EXPECT_FALSE(orvl::copyPackageInto(d / "from", d / "to", err));
  EXPECT_FALSE(testutil::exists(d / "to/z-link"));
  // Set-id bits do not survive the copy.
  testutil::writeFile(d / "from2/run", "#!/bin/sh\n");
  fs::permissions(d / "from2/run", fs::perms(04755));
  fs::create_directories(d / "to2");
  ASSERT_TRUE(orvl::copyPackageInto(d / "from2", d / "to2", err)) << err;
  struct stat st;
  ASSERT_EQ(::stat((d / "to2/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// The plugin's signatures: what a build with the publisher's key accepts.
TEST(HostileSignatures, PluginPackage) {
  HostileBed bed;
  ASSERT_TRUE(bed.ok);
  ASSERT_TRUE(bed.serveArchive("Orvane-2.0.0.zip", package("plugin two")));
  ASSERT_TRUE(bed.serveArchive("Orvane-2.0.0-other.zip", package("other bytes")));
  std::string otherSk, otherPk;
  ASSERT_TRUE(orvl::makeKeyPair(otherSk, otherPk));
  std::string byOtherKey, err;
  ASSERT_TRUE(orvl::signRelease(otherSk, "xplane", "2.0.0", bed.fixtures + "/files/Orvane-2.0.0.zip",
                                byOtherKey, err));
  const std::string pkg = bed.fixtures + "/files/Orvane-2.0.0.zip";
  const std::string noSig = "the plugin package 2.0.0 from 127.0.0.1 carries no signature";
  const std::string bad = "the plugin package 2.0.0 from 127.0.0.1 does not match its signature";
  struct Case {
    std::string what;
    std::string signature;
    std::string err;
  } cases[] = {
      {"missing", "", noSig},
      {"by another key", byOtherKey, bad},
      {"not base64", "!!not a signature!!", bad},
      {"the installed 1.0.0's, served as 2.0.0",
       testutil::signedByTestKey("xplane", "1.0.0", bed.fixtures + "/files/Orvane-1.0.0.zip"), bad},
      {"over other bytes", testutil::signedByTestKey("xplane", "2.0.0", bed.fixtures + "/files/Orvane-2.0.0-other.zip"),
       bad},
      {"for another product", testutil::signedByTestKey(orvl::platform::launcherProductWord(), "2.0.0", pkg), bad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The older release's bytes under the newer label, as a rollback would send them.
    const std::string served = c.what.find("1.0.0") != std::string::npos ? "Orvane-1.0.0.zip" : "Orvane-2.0.0.zip";
    Outcome r = install(bed, {"2.0.0", "/files/" + served, "", c.signature});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, c.err);
    bed.expectUntouched();
  }
  // A build without a key installs as before, signature or not, and says
  // that it checked none.
  Outcome r;
  std::vector<std::string> log;
  r.ok = orvl::installPlugin(bed.root, bed.pluginDir, kHost, bed.port(),
                             {"2.0.0", "/files/Orvane-2.0.0.zip", "", ""},
                             [&](const std::string& l) { log.push_back(l); }, r.err, {}, orvl::Trust{""});
  EXPECT_TRUE(r.ok) << r.err;
  EXPECT_TRUE(std::find(log.begin(), log.end(), "   unsigned build: the package's signature is not checked") !=
              log.end());
  EXPECT_EQ(readFile(orvl::xplPath(bed.pluginDir)), "plugin two");
  // And a valid signature is accepted by a build with the key.
  bed.serveArchive("Orvane-2.1.0.zip", package("plugin three"));
  r = install(bed, bed.release("2.1.0", "Orvane-2.1.0.zip"));
  EXPECT_TRUE(r.ok) << r.err;
  EXPECT_EQ(readFile(orvl::xplPath(bed.pluginDir)), "plugin three");
}

// The signed text is the documented statement, line for line: a signature
// the publisher's tools make over it holds, one over any other text does not.
TEST(HostileSignatures, SignatureCoversTheDocumentedStatement) {
  ASSERT_GE(sodium_init(), 0);
  testutil::TempDir d;
  const std::string content = "twelve bytes";
  testutil::writeFile(d / "pkg.zip", content);
  unsigned char sha[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(sha, reinterpret_cast<const unsigned char*>(content.data()), content.size());
  char hex[2 * sizeof sha + 1];
  sodium_bin2hex(hex, sizeof hex, sha, sizeof sha);
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  ASSERT_EQ(sodium_hex2bin(sk, sizeof sk, testutil::testSecretKey().c_str(), testutil::testSecretKey().size(),
                           nullptr, nullptr, nullptr), 0);
  const auto sign = [&](const std::string& text) {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(), sk);
    char b64[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, sig, sizeof sig, sodium_base64_VARIANT_ORIGINAL);
    return std::string(b64);
  };
  const std::string head = "orvane-release-1\nproduct: xplane\nversion: 1.2.0\n";
  const std::string tail = std::string("sha256: ") + hex + "\n";
  struct Case {
    const char* what;
    std::string text;
    orvl::SigCheck expect;
  } cases[] = {
      {"the documented statement", head + "size: 12\n" + tail, orvl::SigCheck::Ok},
      {"without its size line", head + tail, orvl::SigCheck::Mismatch},
      {"with another size", head + "size: 13\n" + tail, orvl::SigCheck::Mismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(orvl::checkRelease(testutil::testPublicKey(), "xplane", "1.2.0", d / "pkg.zip", sign(c.text)), c.expect);
  }
}

// /bin/true with noise after it: an executable of this system.
std::string build(size_t n = 150000, uint32_t seed = 1) {
  std::string b = readFile("/bin/true");
  return b + testutil::noise(n - b.size(), seed);
}

TEST(HostileSignatures, LauncherBuildAndLabels) {
  PluginBed bed;
  ASSERT_TRUE(bed.server->ok());
  const std::string word = orvl::platform::launcherProductWord();
  const std::string own = bed.base / "app/orvane-launcher";
  const std::string files = bed.fixtures + "/files/";
  testutil::writeFile(files + word + "-1.1.0", build(150000, 2));
  testutil::writeFile(files + word + "-1.2.0", build(150000, 3));
  testutil::writeFile(files + word + "-1.2.0-other", build(150000, 4));
  std::string otherSk, otherPk, byOtherKey, err;
  ASSERT_TRUE(orvl::makeKeyPair(otherSk, otherPk));
  ASSERT_TRUE(orvl::signRelease(otherSk, word, "1.2.0", files + word + "-1.2.0", byOtherKey, err));
  const std::string noSig = "the launcher build 1.2.0 from 127.0.0.1 carries no signature";
  const std::string bad = "the launcher build 1.2.0 from 127.0.0.1 does not match its signature";
  const std::string label = "the launcher release from 127.0.0.1 has a version label that cannot name a file";
  struct Case {
    std::string what;
    std::string version, file;
    nlohmann::json signature;  // null: the member is sent as null; "auto": the server signs
    std::string err;           // "": swapped in
  } cases[] = {
      {"a \"../\" label", "../1.2.0", word + "-1.2.0", "auto", label},
      {"a label with a \"/\"", "1.2/0", word + "-1.2.0", "auto", label},
      {"missing", "1.2.0", word + "-1.2.0", nullptr, noSig},
      {"by another key", "1.2.0", word + "-1.2.0", byOtherKey, bad},
      {"1.1.0's signature and bytes, served as 1.2.0", "1.2.0", word + "-1.1.0",
       testutil::signedByTestKey(word, "1.1.0", files + word + "-1.1.0"), bad},
      {"over other bytes", "1.2.0", word + "-1.2.0",
       testutil::signedByTestKey(word, "1.2.0", files + word + "-1.2.0-other"), bad},
      {"for the plugin product", "1.2.0", word + "-1.2.0",
       testutil::signedByTestKey("xplane", "1.2.0", files + word + "-1.2.0"), bad},
      {"valid, signed by the server", "1.2.0", word + "-1.2.0", "auto", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(bed.base / "app", ec);
    fs::create_directories(bed.base / "app");
    fs::copy_file("/bin/false", own);
    nlohmann::json doc{{"version", c.version}, {"url", "/files/" + c.file}};
    if (c.signature != "auto") doc["signature"] = c.signature;
    testutil::writeFile(bed.fixtures + "/version/" + word + ".json", doc.dump());
    ASSERT_TRUE(bed.server->reset());
    bool updated = true;
    std::string e;
    const bool ok = orvl::selfUpdateAt(own, kHost, bed.port(), {}, updated, e, {},
                                       orvl::Trust{testutil::testPublicKey()});
    EXPECT_FALSE(testutil::exists(own + ".new"));
    int code = -1;
    ASSERT_TRUE(orvl::runQuiet({own}, code));
    if (c.err.empty()) {
      EXPECT_TRUE(ok) << e;
      EXPECT_TRUE(updated);
      EXPECT_TRUE(readFile(own) == readFile(files + c.file));
      EXPECT_EQ(code, 0);
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_FALSE(updated);
    EXPECT_EQ(e, c.err);
    EXPECT_TRUE(readFile(own) == readFile("/bin/false"));  // the old launcher stays, and runs
    EXPECT_EQ(code, 1);
    if (c.err == label) {
      EXPECT_EQ(bed.server->count("/files/" + c.file), 0);
    }
    EXPECT_EQ(testutil::listNames(bed.base / "app"), std::vector<std::string>{"orvane-launcher"});
  }
}

}  // namespace
