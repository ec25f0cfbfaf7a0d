// The taken-lights view on a large installation: the time to read the record,
// to read one airport's block from its backup at the end of a large global
// airports file and build its drawable lists, and to build one frame's draw
// list of the map (headless Dear ImGui, no GPU).
//
// Usage: bench-taken_view [megabytes of the global airports file] (default 320)
//
// The file holds blocks like the pass benchmark's (a lit taxiway edge of 8
// nodes and an apron outline of 180), then the largest of those, then one
// airport of 20,000 node rows (lit features, a third of the nodes bezier)
// under stop bars and FTG edges. Everything generated is removed at the end.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/draw_taken.h"
#include "app/map_view.h"
#include "aptdat/split.h"
#include "aptdat/taken.h"
#include "scenery/record.h"
#include "scenery/taken_view.h"
#include "tests/support/pass_fixture.h"

namespace {

std::string f8(double v) { return testutil::fmt8(v); }

// A block of about 7 KB, as the pass benchmark writes them.
void smallBlock(std::string& out, const std::string& id, double lat, double lon0) {
  out += "1 100 0 0 " + id + " Generated field " + id + "\n1302 icao_code " + id + "\n1302 city Benchville\n";
  out += "120 Taxiway edge " + id + "\n";
  for (int i = 0; i < 8; ++i)
    out += std::string(i == 7 ? "115 " : "111 ") + f8(lat) + " " + f8(lon0 + i * 0.0005) + " 3 102 101\n";
  out += "110 1 0.25 0.00 Apron " + id + "\n";
  for (int k = 0; k < 180; ++k) out += "111 " + f8(lat + 0.002 + k * 1e-5) + " " + f8(lon0 + k * 1e-5) + "\n";
  out += "113 " + f8(lat + 0.004) + " " + f8(lon0) + "\n";
}

// 1,000 features of 20 nodes on a 40 x 25 grid of 80 m cells; the geometry
// crosses every 10th feature with a stop bar and lays an FTG edge along every
// 7th.
void bigBlock(std::string& out, const std::string& id, double lat0, double lon0, ftgdb::AirportScope& geom) {
  out += "1 1500 0 0 " + id + " Generated hub\n1302 icao_code " + id + "\n";
  const double dLat = 80 / 111320.0, dLon = 80 / (111320.0 * 0.7);
  for (int f = 0; f < 1000; ++f) {
    const double la = lat0 + (f / 40) * dLat, lo = lon0 + (f % 40) * dLon;
    out += "120 Taxiway " + std::to_string(f) + "\n";
    for (int n = 0; n < 20; ++n) {
      const double lat = la + n * dLat / 20, lon = lo + (n % 2) * dLon / 8;
      const std::string light = n == 0 ? (f % 3 == 2 ? " 102" : " 101") : "";
      const char* code = n == 19 ? (n % 3 == 0 ? "116 " : "115 ") : n % 3 == 0 ? "112 " : "111 ";
      out += code + f8(lat) + " " + f8(lon);
      if (n % 3 == 0) out += " " + f8(lat + dLat / 60) + " " + f8(lon + dLon / 20);
      out += " 1" + light + "\n";
    }
    if (f % 10 == 0) geom.bars.push_back({{la + dLat / 2, lo - dLon / 6}, {la + dLat / 2, lo + dLon / 6}});
    if (f % 7 == 0) geom.ftgRuns.push_back({{la, lo}, {la + dLat, lo}});
  }
}

double best3(const std::function<void()>& f) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const long mb = argc > 1 ? std::atol(argv[1]) : 320;
  const std::string base = (std::filesystem::temp_directory_path() / "orvl-bench-taken").string();
  std::filesystem::remove_all(base);
  const std::string plugin = base + "/plugin";
  const std::string global = base + "/Global Scenery/Global Airports/Earth nav data/apt.dat";
  std::filesystem::create_directories(plugin);
  std::filesystem::create_directories(std::filesystem::path(global).parent_path());

  ftgdb::AirportScope bigGeom, smallGeom;
  smallGeom.bars = {{{10.0, 20.0}, {10.0, 20.001}}};
  std::string bigText, smallText;
  bigBlock(bigText, "XBIG", 40.0, 10.0, bigGeom);
  smallBlock(smallText, "PBIG", 10.0, 19.9995);
  {
    std::ofstream g(global + ".orvane-orig", std::ios::binary | std::ios::trunc);
    std::string buf = "I\n1200 Version - generated\n\n";
    const long long want = static_cast<long long>(mb) << 20;
    long long written = 0;
    for (long b = 0; written + static_cast<long long>(buf.size()) < want; ++b) {
      smallBlock(buf, "G" + std::to_string(b), -60 + (b / 400) * 0.05, -170 + (b % 400) * 0.8);
      if (buf.size() > (1u << 20)) {
        g.write(buf.data(), static_cast<std::streamsize>(buf.size()));
        written += static_cast<long long>(buf.size());
        buf.clear();
      }
    }
    buf += smallText + bigText + "99\n";
    g.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (!g) {
      std::fprintf(stderr, "bench-taken_view: could not write %s\n", global.c_str());
      std::filesystem::remove_all(base);
      return 1;
    }
  }
  std::ofstream(global) << "the cut file\n";

  // The record as the pass writes it.
  auto rowsOf = [](const std::string& text) {
    std::vector<std::string> rows;
    size_t a = 0;
    for (size_t b; (b = text.find('\n', a)) != std::string::npos; a = b + 1) rows.push_back(text.substr(a, b - a));
    return rows;
  };
  ftgdb::TakenMap taken;
  for (auto [id, text, geom] : {std::make_tuple("XBIG", &bigText, &bigGeom), std::make_tuple("PBIG", &smallText, &smallGeom)}) {
    ftg::SuppressScope scope;
    scope.bars = ftg::scopeRef(geom->bars);
    scope.ftgRuns = ftg::scopeRef(geom->ftgRuns);
    taken[id] = ftgdb::takenByPass(rowsOf(*text), scope);
  }
  ftgdb::recordPass(plugin, global, {"PBIG", "XBIG"}, "bench", "launcher", true);
  orvl::writeTaken(plugin, "bench", taken);
  orvl::Geometry geometry;
  geometry.airports["XBIG"].base = bigGeom;
  geometry.airports["PBIG"].base = smallGeom;

  const double fileMb = static_cast<double>(std::filesystem::file_size(global + ".orvane-orig")) / (1 << 20);
  std::printf("backup of the global airports file: %.0f MB (warm page cache)\n", fileMb);

  orvl::TakenRecord rec;
  std::string err;
  const double tRecord = best3([&] { orvl::readTakenRecord(plugin, rec, err); });
  std::printf("read the record (%zu airports, %zu + %zu runs):             %8.1f ms\n", rec.airports.size(),
              taken["XBIG"].size(), taken["PBIG"].size(), tRecord * 1e3);

  for (const char* id : {"PBIG", "XBIG"}) {
    orvl::AirportMap m;
    bool ok = true;
    const double t = best3([&] { ok = orvl::loadAirportMap(rec, id, &geometry, plugin, m, err) && ok; });
    if (!ok) {
      std::fprintf(stderr, "bench-taken_view: %s\n", err.c_str());
      std::filesystem::remove_all(base);
      return 1;
    }
    size_t pts = 0, lines = 0;
    for (const auto* l : {&m.features, &m.runs, &m.boxes, &m.leadOns})
      for (const orvl::MapLine& x : *l) pts += x.pts.size(), ++lines;
    std::printf("read %s from the end of the backup and build its lists:  %8.1f ms  (%zu nodes, %zu lines, %zu points)\n",
                id, t * 1e3, m.nodes, lines, pts);
  }

  // The lists alone, without the read, for the 20,000-node block.
  const std::vector<std::string> bigRows = rowsOf(bigText);
  orvl::AirportMap big;
  const double tBuild = best3([&] { big = orvl::buildAirportMap("XBIG", bigRows, taken["XBIG"], &bigGeom); });
  std::printf("build the lists of XBIG from its rows:                         %8.1f ms\n", tBuild * 1e3);

  // One frame of the map pane, headless: ImGui's draw list as the window builds it.
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no settings file
  io.DisplaySize = ImVec2(900, 700);
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  const ScreenRect clip{292, 186, 848, 622};
  std::vector<ScreenXY> scratch;
  for (const double zoom : {1.0, 8.0}) {
    MapTransform t = fitTransform(big.lo, big.hi, clip, 24);
    t = zoomAbout(t, ScreenXY{570, 404}, zoom);
    int vertices = 0;
    const double tFrame = best3([&] {
      io.DeltaTime = 1.0f / 60;
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(io.DisplaySize);
      ImGui::Begin("map");
      ImDrawList* dl = ImGui::GetWindowDrawList();
      dl->PushClipRect(ImVec2(clip.x0, clip.y0), ImVec2(clip.x1, clip.y1), true);
      drawAirportMap(dl, big, t, clip, scratch);
      dl->PopClipRect();
      ImGui::End();
      ImGui::Render();
      vertices = ImGui::GetDrawData()->TotalVtxCount;
    });
    std::printf("one frame of XBIG's map, %s:                      %8.2f ms  (%d vertices; 60 fps leaves 16.7 ms)\n",
                zoom == 1.0 ? "fitted   " : "zoomed x8", tFrame * 1e3, vertices);
  }
  ImGui::DestroyContext();

  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak resident memory: %ld MB\n", ru.ru_maxrss / 1024);
  std::filesystem::remove_all(base);
  return 0;
}
