// The taken-lights view without a window: reading one airport block from a
// backup, the record of taken runs with its files, the drawable lists of a
// fixture airport, and the map's fit, zoom and drawing transform.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <nlohmann/json.hpp>

#include "aptdat/codes.h"
#include "app/app.h"
#include "app/map_view.h"
#include "app/taken_lights.h"
#include "app/window_model.h"
#include "aptdat/rows.h"
#include "aptdat/split.h"
#include "aptdat/taken.h"
#include "scenery/airport_block.h"
#include "scenery/record.h"
#include "scenery/taken_view.h"
#include "tests/support/tmpdir.h"

namespace {

using orvl::MapInk;
using orvl::MapLine;
using orvl::MapXY;
using testutil::writeFile;

// XTST: a lit taxiway (unlit first segment) under a stop bar at its south end
// and an FTG edge further north, a lit bezier lead-on, an unlit loop, a
// feature with a broken node row, and a pavement outline (not a feature).
const std::vector<std::string> kXtst = {
    "1 100 0 0 XOLD Test field",
    "1302 icao_code XTST",
    "120 Taxiway T",
    "111 47.00000 8.00000 51",
    "111 47.00050 8.00000 51 101",
    "111 47.00200 8.00000",
    "115 47.00300 8.00000 51",
    "120 Lead-on T1",
    "111 47.00050 8.00000 101",
    "116 47.00080 8.00060 47.00090 8.00070",
    "120 Apron loop",
    "111 47.00100 8.00100",
    "111 47.00100 8.00200",
    "113 47.00150 8.00150",
    "120 Broken",
    "111 47.00000 8.00300 101",
    "111 47.00100",
    "110 1 0.25 0 Apron",
    "111 47.0 8.1",
    "115 47.1 8.1",
};

const std::string kBlocks =
    "I\r\n1100 Version\r\n\r\n"
    "1 100 0 0 XAAA First\r\n1302 icao_code XAAA\r\n120 a\r\n111 1 1 101\r\n115 1.001 1 101\r\n\r\n"
    "16 100 0 0 XTST Wrong one\r\n1302 icao_code XSEA\r\n\r\n";

std::string blockText(const std::vector<std::string>& rows) {
  std::string s;
  for (const std::string& r : rows) s += r + "\n";
  return s;
}

// The geometry of XTST: a stop bar across the taxiway near its south end and
// an FTG edge along its northern part.
ftgdb::AirportScope xtstGeom() {
  ftgdb::AirportScope g;
  g.bars = {{{47.00060, 7.99990}, {47.00060, 8.00010}}};
  g.leadOns = {{{47.00050, 8.00000}, {47.00090, 8.00070}}};
  g.ftgRuns = {{{47.00150, 8.00000}, {47.00300, 8.00000}}};
  return g;
}

// An installation's records for XTST as the pass writes them: the runs of
// the block under its geometry in orv_taken.json, the manifest row, and the
// block in the backup beside a cut file.
struct Installed {
  testutil::TempDir dir;
  std::string plugin = dir / "plugin";
  std::string file = dir / "Custom Scenery/Test Pack/Earth nav data/apt.dat";
  ftgdb::AirportScope geom = xtstGeom();
  ftgdb::TakenMap taken;

  Installed() {
    ftg::SuppressScope scope;
    scope.bars = ftg::scopeRef(geom.bars);
    scope.leadOns = ftg::scopeRef(geom.leadOns);
    scope.ftgRuns = ftg::scopeRef(geom.ftgRuns);
    taken["XTST"] = ftgdb::takenByPass(kXtst, scope);
    taken["XAAA"] = {ftgdb::TakenRun{101, {{1, 1}, {1.001, 1}}, true}};
    writeFile(file, "cut file\n");
    writeFile(file + ".orvane-orig", kBlocks + blockText(kXtst) + "99\n");
    ftgdb::recordPass(plugin, file, {"XTST", "XAAA"}, "r", "launcher", true);
    EXPECT_TRUE(orvl::writeTaken(plugin, "r", taken));
  }
};

void expectNear(const MapXY& a, const MapXY& b, double tol = 1e-6) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
}

TEST(AirportBlock, StreamsToTheBlockOfTheIdentifier) {
  testutil::TempDir dir;
  const std::string f = dir / "apt.dat";
  // XTST's header names XOLD; its icao_code row decides. The block before it
  // has XTST in its header but another icao_code, and CRLF line ends.
  writeFile(f, kBlocks + blockText(kXtst) + "99\n1 0 0 0 XZZZ after the end\n");
  std::vector<std::string> rows;
  std::string err;
  ASSERT_TRUE(ftgdb::readAirportBlock(f, "XTST", rows, err)) << err;
  EXPECT_EQ(rows, kXtst);
  ASSERT_TRUE(ftgdb::readAirportBlock(f, "XAAA", rows, err)) << err;
  EXPECT_EQ(rows, (std::vector<std::string>{"1 100 0 0 XAAA First", "1302 icao_code XAAA", "120 a", "111 1 1 101",
                                            "115 1.001 1 101", ""}));
  // A last block without "99" still counts; rows after "99" belong to no block.
  writeFile(f, "I\n1 0 0 0 XEND\n120 x");
  ASSERT_TRUE(ftgdb::readAirportBlock(f, "XEND", rows, err));
  EXPECT_EQ(rows.size(), 2u);
  writeFile(f, kBlocks + "99\n1302 icao_code XZZZ\n");
  EXPECT_FALSE(ftgdb::readAirportBlock(f, "XZZZ", rows, err));
  // A row longer than the reader's buffer, across its boundaries, as long as
  // a row may be.
  const std::string longRow = "1302 city " + std::string(ftg::kMaxRowBytes - 10, 'x');
  writeFile(f, kBlocks + "1 0 0 0 XLNG\n" + longRow + "\n1302 icao_code XLNG\n99\n");
  ASSERT_TRUE(ftgdb::readAirportBlock(f, "XLNG", rows, err));
  EXPECT_EQ(rows, (std::vector<std::string>{"1 0 0 0 XLNG", longRow, "1302 icao_code XLNG"}));
}

TEST(AirportBlock, FailuresNameTheFile) {
  testutil::TempDir dir;
  const std::string f = dir / "apt.dat";
  writeFile(f, kBlocks);
  std::vector<std::string> rows{"stale"};
  std::string err;
  struct Case {
    std::string path, icao, message;
  } cases[] = {
      {f, "XNOP", "no airport XNOP in " + f},
      {dir / "missing", "XAAA", "cannot open " + dir / "missing (No such file or directory)"},
      {dir.path(), "XAAA", "read error in " + dir.path()},  // a folder opens but cannot be read
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ftgdb::readAirportBlock(c.path, c.icao, rows, err));
    EXPECT_EQ(err, c.message);
    EXPECT_TRUE(rows.empty());
  }
}

TEST(TakenRecord, ListsAirportsSortedWithRunsAndFiles) {
  Installed in;
  orvl::TakenRecord rec;
  std::string err;
  ASSERT_TRUE(orvl::readTakenRecord(in.plugin, rec, err)) << err;
  EXPECT_EQ(rec.rev, "r");
  ASSERT_EQ(rec.airports.size(), 2u);
  EXPECT_EQ(rec.airports[0].icao, "XAAA");
  EXPECT_EQ(rec.airports[1].icao, "XTST");
  EXPECT_EQ(rec.airports[1].runs, static_cast<int32_t>(in.taken["XTST"].size()));
  EXPECT_EQ(rec.airports[1].file, in.file);
  EXPECT_GE(rec.airports[1].runs, 2);  // a stop run (lead-on) and a go run (FTG)

  std::vector<std::string> ids;
  for (const auto& a : orvl::filterAirports(rec.airports, "ts")) ids.push_back(a.icao);
  EXPECT_EQ(ids, std::vector<std::string>{"XTST"});
  EXPECT_EQ(orvl::filterAirports(rec.airports, "").size(), 2u);
  EXPECT_TRUE(orvl::filterAirports(rec.airports, "q").empty());
}

TEST(TakenRecord, UnreadableRecordsGiveAMessageAndNothingElse) {
  testutil::TempDir dir;
  const std::string path = dir / "orv_taken.json";
  struct Case {
    const char* text;  // nullptr: no file
    std::string message;
  } cases[] = {
      {nullptr, "no record of taken lights (" + path + ")"},
      {"{\"airports\":{\"XTST\":[", "the record of taken lights is not readable (" + path + ")"},
      {"[]", "the record of taken lights is not readable (" + path + ")"},
      {"{\"rev\":\"r\",\"airports\":[]}", "the record of taken lights is not readable (" + path + ")"},
  };
  for (const Case& c : cases) {
    if (c.text) writeFile(path, c.text);
    orvl::TakenRecord rec;
    rec.rev = "stale";
    std::string err;
    EXPECT_FALSE(orvl::readTakenRecord(dir.path(), rec, err));
    EXPECT_EQ(err, c.message);
    EXPECT_TRUE(rec.airports.empty() && rec.runs.empty() && rec.rev.empty());
  }
  // Wrongly shaped runs are left out, the rest is read.
  writeFile(path, R"({"airports":{"XA":[{"c":101,"p":[[1,2]]},{"c":"101","p":[[1,2],[3,4]]},)"
                  R"({"c":104,"p":[[1,2],[3,"x"]]},{"c":103,"f":1,"p":[[1,2],[3,4]]}],"XB":{}},"rev":"r"})");
  orvl::TakenRecord rec;
  std::string err;
  ASSERT_TRUE(orvl::readTakenRecord(dir.path(), rec, err));
  ASSERT_EQ(rec.runs["XA"].size(), 1u);
  EXPECT_EQ(rec.runs["XA"][0].code, 103);
  EXPECT_TRUE(rec.runs["XA"][0].ftgOnly);
  EXPECT_TRUE(rec.runs["XB"].empty());
  EXPECT_EQ(rec.airports[0].file, "");
}

TEST(AirportMapLists, RunsMatchTheRecordPointForPoint) {
  Installed in;
  orvl::TakenRecord rec;
  std::string err;
  ASSERT_TRUE(orvl::readTakenRecord(in.plugin, rec, err));
  orvl::Geometry geometry;
  geometry.airports["XTST"].base = in.geom;
  orvl::AirportMap m;
  ASSERT_TRUE(orvl::loadAirportMap(rec, "XTST", &geometry, in.plugin, m, err)) << err;
  EXPECT_EQ(m.file, in.file);

  // Compare with the record's own text, read here independently.
  const nlohmann::json doc = nlohmann::json::parse(testutil::readFile(in.plugin + "/orv_taken.json"));
  const nlohmann::json& runs = doc["airports"]["XTST"];
  ASSERT_EQ(m.runs.size(), runs.size());
  const double cosO = std::cos(m.origin.lat * 3.14159265358979 / 180);
  int stops = 0, gos = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    const bool ftgOnly = runs[i].contains("f");
    EXPECT_EQ(m.runs[i].ink, ftgOnly ? MapInk::GoRun : MapInk::StopRun);
    (ftgOnly ? gos : stops)++;
    ASSERT_EQ(m.runs[i].pts.size(), runs[i]["p"].size());
    for (size_t k = 0; k < runs[i]["p"].size(); ++k) {
      const double lat = runs[i]["p"][k][0], lon = runs[i]["p"][k][1];
      expectNear(m.runs[i].pts[k], MapXY{(lon - m.origin.lon) * cosO * 111320, (lat - m.origin.lat) * 111320});
    }
  }
  EXPECT_GT(stops, 0);
  EXPECT_GT(gos, 0);
  // The geometry's bar box and lead-on line, and an extent holding everything.
  EXPECT_TRUE(m.geometryShown);
  EXPECT_EQ(m.boxes.size(), 1u);
  EXPECT_EQ(m.leadOns.size(), 1u);
  for (const auto* list : {&m.features, &m.runs, &m.boxes, &m.leadOns})
    for (const MapLine& l : *list)
      for (const MapXY& p : l.pts) {
        EXPECT_TRUE(p.x >= m.lo.x && p.x <= m.hi.x && p.y >= m.lo.y && p.y <= m.hi.y);
      }
}

TEST(AirportMapLists, FeaturesFollowTheBlock) {
  const ftg::Pt o{47.0, 8.0};
  const double cosO = ftg::metricCos(o.lat);
  auto at = [&](double lat, double lon) { return orvl::toMapXY(o, cosO, ftg::Pt{lat, lon}); };
  size_t nodes = 0;
  const std::vector<MapLine> f = orvl::featureLines(kXtst, o, &nodes);
  EXPECT_EQ(nodes, 11u);  // the node rows of "120" features, the broken one included
  ASSERT_EQ(f.size(), 4u);
  // Taxiway T: unlit first segment, then lit to its end (the code carries on).
  EXPECT_EQ(f[0].ink, MapInk::Feature);
  ASSERT_EQ(f[0].pts.size(), 2u);
  expectNear(f[0].pts[0], at(47.0, 8.0));
  expectNear(f[0].pts[1], at(47.0005, 8.0));
  EXPECT_EQ(f[1].ink, MapInk::LitFeature);
  ASSERT_EQ(f[1].pts.size(), 3u);
  expectNear(f[1].pts[0], at(47.0005, 8.0));
  expectNear(f[1].pts[2], at(47.003, 8.0));
  // The lead-on's bezier end: eight flattened points after its start.
  EXPECT_EQ(f[2].ink, MapInk::LitFeature);
  ASSERT_EQ(f[2].pts.size(), 9u);
  expectNear(f[2].pts[8], at(47.0008, 8.0006));
  // The loop is closed back to its first node.
  EXPECT_EQ(f[3].ink, MapInk::Feature);
  ASSERT_EQ(f[3].pts.size(), 4u);
  expectNear(f[3].pts[3], at(47.001, 8.001));
  // Two chains in one feature are two lines; the end node's code is not taken.
  const std::vector<MapLine> two = orvl::featureLines(
      {"120 x", "111 47 8", "115 47.001 8 101", "111 47.002 8", "115 47.003 8"}, o, nullptr);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].ink, MapInk::Feature);
  EXPECT_EQ(two[1].ink, MapInk::Feature);
  expectNear(two[1].pts[0], at(47.002, 8.0));
}

TEST(AirportMapLists, BarBoxIsThePassesBox) {
  const ftg::Pt o{0.0, 0.0};
  // A bar 100 m long running east from the origin.
  const double lon = 100.0 / 111320.0;
  const std::vector<MapLine> b = orvl::barBoxes({{{0, 0}, {0, lon}, {0, lon}}}, o, 5.0, 8.0);
  ASSERT_EQ(b.size(), 1u);  // the zero-length second segment holds nothing
  EXPECT_TRUE(b[0].closed);
  ASSERT_EQ(b[0].pts.size(), 4u);
  expectNear(b[0].lo, MapXY{-5, -8});
  expectNear(b[0].hi, MapXY{105, 8});
}

TEST(AirportMapLists, MissingBackupOrAirportGivesAMessageAndAnEmptyMap) {
  Installed in;
  orvl::TakenRecord rec;
  std::string err;
  ASSERT_TRUE(orvl::readTakenRecord(in.plugin, rec, err));
  orvl::AirportMap m;
  EXPECT_FALSE(orvl::loadAirportMap(rec, "XNOP", nullptr, in.plugin, m, err));
  EXPECT_EQ(err, "XNOP is not in the record of taken lights");
  EXPECT_TRUE(m.features.empty() && m.runs.empty());

  writeFile(in.file + ".orvane-orig", kBlocks + "99\n");  // the backup lacks XTST
  EXPECT_FALSE(orvl::loadAirportMap(rec, "XTST", nullptr, in.plugin, m, err));
  EXPECT_EQ(err, "no airport XTST in " + in.file + ".orvane-orig");
  EXPECT_TRUE(m.features.empty() && m.runs.empty() && m.boxes.empty());

  std::filesystem::remove(in.file + ".orvane-orig");
  EXPECT_FALSE(orvl::loadAirportMap(rec, "XTST", nullptr, in.plugin, m, err));
  EXPECT_EQ(err.rfind("cannot open " + in.file + ".orvane-orig", 0), 0u) << err;
  EXPECT_TRUE(m.features.empty() && m.runs.empty());

  rec.airports[1].file.clear();  // no manifest row
  EXPECT_FALSE(orvl::loadAirportMap(rec, "XTST", nullptr, in.plugin, m, err));
  EXPECT_EQ(err, "no manifest row tells which file XTST was cut in");
}

TEST(AirportMapLists, GeometryOfThePacksPublisher) {
  testutil::TempDir dir;
  const std::string plugin = dir / "plugin";
  writeFile(plugin + "/resources/publishers.json", R"({"testpack":"Pub"})");
  orvl::Geometry g;
  g.airports["XTST"].base.bars = {{{1, 1}, {1, 2}}};
  g.airports["XTST"].variants["Pub"].bars = {{{2, 1}, {2, 2}}};
  const std::string pack = dir / "Custom Scenery/Test Pack/Earth nav data/apt.dat";
  const std::string global = dir / "Global Scenery/Global Airports/Earth nav data/apt.dat";
  EXPECT_EQ(orvl::geometryFor(g, "XTST", pack, plugin), &g.airports["XTST"].variants["Pub"]);
  EXPECT_EQ(orvl::geometryFor(g, "XTST", global, plugin), &g.airports["XTST"].base);
  EXPECT_EQ(orvl::geometryFor(g, "XNOP", pack, plugin), nullptr);
}

TEST(TakenLightsJobs, ListAndMapArriveInTheViewState) {
  Installed in;
  {
    std::lock_guard<std::mutex> lk(g_app.mutex);
    g_app.pluginDir = in.plugin;
    g_app.geometryLoaded = false;
  }
  takenListJob();
  TakenSnapshot s = takeTakenSnapshot();
  ASSERT_TRUE(s.record);
  EXPECT_TRUE(s.listError.empty());
  {
    std::lock_guard<std::mutex> lk(g_taken.mutex);
    g_taken.selected = "XTST";
  }
  takenAirportJob("XTST");
  s = takeTakenSnapshot();
  ASSERT_TRUE(s.map);
  EXPECT_EQ(s.map->runs.size(), in.taken["XTST"].size());
  EXPECT_FALSE(s.map->geometryShown);

  std::filesystem::remove(in.plugin + "/orv_taken.json");
  takenListJob();
  s = takeTakenSnapshot();
  EXPECT_FALSE(s.record);
  EXPECT_EQ(s.listError, "no record of taken lights (" + in.plugin + "/orv_taken.json)");
}

TEST(ShowButton, ThereWhileSuppressedUsableWhileIdle) {
  struct Case {
    bool suppressed, busy, visible, enabled;
  } cases[] = {{false, false, false, false}, {true, false, true, true}, {true, true, true, false},
               {false, true, false, false}};
  for (const Case& c : cases) {
    Snapshot s;
    s.suppression.suppressed = c.suppressed;
    s.busy = c.busy;
    EXPECT_EQ(showTakenVisible(s), c.visible);
    EXPECT_EQ(showTakenEnabled(s), c.enabled);
  }
}

TEST(ShowButton, AnOpenViewFollowsARestoreOrANewPass) {
  orvl::Suppression shown;
  shown.suppressed = true;
  shown.sig = "r7";
  shown.airports = 3;
  shown.files = 2;
  struct Case {
    bool suppressed, busy;
    std::string sig;
    int airports, files;
    TakenViewStep step;
  } cases[] = {
      {true, false, "r7", 3, 2, TakenViewStep::Keep},     // nothing changed
      {true, true, "r8", 4, 2, TakenViewStep::Keep},      // a job runs: wait for its end
      {false, false, "", 0, 0, TakenViewStep::Close},     // restored
      {true, false, "r8", 3, 2, TakenViewStep::Reload},   // another map
      {true, false, "r7", 4, 2, TakenViewStep::Reload},   // another pass, other airports
      {true, false, "r7", 3, 3, TakenViewStep::Reload},   // another pass, other files
  };
  for (const Case& c : cases) {
    Snapshot s;
    s.busy = c.busy;
    s.suppression.suppressed = c.suppressed;
    s.suppression.sig = c.sig;
    s.suppression.airports = c.airports;
    s.suppression.files = c.files;
    EXPECT_EQ(takenViewStep(s, shown), c.step) << c.sig << " " << c.airports << " " << c.files;
  }
}

TEST(MapTransform, FitFillsTheViewWithTheMargin) {
  const ScreenRect view{100, 50, 700, 450};  // 600 x 400
  struct Case {
    MapXY lo, hi;
  } cases[] = {{{-500, -100}, {500, 100}}, {{0, 0}, {50, 900}}, {{-3, -3}, {3, 3}}, {{10, 10}, {10, 10}}};
  for (const Case& c : cases) {
    const MapTransform t = fitTransform(c.lo, c.hi, view, 24);
    const ScreenXY a = toScreen(t, c.lo), b = toScreen(t, c.hi);
    // y grows downwards on the screen; the box is centred in the view...
    EXPECT_NEAR((a.x + b.x) / 2, 400, 1e-3);
    EXPECT_NEAR((a.y + b.y) / 2, 250, 1e-3);
    // ...inside the margin, touching it on one axis (small boxes count as 20 m).
    const double w = std::max(20.0, c.hi.x - c.lo.x), h = std::max(20.0, c.hi.y - c.lo.y);
    EXPECT_NEAR(t.scale, std::min(552 / w, 352 / h), 1e-9);
    EXPECT_GE(a.x, 124 - 1e-3);
    EXPECT_LE(b.x, 676 + 1e-3);
    EXPECT_GE(b.y, 74 - 1e-3);
    EXPECT_LE(a.y, 426 + 1e-3);
  }
}

TEST(MapTransform, ZoomKeepsThePointUnderTheCursor) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  MapTransform t = fitTransform({-800, -300}, {900, 400}, ScreenRect{0, 0, 600, 500}, 24);
  for (int i = 0; i < 200; ++i) {
    const ScreenXY at{static_cast<float>(u(rng) * 600), static_cast<float>(u(rng) * 500)};
    const double factor = std::pow(1.2, std::floor(u(rng) * 40) - 20);  // also past the limits
    const MapXY before = toMap(t, at);
    const MapTransform z = zoomAbout(t, at, factor);
    EXPECT_GE(z.scale, kMinScale);
    EXPECT_LE(z.scale, kMaxScale);
    const ScreenXY after = toScreen(z, before);
    EXPECT_NEAR(after.x, at.x, 1e-2);
    EXPECT_NEAR(after.y, at.y, 1e-2);
    t = z;
  }
  const MapTransform p = panBy(t, 30, -12);
  const ScreenXY a = toScreen(t, {5, 5}), b = toScreen(p, {5, 5});
  EXPECT_NEAR(b.x - a.x, 30, 1e-3);
  EXPECT_NEAR(b.y - a.y, -12, 1e-3);
}

TEST(MapTransform, ScaleBarAndScreenLines) {
  MapTransform t;  // 1 px per metre at (0, 0)
  struct Bar {
    double scale;
    float maxPx;
    double metres;
  } bars[] = {{1, 160, 100}, {1, 99, 50}, {0.01, 160, 10000}, {3, 160, 50}, {0.5, 160, 200}};
  for (const Bar& b : bars) {
    t.scale = b.scale;
    EXPECT_DOUBLE_EQ(scaleBarMetres(t, b.maxPx), b.metres) << b.scale << " " << b.maxPx;
  }
  t = MapTransform{1, 0, 0};
  MapLine l;
  l.pts = {{0, 0}, {0.2f, 0}, {0.4f, 0}, {10, 0}, {10.3f, 0}};
  l.lo = {0, 0};
  l.hi = {10.3f, 0};
  std::vector<ScreenXY> out;
  ASSERT_TRUE(screenLine(l, t, ScreenRect{-5, -5, 50, 50}, 0.75f, out));
  ASSERT_EQ(out.size(), 3u);  // close points thinned, the last one kept
  EXPECT_FLOAT_EQ(out[1].x, 10);
  EXPECT_FLOAT_EQ(out[2].x, 10.3f);
  EXPECT_FALSE(screenLine(l, t, ScreenRect{20, -5, 50, 50}, 0.75f, out));  // right of the line
  EXPECT_FALSE(screenLine(l, t, ScreenRect{-5, 1, 50, 50}, 0.75f, out));   // below it
  EXPECT_TRUE(out.empty());
  l.closed = true;
  ASSERT_TRUE(screenLine(l, t, ScreenRect{-5, -5, 50, 50}, 0.75f, out));
  EXPECT_FLOAT_EQ(out.back().x, out.front().x);
}

}  // namespace
