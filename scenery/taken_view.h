// What the taken-lights view shows, as plain records: the airports of the
// taken-runs record ("orv_taken.json") with the file each was cut in (from the
// manifest), and, for one airport, its drawable lists in the local metric
// (metres east and north of the airport's centre): the linear features of its
// block as they were before the pass, the taken runs, and its bar boxes and
// lead-on lines. The window only draws these lists.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "aptdat/pt.h"
#include "aptdat/taken.h"
#include "maps/geometry.h"
#include "aptdat/airport_scope.h"
#include "scenery/rewrite.h"
#include "scenery/suppress_file.h"

namespace orvl {

// One airport of the record.
struct TakenAirport {
  std::string icao;
  int32_t runs = 0;   // taken runs recorded for it
  std::string file;   // the apt.dat it was cut in (first manifest row); "" when none
};

struct TakenRecord {
  std::string rev;
  std::vector<TakenAirport> airports;  // sorted by identifier (byte order)
  ftgdb::TakenMap runs;                // identifier -> runs in record order
};

// Reads pluginDir + "/orv_taken.json" and the manifest. False with `err` set
// (and `out` empty) when the record is missing, is not JSON, or is not an
// object whose "airports" is an object. A run whose "p" is not a list of at
// least two [lat, lon] number pairs, or whose "c" is not an integer, is left
// out; an airport whose value is not a list has no runs.
bool readTakenRecord(const std::string& pluginDir, TakenRecord& out, std::string& err);

// The airports whose identifier contains `filter` (ASCII letters compared
// without case); all of them for an empty filter. Order is kept.
std::vector<TakenAirport> filterAirports(const std::vector<TakenAirport>& all, const std::string& filter);

// A point in metres: x east, y north of the map's origin.
struct MapXY {
  double x = 0;
  double y = 0;
};

enum class MapInk {
  Feature,     // a linear feature without lights
  LitFeature,  // a lit stretch of a linear feature
  StopRun,     // a taken run under a stop bar or a lead-on line
  GoRun,       // a taken run under an FTG network only
  BarBox,      // the box around a stop bar in which lights are taken (closed)
  LeadOn,      // a lead-on line
};

struct MapLine {
  MapInk ink = MapInk::Feature;
  std::vector<MapXY> pts;  // at least two
  bool closed = false;     // the last point joins the first
  MapXY lo, hi;            // bounding box of pts
};

struct AirportMap {
  std::string icao;
  std::string file;
  ftg::Pt origin;                // lat/lon of (0, 0)
  std::vector<MapLine> features;  // Feature and LitFeature, in block order
  std::vector<MapLine> runs;      // StopRun and GoRun, in record order
  std::vector<MapLine> boxes;     // BarBox
  std::vector<MapLine> leadOns;   // LeadOn
  MapXY lo, hi;                   // extent of every list; (0,0)-(0,0) when all are empty
  size_t nodes = 0;               // node rows of the block's linear features
  bool geometryShown = false;     // bar boxes and lead-on lines came from a loaded geometry
};

// The local-metric position of p relative to `origin` (cosOrigin = ftg::metricCos(origin.lat)).
MapXY toMapXY(const ftg::Pt& origin, double cosOrigin, const ftg::Pt& p);

// The block's "120" features, flattened (bezier segments in 8 steps) and cut
// into Feature and LitFeature stretches: the lighting code carries forward
// from node to node as the pass reads it, a stretch is lit while the code is
// in 100..199, a chain ends at an end node (113..116) and a 113/114 node
// closes it back to the chain's first node. A feature with a node row of
// fewer than three tokens is left out. `nodes` gets the node rows counted.
std::vector<MapLine> featureLines(const std::vector<std::string>& rows, const ftg::Pt& origin,
                                  size_t* nodes = nullptr);

// The box of every stop-bar segment (reachM beyond both ends, halfWidthM to
// either side), as the pass tests it, in the frame at `origin`.
std::vector<MapLine> barBoxes(const std::vector<ftg::Polyline>& bars, const ftg::Pt& origin, double reachM,
                              double halfWidthM);

// Every drawable list of one airport. The origin is the centre of the
// latitude/longitude box of the block's nodes and the runs. `geom` may be
// null (no geometry loaded, or none for this airport).
AirportMap buildAirportMap(const std::string& icao, const std::vector<std::string>& blockRows,
                           const std::vector<ftgdb::TakenRun>& runs, const ftgdb::AirportScope* geom);

// The geometry the pass applied to `icao` in `file`: the variant of the
// pack's picked publisher when there is one, else the base map; null when
// the geometry does not hold the airport.
const ftgdb::AirportScope* geometryFor(const Geometry& geometry, const std::string& icao,
                                       const std::string& file, const std::string& pluginDir);

// Reads the airport's block from its backup (file + ".orvane-orig") and builds
// its map. False with `err` set, and `out` without any line, when the airport
// is not in the record, has no file, or the backup cannot be read or lacks it.
bool loadAirportMap(const TakenRecord& record, const std::string& icao, const Geometry* geometry,
                    const std::string& pluginDir, AirportMap& out, std::string& err);

}  // namespace orvl
