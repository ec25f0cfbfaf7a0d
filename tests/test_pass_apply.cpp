// The whole suppression pass over a fixture installation, with geometry and
// FTG networks served by the development server; and the same through the
// command-line tool.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/process.h"
#include "maps/geometry.h"
#include "scenery/files.h"
#include "scenery/pass.h"
#include "scenery/restore.h"
#include "tests/support/cli_run.h"
#include "tests/support/devserver.h"
#include "tests/support/pass_fixture.h"
#include "tests/support/scenery_cut.h"
#include "tests/support/spawn.h"
#include "tests/support/tmpdir.h"
#include "tests/support/xplane_folder.h"

namespace {

using nlohmann::json;
using testutil::airportRows;
using testutil::along;
using testutil::barAcross;
using testutil::exists;
using testutil::joinRows;
using testutil::lineJson;
using testutil::netJson;
using testutil::readFile;
using testutil::writeFile;

// Most cut points in kTaken lie 0.0008 and 0.0016 degrees east of this longitude, so the expected
// taken file depends on it.
const double L0 = 8.5;                 // first node longitude of most test airports
const double GLAT = 47.12345678, GLON = -122.3;  // KGLB, written with 8 decimals

// Every file name the pass may leave beside an apt.dat. A file the pass did not change, or one
// that was put back, must have none of them.
const char* const kCompanions[] = {".orvane-orig", ".orvane-cut", ".orvane-tmp", ".orvane-orig.orvane-part",
                                   ".orvane-cut.orvane-part"};

// A fake X-Plane 12 folder: three custom packs above the global airports, a
// disabled one, publisher picks; and the server's fixture folder.
struct Install : testutil::FakeXPlane {
  // Members are built after FakeXPlane, so pluginDir, dir and pack() are ready for these
  // initialisers.
  std::string plugin = pluginDir;
  std::string server = dir / "server";
  // pack() gives the path of the pack's apt.dat. put() writes there, and the log lines and
  // manifest rows name it.
  std::string xyz = pack("KXYZ Demo");
  std::string quiet = pack("Quiet Pack");
  std::string plain = pack("Plain Pack");
  std::string disabled = pack("Disabled Pack");
  std::string global = FakeXPlane::global();
  // The same KDUP rows go into the KXYZ pack and the global file. The higher pack claims KDUP, so
  // the global copy must stay byte for byte.
  std::string kdupBlock = joinRows(airportRows("KDUP", 47.6, L0));
  // KVAR has only an "Other Pub" variant, which no pack picks, so it gets no scope. Its block
  // stays unchanged and its network is never requested.
  std::string kvarBlock = joinRows(airportRows("KVAR", 48.0, L0));
  // Path to the exact text put() wrote. expectOriginal and the backup checks compare against it.
  std::map<std::string, std::string> originals;

  Install() {
    // Keys are packKey() forms of the folder names, so "KXYZ Demo" and "Quiet Pack" are picked for
    // Pub One. "Plain Pack" has no pick, which gives the "base map" tag in the log.
    writeFile(plugin + "/resources/publishers.json", R"({"kxyzdemo": "Pub One", "quietpack": "Pub One"})");
    // Pack order sets the pass order: KXYZ Demo, then Quiet Pack, then Plain Pack, then the global
    // airports. The disabled pack is skipped.
    writeFile(root + "Custom Scenery/scenery_packs.ini",
              "I\n1000 Version\nSCENERY\n\n"
              "SCENERY_PACK Custom Scenery/KXYZ Demo/\n"
              "SCENERY_PACK_DISABLED Custom Scenery/Disabled Pack/\n"
              "SCENERY_PACK Custom Scenery/Quiet Pack/\n"
              "SCENERY_PACK Custom Scenery/Plain Pack/\n"
              "SCENERY_PACK *GLOBAL_AIRPORTS*\n");
    // The manifest and log claim this pack's airport as KXYZ. With the KDUP block it makes the "2
    // airport(s)" of its log line.
    put(xyz, "I\n1100 Version\n\n" + joinRows(airportRows("XYZX", 47.5, L0, 101, "KXYZ")) + kdupBlock + "99\n");
    // The FTG list names KQQQ only for msfs, and geometry has no KQQQ. The pass leaves this file
    // and its mtime untouched.
    put(quiet, "I\n1100 Version\n" + joinRows(airportRows("KQQQ", 46.0, L0)) + "99\n");
    // CRLF line endings. The cut file must come out with "\n" only.
    put(plain, "I\r\n1100 Version\r\n\r\n" + joinRows(airportRows("KPLN", 47.7, L0), "\r\n") + "99\r\n");
    // This KEMP sits in a disabled pack, so the global file's KEMP at 47.8 is the one claimed.
    put(disabled, "I\n1100 Version\n" + joinRows(airportRows("KEMP", 47.81, L0)) + "99\n");
    // The global file holds 3 airports the pass claims: KGLB, KEMP and KZERO. It also holds KDUP,
    // claimed higher up, and KVAR, which has no scope.
    put(global, "I\n1200 Version - data cycle 2024.01\n\n" + kdupBlock +
                    joinRows(airportRows("KGLB", GLAT, GLON, 105)) + joinRows(airportRows("KEMP", 47.8, L0)) +
                    kvarBlock + joinRows(airportRows("KZERO", 47.9, L0)) + "99\n");

    // Geometry per ICAO has base "bars", optional "variants" keyed by publisher, and "lead" lines.
    json airports = json::object();
    auto bars = [](std::vector<ftg::Polyline> lines) {
      json a = json::array();
      for (const auto& l : lines) a.push_back(lineJson(l));
      return a;
    };
    // The KXYZ pack is picked for Pub One, so its variant is used rather than the base bar, and
    // the log says "[Pub One's map]".
    airports["KXYZ"] = {{"bars", bars({barAcross(47.5, L0, 0)})},
                        {"variants", {{"Pub One", {{"bars", bars({barAcross(47.5, L0, 1)})}}}}}};
    airports["KDUP"] = {{"bars", bars({barAcross(47.6, L0, 1)})}};
    airports["KPLN"] = {{"bars", bars({barAcross(47.7, L0, 1)})}};
    // KGLB has only a lead line, no bars.
    airports["KGLB"] = {{"lead", bars({along(GLAT, GLON, 0)})}};
    airports["KEMP"] = {{"bars", bars({barAcross(47.81, L0, 1)})}};  // nothing lit under it in the global file
    // Its rows are at 47.9 but the bar is at 47.91.
    airports["KZERO"] = {{"bars", bars({barAcross(47.91, L0, 1)})}};
    airports["KVAR"] = {{"variants", {{"Other Pub", {{"bars", bars({barAcross(48.0, L0, 1)})}}}}}};
    // KPUB and KBAD have geometry but no apt.dat rows. Only their FTG networks take part in the
    // pass.
    airports["KPUB"] = {{"bars", bars({barAcross(45.0, L0, 1)})}};
    airports["KBAD"] = {{"bars", bars({barAcross(44.0, L0, 1)})}};
    // The rev "r42" becomes the prefix of every signature and the "rev" of the taken file.
    writeGeometry({{"rev", "r42"}, {"airports", airports}});

    // Each entry is "ICAO|publisher". An empty publisher means the canonical network.
    json list = json::array();
    for (const char* pair : {"KXYZ|Pub One", "KDUP|Pub One", "KDUP|", "KPUB|Pub One", "KPUB|", "KPLN|", "KGLB|",
                             "KZERO|", "KBAD|", "KVAR|"}) {
      std::string s = pair;
      const size_t bar = s.find('|');
      json e = {{"platform", "xplane"}, {"icao", s.substr(0, bar)}};
      // A publisher is set only if text follows the bar. For "KDUP|", bar is 4 and size is 5, so
      // nothing is added.
      if (bar + 1 < s.size()) e["publisher"] = s.substr(bar + 1);
      list.push_back(e);
    }
    // An entry for another platform. The X-Plane pass must ignore it.
    list.push_back({{"platform", "msfs"}, {"icao", "KQQQ"}});
    writeFile(server + "/ftg/airports.json", json({{"airports", list}}).dump());
    writeFile(server + "/ftg/KXYZ@Pub One.json", netJson({along(47.5, L0, 2)}, "publisher", "x1").dump());
    writeFile(server + "/ftg/KPUB@Pub One.json", netJson({along(45.0, L0, 0)}, "publisher", "p1").dump());
    writeFile(server + "/ftg/KDUP.json", netJson({along(47.6, L0, 0)}, "canonical", "d0").dump());
    writeFile(server + "/ftg/KPLN.json", netJson({along(47.7, L0, 0)}, "canonical", "l0").dump());
    writeFile(server + "/ftg/KGLB.json", netJson({along(GLAT, GLON, 2)}, "canonical", "g1").dump());
    writeFile(server + "/ftg/KVAR.json", netJson({along(48.0, L0, 0)}, "canonical", "v0").dump());
    // Two edges that name nodes missing from an empty node map. The log counts "0 edge(s)" for
    // KZERO. KBAD has no file; the server's garbage fault answers for it instead.
    writeFile(server + "/ftg/KZERO.json",
              R"({"available": true, "pubRev": "z1", "nodes": {}, "edges": [{"a": "x", "b": "y"}]})");
  }
  // A fixed mtime of 1600000000 lets the tests prove an untouched file was never rewritten.
  void put(const std::string& path, const std::string& text) {
    writeFile(path, text);
    testutil::setMtime(path, 1600000000);
    originals[path] = text;
  }
  // Replaces what the development server serves. NothingTakenIsNotASuccess uses this to narrow the
  // geometry.
  void writeGeometry(const json& doc) { writeFile(server + "/geometry.json", doc.dump()); }
  // Parses the same file the server serves, so direct passes and orvane-cli runs see the same
  // geometry.
  orvl::Geometry geometry() const {
    orvl::Geometry g;
    orvl::parseGeometry(json::parse(readFile(server + "/geometry.json")), g);
    return g;
  }
  // Every apt.dat holds its original bytes and has no companion file.
  void expectOriginal(const std::string& why) const {
    for (const auto& [path, text] : originals) {
      EXPECT_TRUE(readFile(path) == text) << why << ": " << path << " is not its original";
      for (const char* c : kCompanions) EXPECT_FALSE(exists(path + c)) << why << ": " << path << c;
    }
  }
};

// Builds the expected log line for one FTG network, with its edge count and source tag.
std::string netLine(const std::string& icao, int edges, const std::string& tag) {
  return "   " + icao + ": FTG network " + std::to_string(edges) + " edge(s)" + tag +
         " - its taxiway centreline lights go with the pass";
}

// The exact expected orv_taken.json: light runs per airport plus the rev, with keys sorted. It
// lists 6 runs over four airports. KEMP and KZERO are claimed but add no run.
const char* const kTaken =
    R"({"airports":{"KDUP":[{"c":101,"p":[[47.6,8.5008],[47.6,8.5016]]}],)"
    R"("KGLB":[{"c":105,"p":[[47.1234568,-122.3],[47.1234568,-122.2992]]},)"
    R"({"c":105,"f":1,"p":[[47.1234568,-122.2984],[47.1234568,-122.2976]]}],)"
    R"("KPLN":[{"c":101,"p":[[47.7,8.5008],[47.7,8.5016]]}],)"
    R"("KXYZ":[{"c":101,"p":[[47.5,8.5008],[47.5,8.5016]]},{"c":101,"f":1,"p":[[47.5,8.5016],[47.5,8.5024]]}]},)"
    R"("rev":"r42"})";

// The expected log of one pass in scenery order. Each file's network lines come before its summary
// line. A failed network ("!!") does not stop the pass.
std::vector<std::string> passLines(const Install& in) {
  return {
      "   KDUP: FTG network published, but not for this scenery - taxiway lights left alone",
      netLine("KPUB", 1, " [Pub One's network]"),
      netLine("KXYZ", 1, " [Pub One's network]"),
      "   " + in.xyz + "  - 2 airport(s), 3 cut(s)  [Pub One's map]",
      netLine("KPUB", 1, " [Pub One's network]"),  // the quiet pack: cached, claims nothing
      "   " + in.plain + "  - 1 airport(s), 2 cut(s)  [base map - no publisher picked for this add-on]",
      "!! FTG network KBAD: KBAD: could not read the network",
      netLine("KGLB", 1, " [canonical]"),
      netLine("KZERO", 0, " [canonical]"),
      "   " + in.global + "  - 3 airport(s), 2 cut(s)",
  };
}

TEST(PackFolder, NamesThePackOfAnAptDat) {
  // The folder above "Earth nav data" counts only for an exact, case-sensitive "apt.dat". Any path
  // under a "Global Scenery" folder gives "". Backslashes work as separators.
  const std::pair<const char*, const char*> cases[] = {
      {"/X/Custom Scenery/My Pack/Earth nav data/apt.dat", "My Pack"},
      {"/X/Global Scenery/Global Airports/Earth nav data/apt.dat", ""},
      {"/X/Custom Scenery/Global Scenery/x/Earth nav data/apt.dat", ""},
      {"C:\\X\\Custom Scenery\\Win Pack\\Earth nav data\\apt.dat", "Win Pack"},
      {"/X/Custom Scenery/My Pack/apt.dat", ""},
      {"/X/Custom Scenery/My Pack/Earth nav data/APT.DAT", ""},
      {"P/Earth nav data/apt.dat", "P"},
      {"/Earth nav data/apt.dat", ""},
      {"", ""},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(orvl::packFolder(path), want) << path;
  // Spaces are dropped and ASCII is lowercased. Underscore and non-ASCII letters are kept.
  EXPECT_EQ(orvl::packKey("KXYZ Demo  Pack_Ä"), "kxyzdemopack_Ä");
  EXPECT_EQ(orvl::sigText("r1", orvl::kSigStart), "r1");
  // Folding an empty string leaves the start value, so the signature is the bare rev.
  EXPECT_EQ(orvl::sigText("r1", orvl::foldSig(orvl::kSigStart, "")), "r1");
  // 64-bit FNV-1a from the pass's start value over "p1", "x1": low 48 bits.
  EXPECT_EQ(orvl::sigText("r42", orvl::foldSig(orvl::foldSig(orvl::kSigStart, "p1"), "x1")), "r42+e045ebe92cd3");
  // An empty rev still gives "+" and twelve zero-padded hex digits.
  EXPECT_EQ(orvl::sigText("", 0x123), "+000000000123");
}

TEST(ApplyPass, CutsTheInstallationInSceneryOrder) {
  Install in;
  // KBAD's network answers with garbage, which gives the "could not read the network" line.
  testutil::DevServer srv(in.server, {"--fault", "/api/ftg/KBAD/net", "garbage"});
  ASSERT_TRUE(srv.ok());
  std::vector<std::string> log;
  // With false here, every manifest row has quitrestore false. The orvane-cli run below records
  // true.
  const orvl::PassResult r = orvl::applyPass(in.root, in.plugin, in.geometry(),
                                             [&](const std::string& l) { log.push_back(l); }, false, "127.0.0.1",
                                             srv.port());
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.message, "");
  // 6 airports: KXYZ, KDUP, KPLN, KGLB, KEMP and KZERO. 7 cuts: 3 + 2 + 2 from the three file
  // lines. 6 light runs, matching the runs in kTaken. One add-on pack used its own publisher map.
  EXPECT_EQ(r.airports, 6);
  EXPECT_EQ(r.files, 3);
  EXPECT_EQ(r.cuts, 7);
  EXPECT_EQ(r.addonPacks, 1);
  EXPECT_EQ(r.lightRuns, 6);
  EXPECT_EQ(log, passLines(in));

  // Each network asked once per pass and key; none for an airport without a scope.
  EXPECT_EQ(srv.count("/api/ftg/airports"), 1);
  // KPUB is listed both with Pub One and without a publisher, and its network is requested twice.
  EXPECT_EQ(srv.count("/api/ftg/KPUB/net"), 2);
  EXPECT_EQ(srv.count("/api/ftg/KBAD/net"), 1);
  // KVAR and KPLN have no network request. KVAR has no scope, and KPLN appears in the list but
  // gets no network line.
  EXPECT_EQ(srv.count("/api/ftg/KVAR/net"), 0);
  EXPECT_EQ(srv.count("/api/ftg/KPLN/net"), 0);

  // Manifest: one row per claimed airport, per file in pass order.
  const json m = json::parse(readFile(testutil::manifestPath(in.plugin)));
  // Rows come in pass order. The signature is per file: each file folds the network revisions it
  // used into r42.
  const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
      {in.xyz, "KXYZ", "r42+e045ebe92cd3"},   {in.xyz, "KDUP", "r42+e045ebe92cd3"},
      {in.plain, "KPLN", "r42+8434e4325bd8"}, {in.global, "KGLB", "r42+36c249e2cd81"},
      {in.global, "KEMP", "r42+36c249e2cd81"}, {in.global, "KZERO", "r42+36c249e2cd81"}};
  ASSERT_EQ(m.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& [file, icao, sig] = rows[i];
    // size and mtime are those of the cut file as it is now, not of the original.
    EXPECT_EQ(m[i], (json{{"file", file}, {"icao", icao}, {"backup", file + ".orvane-orig"},
                          {"size", orvl::sizeOf(file)}, {"mtime", testutil::mtimeOf(file)}, {"sig", sig},
                          {"owner", "launcher"}, {"quitrestore", false}}));
  }
  EXPECT_EQ(readFile(in.plugin + "/orv_taken.json"), kTaken);

  // Cut files: backup of the original, the real mark.
  for (const std::string& f : {in.xyz, in.plain, in.global}) {
    EXPECT_TRUE(readFile(f + ".orvane-orig") == in.originals[f]) << f;
    // The mark holds the cut file's size and mtime, separated by a space.
    EXPECT_EQ(readFile(f + ".orvane-cut"),
              std::to_string(orvl::sizeOf(f)) + " " + std::to_string(testutil::mtimeOf(f)) + "\n");
    EXPECT_FALSE(exists(f + ".orvane-tmp"));
  }
  // CRLF in, "\n" only out.
  const std::string plainNow = readFile(in.plain);
  EXPECT_EQ(plainNow.find('\r'), std::string::npos);
  // The header and the blank line survive; only the line endings change.
  EXPECT_EQ(plainNow.rfind("I\n1100 Version\n\n1 100 0 0 KPLN", 0), 0u);
  // The global file's copy of an airport claimed higher up, and an airport
  // without a scope, stay byte for byte.
  const std::string globalNow = readFile(in.global);
  // The global file's KDUP block is still directly followed by KGLB's first row.
  EXPECT_NE(globalNow.find("\n\n" + in.kdupBlock + "1 100 0 0 KGLB"), std::string::npos);
  EXPECT_NE(globalNow.find(in.kvarBlock), std::string::npos);
  // Files the pass did not change are left exactly, with nothing beside them.
  for (const std::string& f : {in.quiet, in.disabled}) {
    EXPECT_TRUE(readFile(f) == in.originals[f]) << f;
    EXPECT_EQ(testutil::mtimeOf(f), 1600000000);
    for (const char* c : kCompanions) EXPECT_FALSE(exists(f + c)) << f << c;
  }

  // Three cut files are put back, and the taken file is removed with them.
  EXPECT_EQ(orvl::restoreAll(in.plugin, nullptr, in.root, nullptr), 3);
  in.expectOriginal("after the restore");
  EXPECT_FALSE(exists(in.plugin + "/orv_taken.json"));
}

TEST(ApplyPass, StaleBackupStopsThePassAndPutsTheRestBack) {
  Install in;
  testutil::DevServer srv(in.server);
  ASSERT_TRUE(srv.ok());
  // The plain pack was cut once and then replaced by an update.
  writeFile(in.plain + ".orvane-orig", "the copy from before the update");
  writeFile(in.plain + ".orvane-cut", "5 1500000000\n");
  // The stale file, its backup and its mark must come through the failed pass unchanged.
  const auto before = testutil::snapshot({in.plain, in.plain + ".orvane-orig", in.plain + ".orvane-cut"});
  std::vector<std::string> log;
  const orvl::PassResult r = orvl::applyPass(in.root, in.plugin, in.geometry(),
                                             [&](const std::string& l) { log.push_back(l); }, true, "127.0.0.1",
                                             srv.port());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, in.plain + ": " + ftg::staleBackupMsg(in.plain));
  EXPECT_EQ(testutil::snapshot({in.plain, in.plain + ".orvane-orig", in.plain + ".orvane-cut"}), before);
  // The pack cut before the stop is back, and so is everything the pass touched.
  in.originals.erase(in.plain);
  in.expectOriginal("after the stop");
  // The batch records nothing before every file is prepared: no manifest, or an empty one.
  if (exists(testutil::manifestPath(in.plugin))) {
    EXPECT_EQ(json::parse(readFile(testutil::manifestPath(in.plugin))), json::array());
  }
  EXPECT_FALSE(exists(in.plugin + "/orv_taken.json"));
  ASSERT_GE(log.size(), 4u);
  // log[3] is the KXYZ pack's file line, after the KDUP, KPUB and KXYZ network lines.
  EXPECT_EQ(log[3], "   " + in.xyz + "  - 2 airport(s), 3 cut(s)  [Pub One's map]");
  // The quiet pack's cached KPUB line is the last one. Nothing is logged for the plain pack.
  EXPECT_EQ(log.back(), netLine("KPUB", 1, " [Pub One's network]"));  // nothing after the failing file
}

TEST(ApplyPass, NothingTakenIsNotASuccess) {
  Install in;
  // The FTG airport list fails, so no network is applied and only geometry cuts remain.
  testutil::DevServer srv(in.server, {"--fault", "/api/ftg/airports", "status:500"});
  ASSERT_TRUE(srv.ok());
  // Only an airport under whose geometry nothing is lit.
  in.writeGeometry({{"rev", "r9"}, {"airports", {{"KEMP", {{"bars", {lineJson(barAcross(47.81, L0, 1))}}}}}}});
  std::vector<std::string> log;
  const orvl::PassResult r = orvl::applyPass(in.root, in.plugin, in.geometry(),
                                             [&](const std::string& l) { log.push_back(l); }, true, "127.0.0.1",
                                             srv.port());
  // An airport was defined, but nothing was cut. With no files recorded the pass reports failure.
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "the scenery changed behind us - the originals were put back");
  EXPECT_EQ(r.airports, 1);
  EXPECT_EQ(r.files, 0);
  EXPECT_EQ(log, (std::vector<std::string>{
                     "!! could not read the FTG airport list (no answer from 127.0.0.1) - taxi networks left lit",
                     "   " + in.global + "  - defines 1, nothing lit to take",
                     "!! nothing was recorded - the pass did not take."}));
  in.expectOriginal("after a pass that took nothing");
  EXPECT_FALSE(exists(testutil::manifestPath(in.plugin)));

  testutil::TempDir empty;
  // A root with no apt.dat stops before any file or request. `empty / ""` ends the path with a
  // separator, and the message quotes it that way.
  const orvl::PassResult none = orvl::applyPass(empty / "", empty / "plugin", in.geometry(), nullptr, true,
                                                "127.0.0.1", srv.port());
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.message, "no apt.dat found under " + empty / "");
}

// ---- the command-line tool

// orvane-cli's lines without its progress lines ("   N of M files, ..."),
// which the progress tests check.
std::vector<std::string> logLines(const std::vector<std::string>& lines) {
  // Matches progress lines such as "   1,024 of 2,048 files ...". Numbers may carry thousands
  // commas.
  static const std::regex progress("   [0-9,]+ of [0-9,]+ files.*");
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (!std::regex_match(l, progress)) out.push_back(l);
  return out;
}

TEST(OrvaneCli, SuppressStatusRestore) {
  Install in;
  testutil::DevServer srv(in.server, {"--fault", "/api/ftg/KBAD/net", "garbage"});
  ASSERT_TRUE(srv.ok());
  // orvane-cli takes the port as part of --host.
  const std::string host = "127.0.0.1:" + std::to_string(srv.port());
  const std::string home = in.dir / "home";

  // 9 is the number of geometry airports. 7 counts only the "bars" arrays, with no lead line or
  // variant. The 2 add-on maps are KXYZ's and KVAR's variants.
  std::vector<std::string> want = {"Fetching the published maps from 127.0.0.1...",
                                   "Database: 9 airport(s), 7 bar(s), 2 add-on map(s)  [rev r42]",
                                   "Restoring any previous pass..."};
  const std::vector<std::string> pass = passLines(in);
  want.insert(want.end(), pass.begin(), pass.end());
  for (const char* l : {"Suppressed 6 airport(s) across 3 file(s), 7 cut(s).",
                        "   1 add-on pack(s) from their own published map.",
                        "   6 light run(s) recorded to put back while nobody is controlling.",
                        "Verified: Orvane scenery files have been imported."})
    want.push_back(l);
  testutil::CliRun r = testutil::cli({"suppress", "--root", in.root, "--host", host}, home);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(logLines(r.lines), want);
  EXPECT_EQ(readFile(in.plugin + "/orv_taken.json"), kTaken);
  // The orvane-cli pass asks for a restore on quit.
  EXPECT_EQ(json::parse(readFile(testutil::manifestPath(in.plugin)))[0]["quitrestore"], true);

  r = testutil::cli({"status", "--root", in.root}, home);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.lines, (std::vector<std::string>{
                         "Scenery: Orvane modified - lights suppressed (6 airport(s) in 3 file(s))  "
                         "[sig r42+e045ebe92cd3, by launcher]"}));

  // Without the server a suppressed installation is left exactly as it is.
  const std::string manifestBefore = readFile(testutil::manifestPath(in.plugin));
  const std::string globalBefore = readFile(in.global);
  // Over a suppressed installation, a failed fetch touches neither the manifest nor the cut files.
  // It ends with a different message from the unsuppressed case below.
  r = testutil::cli({"suppress", "--root", in.root, "--host", "127.0.0.1:" + std::to_string(testutil::unusedPort())},
                    home);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"Fetching the published maps from 127.0.0.1...",
                                               "!! no answer from 127.0.0.1",
                                               "Your scenery is left exactly as it is - nothing was touched."}));
  EXPECT_EQ(readFile(testutil::manifestPath(in.plugin)), manifestBefore);
  EXPECT_TRUE(readFile(in.global) == globalBefore);

  // A second pass starts from the originals and ends the same way.
  r = testutil::cli({"suppress", "--root", in.root, "--host", host}, home);
  EXPECT_EQ(r.status, 0);
  r.lines = logLines(r.lines);
  ASSERT_GE(r.lines.size(), 6u);
  // After the three header lines, the first line of the second pass is the restore of the previous
  // cut.
  EXPECT_EQ(r.lines[3], "   restored  " + in.xyz + "  - restored original apt.dat");
  EXPECT_EQ(r.lines.back(), "Verified: Orvane scenery files have been imported.");

  r = testutil::cli({"restore", "--root", in.root}, home);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(logLines(r.lines), (std::vector<std::string>{"Restoring the original scenery...",
                                               "   restored  " + in.xyz + "  - restored original apt.dat",
                                               "   restored  " + in.plain + "  - restored original apt.dat",
                                               "   restored  " + in.global + "  - restored original apt.dat",
                                               "Original scenery files have been restored."}));
  in.expectOriginal("after orvane-cli restore");
  // A second restore finds nothing and still succeeds.
  r = testutil::cli({"restore", "--root", in.root}, home);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"Restoring the original scenery...", "   (nothing was suppressed)"}));
  r = testutil::cli({"status", "--root", in.root}, home);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"Scenery: original - lights not suppressed"}));

  // No server: nothing is touched and the exit status says so.
  r = testutil::cli({"suppress", "--root", in.root, "--host", "127.0.0.1:" + std::to_string(testutil::unusedPort())}, home);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"Fetching the published maps from 127.0.0.1...",
                                               "!! no answer from 127.0.0.1",
                                               "Nothing was changed - start X-Plane normally."}));
  in.expectOriginal("after a suppress without a server");

  // Exit 2 for a root that is not X-Plane, an unknown command, and a missing --root.
  EXPECT_EQ(testutil::cli({"suppress", "--root", in.dir / "not xplane"}, home).status, 2);
  EXPECT_EQ(testutil::cli({"frobnicate", "--root", in.root}, home).status, 2);
  EXPECT_EQ(testutil::cli({"status"}, home).status, 2);
}

TEST(OrvaneCli, RefusesWhileXPlaneRunsFromTheRoot) {
  Install in;
  testutil::DevServer srv(in.server);
  ASSERT_TRUE(srv.ok());
  const std::string home = in.dir / "home";
  // Any program whose executable lies inside the root counts as X-Plane.
  const std::string fake = in.root + "X-Plane-x86_64";
  std::filesystem::copy_file("/bin/sleep", fake);
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  testutil::Child sim(fake, {"30"});
  ASSERT_TRUE(sim.ok());
  // Waits up to 100 × 20 ms = 2 s for the process to show up as running.
  for (int i = 0; i < 100 && !orvl::simRunning(in.root); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  // Both changing commands refuse with exit 1 before touching scenery.
  for (const char* cmd : {"suppress", "restore"}) {
    const testutil::CliRun r = testutil::cli({cmd, "--root", in.root, "--host", "127.0.0.1:" + std::to_string(srv.port())}, home);
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.lines, (std::vector<std::string>{"!! X-Plane is running. Close it first."})) << cmd;
  }
  const testutil::CliRun st = testutil::cli({"status", "--root", in.root}, home);
  EXPECT_EQ(st.status, 0);
  // status still answers with exit 0, and adds the running note as its last line.
  EXPECT_EQ(st.lines.back(), "X-Plane is running from this folder.");
  sim.stop();
  in.expectOriginal("while X-Plane ran");
  // The refusal came before any geometry request reached the server.
  EXPECT_EQ(srv.count("/api/suppress/geometry"), 0);
}

}  // namespace
