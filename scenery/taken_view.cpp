/*
 * Reads the record of lit runs a suppress pass took, held in orv_taken.json, and turns one
 * airport's share of it into flat map lines in metres around an origin. readTakenRecord parses the
 * runs per airport and pairs each airport with the file its manifest row names. loadAirportMap
 * then reads that airport's block from the file's .orvane-orig backup and picks its bar and
 * lead-on geometry through geometryFor. buildAirportMap draws the linear features, the taken runs,
 * the bar boxes and the lead-ons. Every line carries its own bounding box, which the map's overall
 * box is grown from.
 */
#include "scenery/taken_view.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "aptdat/codes.h"
#include "aptdat/rows.h"
#include "aptdat/split.h"
#include "maps/ftg_net.h"
#include "scenery/airport_block.h"
#include "scenery/files.h"
#include "scenery/pass.h"
#include "host/text.h"

namespace orvl {

using nlohmann::json;

namespace {

// A run of the record, or false when it is not of the expected shape.
bool readRun(const json& r, ftgdb::TakenRun& run) {
  // Needs "c" as an integer and "p" as an array of at least two points, each a pair of numbers. A
  // single malformed point rejects the whole run, and the caller drops a rejected run. "f" marks
  // the run ftgOnly only when it is the integer 1.
  if (!r.is_object()) return false;
  auto c = r.find("c");
  auto p = r.find("p");
  if (c == r.end() || !c->is_number_integer() || p == r.end() || !p->is_array() || p->size() < 2) return false;
  run.code = c->get<int32_t>();
  auto f = r.find("f");
  run.ftgOnly = f != r.end() && f->is_number_integer() && f->get<int64_t>() == 1;
  for (const json& q : *p) {
    if (!q.is_array() || q.size() != 2 || !q[0].is_number() || !q[1].is_number()) return false;
    run.points.push_back(ftg::Pt{q[0].get<double>(), q[1].get<double>()});
  }
  return true;
}

// The first point sets both corners; later points only widen them. Example: lo=hi=(0,0), then
// p=(3,-2) gives lo=(0,-2), hi=(3,0).
void grow(MapXY& lo, MapXY& hi, const MapXY& p, bool first) {
  if (first) {
    lo = hi = p;
    return;
  }
  lo.x = std::min(lo.x, p.x);
  lo.y = std::min(lo.y, p.y);
  hi.x = std::max(hi.x, p.x);
  hi.y = std::max(hi.y, p.y);
}

// With no points, lo and hi keep their defaults.
MapLine makeLine(MapInk ink, std::vector<MapXY> pts, bool closed = false) {
  MapLine l;
  l.ink = ink;
  l.pts = std::move(pts);
  l.closed = closed;
  for (size_t i = 0; i < l.pts.size(); ++i) grow(l.lo, l.hi, l.pts[i], i == 0);
  return l;
}

// Only codes 100 to 199 count as lit: 101 is lit, while 51 and the starting -1 are not.
bool isLit(int32_t code) { return code >= 100 && code <= 199; }

// One chain of nodes [b, e) of a feature, flattened into stretches of one
// litness; `code` carries the lighting code on from chain to chain.
void chainLines(const std::vector<ftg::Node>& nodes, size_t b, size_t e,
                int32_t& code, const ftg::Pt& origin, double cosO, std::vector<MapLine>& out) {
  // Each segment appends its curve points after the points already held. When the litness changes,
  // the stretch so far is emitted and the next one starts from its last point, so adjacent
  // stretches share their joint.
  std::vector<MapXY> pts{toMapXY(origin, cosO, nodes[b].pos)};
  bool lit = false;
  bool started = false;
  std::vector<ftg::Pt> seg;
  auto segment = [&](const ftg::Node& a, const ftg::Node& z) {
    if (a.light >= 0) code = a.light;  // an end node never starts a segment but a loop's closing one
    // There is no split before the first segment; that segment only sets `lit`.
    if (started && isLit(code) != lit) {
      out.push_back(makeLine(lit ? MapInk::LitFeature : MapInk::Feature, pts));
      pts.assign(1, pts.back());
    }
    lit = isLit(code);
    started = true;
    seg.clear();
    ftg::bezSegment(a, z, seg, 8);
    for (const ftg::Pt& p : seg) pts.push_back(toMapXY(origin, cosO, p));
  };
  for (size_t i = b; i + 1 < e; ++i) segment(nodes[i], nodes[i + 1]);
  const ftg::Node& last = nodes[e - 1];
  // A closing node adds the segment back to the chain's first node, only when the chain has at
  // least two nodes.
  if (last.closesLoop && e - b >= 2) segment(last, nodes[b]);
  // A chain that produced no segment emits nothing.
  if (started) out.push_back(makeLine(lit ? MapInk::LitFeature : MapInk::Feature, pts));
}

// Turns one feature's node rows into map lines. With fewer than two nodes, or any row under three
// tokens, the whole feature is dropped.
void featureClose(const std::vector<std::vector<std::string>>& toks, const ftg::Pt& origin, double cosO,
                  std::vector<MapLine>& out) {
  if (toks.size() < 2) return;
  std::vector<ftg::Node> nodes;
  for (const auto& t : toks) {
    if (t.size() < 3) return;
    nodes.push_back(ftg::parseNode(t));
  }
  int32_t code = -1;
  size_t b = 0;
  // Chains end at an end node or at the last node, spanning [b, i+1). `code` starts unlit and
  // carries on across chains.
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].isEnd || i + 1 == nodes.size()) {
      // Only chains of two or more nodes are drawn.
      if (i > b) chainLines(nodes, b, i + 1, code, origin, cosO, out);
      b = i + 1;
    }
  }
}

}  // namespace

// East becomes x and north becomes y, in metres from the origin.
MapXY toMapXY(const ftg::Pt& origin, double cosOrigin, const ftg::Pt& p) {
  const ftg::OffsetM o = ftg::offsetM(origin, cosOrigin, p);
  return MapXY{o.east, o.north};
}

bool readTakenRecord(const std::string& pluginDir, TakenRecord& out, std::string& err) {
  out = TakenRecord();
  const std::string path = pluginDir + "/orv_taken.json";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err = "no record of taken lights (" + path + ")";
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    err = "could not read " + path;
    return false;
  }
  // With exceptions off, a parse error comes back as a discarded value instead of throwing.
  const json doc = json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("airports") || !doc["airports"].is_object()) {
    err = "the record of taken lights is not readable (" + path + ")";
    return false;
  }
  if (doc.contains("rev") && doc["rev"].is_string()) out.rev = doc["rev"].get<std::string>();
  // operator[] creates the entry before the array check, so an airport whose value is not an array
  // still appears, with zero runs.
  for (auto it = doc["airports"].begin(); it != doc["airports"].end(); ++it) {
    std::vector<ftgdb::TakenRun>& runs = out.runs[it.key()];
    if (!it.value().is_array()) continue;
    for (const json& r : it.value()) {
      ftgdb::TakenRun run;
      if (readRun(r, run)) runs.push_back(std::move(run));
    }
  }
  const json manifest = ftg::loadManifest(pluginDir);
  for (const auto& a : out.runs) {
    TakenAirport t;
    t.icao = a.first;
    t.runs = static_cast<int32_t>(a.second.size());
    // The first manifest row with a matching icao names the file; with no match, the file stays
    // empty.
    for (const json& row : manifest) {
      if (ftg::rowText(row, "icao") == a.first) {
        t.file = ftg::rowText(row, "file");
        break;
      }
    }
    out.airports.push_back(std::move(t));
  }
  return true;  // std::map keeps the identifiers in byte order
}

// A case-insensitive substring match on the identifier only. An empty filter matches every
// airport, because find("") returns 0.
std::vector<TakenAirport> filterAirports(const std::vector<TakenAirport>& all, const std::string& filter) {
  const std::string f = lowerAscii(filter);
  std::vector<TakenAirport> out;
  for (const TakenAirport& a : all) {
    if (lowerAscii(a.icao).find(f) != std::string::npos) out.push_back(a);
  }
  return out;
}

// A linear-feature row opens a feature and closes any open one. Node rows after it are collected,
// and any other row closes it. `count` counts every collected node row, including those of
// features that featureClose drops.
std::vector<MapLine> featureLines(const std::vector<std::string>& rows, const ftg::Pt& origin, size_t* nodes) {
  const double cosO = ftg::metricCos(origin.lat);
  std::vector<MapLine> out;
  std::vector<std::vector<std::string>> open;
  bool isOpen = false;
  size_t count = 0;
  for (const std::string& row : rows) {
    const int32_t code = ftg::rowCode(row);
    if (code == ftg::rowcode::kLinearFeature) {
      if (isOpen) featureClose(open, origin, cosO, out);
      open.clear();
      isOpen = true;
    } else if (isOpen && ftg::isNode(code)) {
      open.push_back(ftg::tok(row));
      ++count;
    } else if (isOpen) {
      featureClose(open, origin, cosO, out);
      open.clear();
      isOpen = false;
    }
  }
  if (isOpen) featureClose(open, origin, cosO, out);
  if (nodes) *nodes = count;
  return out;
}

// Each bar segment becomes a closed rectangle stretched reachM past both ends and halfWidthM to
// each side. Example: a=(0,0), b=(10,0), reach 5, half-width 2 gives corners (-5,2), (15,2),
// (15,-2), (-5,-2). Segments shorter than 1e-6 m are skipped.
std::vector<MapLine> barBoxes(const std::vector<ftg::Polyline>& bars, const ftg::Pt& origin, double reachM,
                              double halfWidthM) {
  const double cosO = ftg::metricCos(origin.lat);
  std::vector<MapLine> out;
  for (const ftg::Polyline& bar : bars) {
    for (size_t i = 0; i + 1 < bar.size(); ++i) {
      const MapXY a = toMapXY(origin, cosO, bar[i]), b = toMapXY(origin, cosO, bar[i + 1]);
      const double L = std::hypot(b.x - a.x, b.y - a.y);
      if (L < 1e-6) continue;
      const double ux = (b.x - a.x) / L, uy = (b.y - a.y) / L;  // along the bar
      const double nx = -uy, ny = ux;                            // across it
      const MapXY s{a.x - reachM * ux, a.y - reachM * uy}, e{b.x + reachM * ux, b.y + reachM * uy};
      out.push_back(makeLine(MapInk::BarBox,
                             {{s.x + halfWidthM * nx, s.y + halfWidthM * ny},
                              {e.x + halfWidthM * nx, e.y + halfWidthM * ny},
                              {e.x - halfWidthM * nx, e.y - halfWidthM * ny},
                              {s.x - halfWidthM * nx, s.y - halfWidthM * ny}},
                             true));
    }
  }
  return out;
}

AirportMap buildAirportMap(const std::string& icao, const std::vector<std::string>& blockRows,
                           const std::vector<ftgdb::TakenRun>& runs, const ftgdb::AirportScope* geom) {
  AirportMap m;
  m.icao = icao;
  // The origin: centre of the lat/lon box of the block's nodes and the runs.
  bool any = false;
  ftg::Pt lo, hi;
  auto take = [&](const ftg::Pt& p) {
    if (!any) {
      lo = hi = p;
      any = true;
      return;
    }
    lo.lat = std::min(lo.lat, p.lat);
    lo.lon = std::min(lo.lon, p.lon);
    hi.lat = std::max(hi.lat, p.lat);
    hi.lon = std::max(hi.lon, p.lon);
  };
  for (const std::string& row : blockRows) {
    if (!ftg::isNode(ftg::rowCode(row))) continue;
    const std::vector<std::string> t = ftg::tok(row);
    if (t.size() >= 3) take(ftg::parseNode(t).pos);
  }
  for (const ftgdb::TakenRun& r : runs)
    for (const ftg::Pt& p : r.points) take(p);
  // With neither nodes nor run points, the origin stays at its default.
  if (any) m.origin = ftg::Pt{(lo.lat + hi.lat) / 2, (lo.lon + hi.lon) / 2};
  const double cosO = ftg::metricCos(m.origin.lat);

  m.features = featureLines(blockRows, m.origin, &m.nodes);
  for (const ftgdb::TakenRun& r : runs) {
    std::vector<MapXY> pts;
    for (const ftg::Pt& p : r.points) pts.push_back(toMapXY(m.origin, cosO, p));
    if (pts.size() >= 2) m.runs.push_back(makeLine(r.ftgOnly ? MapInk::GoRun : MapInk::StopRun, std::move(pts)));
  }
  if (geom) {
    // A default-constructed scope supplies the same reach and half-width the pass uses.
    const ftg::SuppressScope tol;  // the pass's tolerances
    m.boxes = barBoxes(geom->bars, m.origin, tol.barReachM, tol.barHalfWidthM);
    for (const ftg::Polyline& l : geom->leadOns) {
      std::vector<MapXY> pts;
      for (const ftg::Pt& p : l) pts.push_back(toMapXY(m.origin, cosO, p));
      if (pts.size() >= 2) m.leadOns.push_back(makeLine(MapInk::LeadOn, std::move(pts)));
    }
    m.geometryShown = true;
  }
  // The map's box unions each line's own box. With no lines at all, m.lo and m.hi keep their
  // defaults.
  bool first = true;
  for (const auto* list : {&m.features, &m.runs, &m.boxes, &m.leadOns})
    for (const MapLine& l : *list) {
      grow(m.lo, m.hi, l.lo, first);
      grow(m.lo, m.hi, l.hi, false);
      first = false;
    }
  return m;
}

// Prefers the variant stored under the publisher of the file's pack. It falls back to the base
// geometry when there is no pack folder, the pack has no publisher, or no variant exists for it.
// The pointer refers into `geometry`, which must outlive its use.
const ftgdb::AirportScope* geometryFor(const Geometry& geometry, const std::string& icao, const std::string& file,
                                       const std::string& pluginDir) {
  auto g = geometry.airports.find(icao);
  if (g == geometry.airports.end()) return nullptr;
  const std::string pack = packFolder(file);
  if (!pack.empty()) {
    const auto publishers = loadPublishers(pluginDir);
    auto p = publishers.find(packKey(pack));
    if (p != publishers.end()) {
      auto v = g->second.variants.find(p->second);
      if (v != g->second.variants.end()) return &v->second;
    }
  }
  return &g->second.base;
}

bool loadAirportMap(const TakenRecord& record, const std::string& icao, const Geometry* geometry,
                    const std::string& pluginDir, AirportMap& out, std::string& err) {
  out = AirportMap();
  out.icao = icao;
  auto runs = record.runs.find(icao);
  auto a = std::find_if(record.airports.begin(), record.airports.end(),
                        [&](const TakenAirport& t) { return t.icao == icao; });
  // The airport has to be in both the runs and the airport list.
  if (runs == record.runs.end() || a == record.airports.end()) {
    err = icao + " is not in the record of taken lights";
    return false;
  }
  if (a->file.empty()) {
    err = "no manifest row tells which file " + icao + " was cut in";
    return false;
  }
  std::vector<std::string> rows;
  // The block is read from the backup, the file as it stood before the cut, so the features drawn
  // are the original ones.
  if (!ftgdb::readAirportBlock(a->file + ".orvane-orig", icao, rows, err)) return false;
  const ftgdb::AirportScope* geom = geometry ? geometryFor(*geometry, icao, a->file, pluginDir) : nullptr;
  // This replaces `out` as a whole, so the file is set only afterwards.
  out = buildAirportMap(icao, rows, runs->second, geom);
  out.file = a->file;
  return true;
}

}  // namespace orvl
