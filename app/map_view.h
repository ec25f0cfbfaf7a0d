// The taken-lights map's screen transform: metres of an airport map (x east,
// y north) to pixels (x right, y down), fitted to a view, zoomed about a point
// and panned; and the screen points of one line, culled and thinned for drawing.
#pragma once
#include <vector>

#include "scenery/taken_view.h"

struct ScreenXY {
  float x = 0;
  float y = 0;
};

struct ScreenRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // left, top, right, bottom
};

// screen = (ox + x * scale, oy - y * scale)
struct MapTransform {
  double scale = 1;  // pixels per metre
  double ox = 0;
  double oy = 0;
};

// Zoom limits, pixels per metre.
constexpr double kMinScale = 1e-4;
constexpr double kMaxScale = 200.0;

ScreenXY toScreen(const MapTransform& t, const orvl::MapXY& p);
orvl::MapXY toMap(const MapTransform& t, ScreenXY s);

// The transform that shows the box lo-hi centred in `view`, as large as fits
// inside it less `margin` pixels on every side. A box under 20 m across is
// shown as 20 m.
MapTransform fitTransform(const orvl::MapXY& lo, const orvl::MapXY& hi, const ScreenRect& view, float margin);

// Scaled by `factor` (clamped to the zoom limits) about the screen point
// `at`: the map point under `at` stays under it.
MapTransform zoomAbout(const MapTransform& t, ScreenXY at, double factor);

MapTransform panBy(const MapTransform& t, float dx, float dy);

// The length of the scale bar: the largest 1, 2 or 5 times a power of ten
// metres that is at most maxPx long at this scale.
double scaleBarMetres(const MapTransform& t, float maxPx);

// The line's screen points into `out` (cleared): nothing when its bounding
// box lies outside `clip`; points closer than `minStepPx` to the last one kept
// are skipped (the last point always stays). A closed line repeats its first
// point at the end. True when there is something to draw.
bool screenLine(const orvl::MapLine& line, const MapTransform& t, const ScreenRect& clip, float minStepPx,
                std::vector<ScreenXY>& out);
