// Progress of the pass and the restore: reported in scenery order, with bytes
// from the listed sizes, ending at the totals; and orvane-cli printing it, as
// plain lines into a pipe and as one rewritten line on a terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/window_model.h"
#include "maps/geometry.h"
#include "scenery/pass.h"
#include "scenery/restore.h"
#include "tests/support/cli_run.h"
#include "tests/support/devserver.h"
#include "tests/support/pass_fixture.h"
#include "tests/support/tmpdir.h"

namespace {

using nlohmann::json;
using testutil::airportRows;
using testutil::barAcross;
using testutil::joinRows;
using testutil::writeFile;

// Three packs above the global airports file; the quiet pack defines an
// airport without geometry. Sizes differ so the byte counts tell files apart.
struct Install {
  testutil::TempDir dir;
  std::string root = dir / "X-Plane 12/";
  std::string plugin = root + "Resources/plugins/Orvane";
  std::string server = dir / "server";
  std::vector<std::string> files;  // in scenery order
  std::vector<int64_t> sizes;

  explicit Install(const std::vector<std::string>& geometryAirports) {
    writeFile(root + "Resources/version.txt", "12.1.0\n");
    writeFile(root + "Custom Scenery/scenery_packs.ini",
              "I\n1000 Version\nSCENERY\n\nSCENERY_PACK Custom Scenery/Pack A/\n"
              "SCENERY_PACK Custom Scenery/Pack B/\nSCENERY_PACK Custom Scenery/Quiet/\n"
              "SCENERY_PACK *GLOBAL_AIRPORTS*\n");
    put(root + "Custom Scenery/Pack A/Earth nav data/apt.dat", "KAAA", 40.0, 1);
    put(root + "Custom Scenery/Pack B/Earth nav data/apt.dat", "KBBB", 41.0, 3);
    put(root + "Custom Scenery/Quiet/Earth nav data/apt.dat", "KQQQ", 42.0, 2);
    put(root + "Global Scenery/Global Airports/Earth nav data/apt.dat", "KGGG", 43.0, 5);
    json airports = json::object();
    const std::map<std::string, double> lat = {{"KAAA", 40.0}, {"KBBB", 41.0}, {"KGGG", 43.0}};
    for (const std::string& icao : geometryAirports)
      airports[icao] = {{"bars", json::array({testutil::lineJson(barAcross(lat.at(icao), 8.5, 1))})}};
    writeFile(server + "/geometry.json", json({{"rev", "p1"}, {"airports", airports}}).dump());
  }
  // An apt.dat of `copies` airport blocks (the first is `icao`, the others filler).
  void put(const std::string& path, const std::string& icao, double lat, int copies) {
    std::string text = "I\n1100 Version\n\n" + joinRows(airportRows(icao, lat, 8.5));
    for (int i = 1; i < copies; ++i) text += joinRows(airportRows("ZF" + std::to_string(i), lat + i, 8.5));
    text += "99\n";
    writeFile(path, text);
    files.push_back(path);
    sizes.push_back(static_cast<int64_t>(text.size()));
  }
  orvl::Geometry geometry() const {
    orvl::Geometry g;
    orvl::parseGeometry(json::parse(testutil::readFile(server + "/geometry.json")), g);
    return g;
  }
  int64_t total() const {
    int64_t t = 0;
    for (int64_t s : sizes) t += s;
    return t;
  }
};

bool same(const orvl::Progress& a, const orvl::Progress& b) {
  return a.filesDone == b.filesDone && a.filesTotal == b.filesTotal && a.bytesDone == b.bytesDone &&
         a.bytesTotal == b.bytesTotal;
}

std::string show(const orvl::Progress& p) {
  return std::to_string(p.filesDone) + "/" + std::to_string(p.filesTotal) + " " + std::to_string(p.bytesDone) +
         "/" + std::to_string(p.bytesTotal);
}

// Every report as expected: from nothing done, one file at a time in scenery
// order (bytes from each file's size), for the first `visited` files, then the totals.
void expectReports(const std::vector<orvl::Progress>& got, const Install& in, size_t visited, const char* what) {
  std::vector<orvl::Progress> want;
  const int64_t n = static_cast<int64_t>(in.files.size());
  orvl::Progress p{0, n, 0, in.total()};
  want.push_back(p);
  for (size_t i = 0; i < visited; ++i) {
    ++p.filesDone;
    p.bytesDone += in.sizes[i];
    want.push_back(p);
  }
  if (p.filesDone < n) want.push_back({n, n, in.total(), in.total()});
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_TRUE(same(got[i], want[i])) << what << " report " << i << ": " << show(got[i]) << ", wanted " << show(want[i]);
}

}  // namespace

TEST(Progress, PassReportsEveryFileVisitedAndEndsAtTheTotals) {
  struct Case {
    const char* what;
    std::vector<std::string> airports;
    size_t visited;  // files the pass reads before nothing is left to claim
  } cases[] = {
      {"every file visited", {"KAAA", "KBBB", "KGGG"}, 4},
      {"done after the second pack", {"KAAA", "KBBB"}, 2},
  };
  for (const Case& c : cases) {
    Install in(c.airports);
    std::vector<orvl::Progress> reports;
    const orvl::PassResult r =
        orvl::applyPass(in.root, in.plugin, in.geometry(), nullptr, false, "127.0.0.1", testutil::unusedPort(),
                        [&](const orvl::Progress& p) { reports.push_back(p); });
    ASSERT_TRUE(r.ok) << c.what << ": " << r.message;
    expectReports(reports, in, c.visited, c.what);
  }
}

TEST(Progress, RestoreReportsEveryFileByItsBackupAndNothingWhenNothingIsSuppressed) {
  Install in({"KAAA", "KBBB", "KGGG"});
  std::vector<orvl::Progress> reports;
  auto collect = [&](const orvl::Progress& p) { reports.push_back(p); };
  EXPECT_EQ(orvl::restoreAll(in.plugin, nullptr, in.root, nullptr, collect), 0);
  EXPECT_TRUE(reports.empty());

  ASSERT_TRUE(orvl::applyPass(in.root, in.plugin, in.geometry(), nullptr, false, "127.0.0.1",
                              testutil::unusedPort()).ok);
  int32_t failed = -1;
  EXPECT_EQ(orvl::restoreAll(in.plugin, nullptr, in.root, &failed, collect), 3);
  EXPECT_EQ(failed, 0);
  // The quiet pack was never cut: the restore's files are the other three.
  Install cut({"KAAA"});  // same layout, for the expected sizes
  cut.files = {in.files[0], in.files[1], in.files[3]};
  cut.sizes = {in.sizes[0], in.sizes[1], in.sizes[3]};
  expectReports(reports, cut, 3, "restore");
}

TEST(Progress, OrvaneCliPrintsPlainLinesIntoAPipeAndOneLineOnATerminal) {
  Install in({"KAAA", "KBBB", "KGGG"});
  testutil::DevServer srv(in.server);
  ASSERT_TRUE(srv.ok());
  const std::string host = "127.0.0.1:" + std::to_string(srv.port());
  const std::string home = in.dir / "home";

  testutil::CliRun r = testutil::cli({"suppress", "--root", in.root, "--host", host}, home);
  ASSERT_EQ(r.status, 0);
  std::vector<std::string> progress;
  for (const std::string& l : r.lines)
    if (l.find(" files, ") != std::string::npos) progress.push_back(l);
  const std::vector<std::string> want = {"   0 of 4 files, 0 of 3 KB", "   1 of 4 files, 0 of 3 KB",
                                         "   2 of 4 files, 1 of 3 KB", "   3 of 4 files, 2 of 3 KB",
                                         "   4 of 4 files, 3 of 3 KB"};
  ASSERT_EQ(progress, want) << "sizes " << in.sizes[0] << " " << in.sizes[1] << " " << in.sizes[2] << " "
                            << in.sizes[3];
  // Each file's progress comes after the file's own line.
  const auto at = [&](const std::string& s) {
    return std::find(r.lines.begin(), r.lines.end(), s) - r.lines.begin();
  };
  EXPECT_LT(at("   " + in.files[0] + "  - 1 airport(s), 2 cut(s)  [base map - no publisher picked for this add-on]"),
            at(want[1]));

  // On a terminal (script gives the tool one): the restore rewrites one line
  // with carriage returns and ends it at the totals.
  const std::string cmd = "HOME='" + home + "' script -qec \"'" ORVL_BINARY_DIR "/orvane-cli' restore --root '" +
                          in.root + "'\" /dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(f), 0) << out;
  EXPECT_NE(out.find("\r   0 of 3 files, 0 of 3 KB\033[K"), std::string::npos) << out;
  EXPECT_NE(out.find("\r   3 of 3 files, 3 of 3 KB\033[K\r\n"), std::string::npos) << out;
  // Only the last report ends its line; the others are rewritten in place.
  EXPECT_EQ(out.find("\033[K\r\n"), out.rfind("\033[K\r\n")) << out;
  EXPECT_EQ(out.find("KB\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Original scenery files have been restored."), std::string::npos) << out;
}
