// Reading scenery_packs.ini into the ordered list of apt.dat files.
#include <gtest/gtest.h>

#include "scenery/pack_order.h"
#include "tests/support/realdata.h"
#include "tests/support/tmpdir.h"
#include "tests/support/xplane_folder.h"

using namespace testutil;

namespace {

// The global airports' apt.dat, relative to the root. The cases expect it at each
// *GLOBAL_AIRPORTS* marker, or once at the end when the list has no marker, and only while the
// file exists.
const char* const kGlobal = "Global Scenery/Global Airports/Earth nav data/apt.dat";

// A fake X-Plane folder with packs at any place under the root, and any list text.
struct Install : FakeXPlane {
  // Paths are joined by plain concatenation, so `rel` carries no leading slash. The content is a
  // placeholder, because only the file's existence decides whether a pack is listed.
  void addPack(const std::string& rel) const { writeFile(root + rel + "/Earth nav data/apt.dat", "A\n"); }
  void addGlobal() const { writeFile(global(), "A\n"); }
  void list(const std::string& text) const { writeFile(root + "Custom Scenery/scenery_packs.ini", text); }
};

}  // namespace

// Every case starts from a fresh install with the same four packs and the global file, so only the
// ini text decides which packs appear. "Unlisted" must never appear.
TEST(PackOrder, LineRules) {
  struct Case {
    const char* name;
    std::string ini;
    std::vector<std::string> want;  // relative to the root unless absolute
  };
  const std::string packA = "Custom Scenery/Pack A/Earth nav data/apt.dat";
  const std::string packB = "Custom Scenery/B/Earth nav data/apt.dat";
  // Taken together, these cases expect the following rules. Only a line starting exactly with
  // upper-case "SCENERY_PACK " counts. Duplicate entries are kept in order. A listed pack without
  // an apt.dat is dropped.
  const Case cases[] = {
      {"trailing slash", "SCENERY_PACK Custom Scenery/Pack A/\n", {packA, kGlobal}},
      {"slashes and blanks mixed", "SCENERY_PACK Custom Scenery/Pack A/ / //  \n", {packA, kGlobal}},
      {"only slashes is no entry", "SCENERY_PACK ///\nSCENERY_PACK Custom Scenery/B\n", {packB, kGlobal}},
      {"backslashes", "SCENERY_PACK Custom Scenery\\Pack A\n", {packA, kGlobal}},
      // Only "/" and " " are trimmed, before backslashes turn into "/".
      {"trailing backslash", "SCENERY_PACK Custom Scenery\\Pack A\\\n",
       {"Custom Scenery/Pack A//Earth nav data/apt.dat", kGlobal}},
      {"disabled, comments, leading blanks, lower case",
       "I\n1000 Version\nSCENERY\n\nSCENERY_PACK_DISABLED Custom Scenery/B/\n# SCENERY_PACK Custom Scenery/B/\n"
       " SCENERY_PACK Custom Scenery/B/\nscenery_pack Custom Scenery/B/\nSCENERY_PACKCustom Scenery/B/\n",
       {kGlobal}},
      {"CRLF", "I\r\n1000 Version\r\nSCENERY\r\n\r\nSCENERY_PACK Custom Scenery/B/\r\nSCENERY_PACK *GLOBAL_AIRPORTS*\r\n",
       {packB, kGlobal}},
      {"marker in the middle", "SCENERY_PACK Custom Scenery/B/\nSCENERY_PACK *GLOBAL_AIRPORTS*\nSCENERY_PACK Custom Scenery/Pack A/\n",
       {packB, kGlobal, packA}},
      {"marker twice", "SCENERY_PACK *GLOBAL_AIRPORTS*\nSCENERY_PACK Custom Scenery/B/\nSCENERY_PACK *GLOBAL_AIRPORTS*/\n",
       {kGlobal, packB, kGlobal}},
      {"pack twice, no final newline", "SCENERY_PACK Custom Scenery/B/\nSCENERY_PACK Custom Scenery/B",
       {packB, packB, kGlobal}},
      {"missing and unnamed packs", "SCENERY_PACK Custom Scenery/Nope/\n", {kGlobal}},
      {"drive letter", "SCENERY_PACK C:\\X-Plane 12\\Custom Scenery\\B\\\n", {kGlobal}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install in;
    in.addPack("Custom Scenery/Pack A");
    in.addPack("Custom Scenery/B");
    in.addPack("Custom Scenery/Unlisted");
    in.addPack("C:/X-Plane 12/Custom Scenery/B");  // found only if a drive path were taken as relative
    in.addGlobal();
    in.list(c.ini);
    std::vector<std::string> want;
    for (const auto& w : c.want) want.push_back(in.root + w);
    EXPECT_EQ(ftgdb::aptDatFilesInOrder(in.root), want);
  }
}

// With no scenery_packs.ini, only the global file is returned. An absolute folder is used as
// written, not joined to the root.
TEST(PackOrder, AbsoluteFoldersAndNoPackList) {
  Install in;
  TempDir elsewhere;
  writeFile(elsewhere / "Ext/Earth nav data/apt.dat", "A\n");
  in.addGlobal();
  EXPECT_EQ(ftgdb::aptDatFilesInOrder(in.root), std::vector<std::string>{in.root + kGlobal});

  in.list("SCENERY_PACK " + elsewhere.path() + "/Ext/\n");
  EXPECT_EQ(ftgdb::aptDatFilesInOrder(in.root),
            (std::vector<std::string>{elsewhere.path() + "/Ext/Earth nav data/apt.dat", in.root + kGlobal}));
  // Once the global apt.dat is gone, it is not appended, even though this list has no marker.
  std::remove((in.root + kGlobal).c_str());
  EXPECT_EQ(ftgdb::aptDatFilesInOrder(in.root),
            std::vector<std::string>{elsewhere.path() + "/Ext/Earth nav data/apt.dat"});
  // An empty list with the global file gone yields nothing at all.
  in.list("");
  EXPECT_TRUE(ftgdb::aptDatFilesInOrder(in.root).empty());
}

// aptDatBackupsInOrder expects a pack only when its apt.dat is missing and its .orvane-orig is
// present.
TEST(PackOrder, BackupsWhoseAptDatIsMissing) {
  Install in;
  const std::string a = in.root + "Custom Scenery/A/Earth nav data/apt.dat";
  const std::string b = in.root + "Custom Scenery/B/Earth nav data/apt.dat";
  const std::string c = in.root + "Custom Scenery/C/Earth nav data/apt.dat";
  const std::string g = in.root + kGlobal;
  writeFile(a + ".orvane-orig", "orig");             // apt.dat gone, backup left: listed
  writeFile(b, "A\n");                                // apt.dat present: never listed
  writeFile(b + ".orvane-orig", "orig");
  std::filesystem::create_directories(in.root + "Custom Scenery/C/Earth nav data");  // no backup
  writeFile(in.root + "Custom Scenery/D/Earth nav data/apt.dat.orvane-orig", "unlisted");
  writeFile(g + ".orvane-orig", "orig");
  // A is listed twice, with and without the slash, yet the expected backups hold it once. C is
  // skipped for lack of a backup, B because its apt.dat exists, and D because it is unlisted.
  in.list("SCENERY_PACK Custom Scenery/C/\nSCENERY_PACK Custom Scenery/A/\nSCENERY_PACK Custom Scenery/B/\n"
          "SCENERY_PACK Custom Scenery/A\n");
  EXPECT_EQ(ftgdb::aptDatBackupsInOrder(in.root), (std::vector<std::string>{a, g}));
  // With the marker first, the global backup leads. aptDatFilesInOrder is empty because neither A
  // nor the global folder has an apt.dat.
  in.list("SCENERY_PACK *GLOBAL_AIRPORTS*\nSCENERY_PACK Custom Scenery/A/\n");
  EXPECT_EQ(ftgdb::aptDatBackupsInOrder(in.root), (std::vector<std::string>{g, a}));
  EXPECT_TRUE(ftgdb::aptDatFilesInOrder(in.root).empty());
}

TEST(PackOrder, RealPackList) {
  const std::string dir = testutil::realDataDir() + "/scenery_packs";
  // Skips when the real data folder lacks the file, so the test depends on data outside the
  // repository.
  if (!exists(dir + "/scenery_packs.ini")) GTEST_SKIP() << "real scenery_packs.ini not found (ORVL_REALDATA or ../shared/realdata)";
  Install in;
  const std::string text = readFile(dir + "/scenery_packs.ini");
  in.list(text);
  in.addGlobal();
  // Give every listed pack an apt.dat; the result follows the list, global airports first.
  std::vector<std::string> want;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The marker line is matched exactly. Each marker adds the global file at that place in the
    // expected list.
    if (line == "SCENERY_PACK *GLOBAL_AIRPORTS*") want.push_back(in.root + kGlobal);
    if (line.rfind("SCENERY_PACK Custom Scenery/", 0) != 0) continue;
    // "SCENERY_PACK " is 13 characters long, and the count of size - 14 drops that prefix plus the
    // last character, taken to be "/". For example, "SCENERY_PACK Custom Scenery/X/" (30
    // characters) gives substr(13, 16) = "Custom Scenery/X".
    std::string pack = line.substr(13, line.size() - 14);  // without the final "/"
    in.addPack(pack);
    want.push_back(in.root + pack + "/Earth nav data/apt.dat");
  }
  // Guards against a list that parses to almost nothing, which would make the final comparison
  // pass trivially.
  ASSERT_GT(want.size(), 20u);
  EXPECT_EQ(ftgdb::aptDatFilesInOrder(in.root), want);
}
