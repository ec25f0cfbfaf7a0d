/*
 * Converts between airport-map metres and screen pixels with one scale and two offsets, with y
 * flipped so that north is up. fitTransform makes the starting transform, zoomAbout and panBy
 * derive new ones from it, and screenLine and scaleBarMetres read it. Each function returns a new
 * value and keeps no state.
 */
#include "app/map_view.h"

#include <algorithm>
#include <cmath>

ScreenXY toScreen(const MapTransform& t, const orvl::MapXY& p) {
  return ScreenXY{static_cast<float>(t.ox + p.x * t.scale), static_cast<float>(t.oy - p.y * t.scale)};
}

orvl::MapXY toMap(const MapTransform& t, ScreenXY s) {
  return orvl::MapXY{(s.x - t.ox) / t.scale, (t.oy - s.y) / t.scale};
}

MapTransform fitTransform(const orvl::MapXY& lo, const orvl::MapXY& hi, const ScreenRect& view, float margin) {
  const double w = std::max(20.0, hi.x - lo.x), h = std::max(20.0, hi.y - lo.y);
  const double vw = std::max(1.0, static_cast<double>(view.x1 - view.x0) - 2.0 * margin);
  const double vh = std::max(1.0, static_cast<double>(view.y1 - view.y0) - 2.0 * margin);
  MapTransform t;
  // The tighter axis decides the scale. For example, a 2000 x 1000 m box in a view of 600 x 400
  // pixels after margins gives min(0.3, 0.4) = 0.3 px/m.
  t.scale = std::clamp(std::min(vw / w, vh / h), kMinScale, kMaxScale);
  const double cx = (lo.x + hi.x) / 2, cy = (lo.y + hi.y) / 2;
  t.ox = (view.x0 + view.x1) / 2.0 - cx * t.scale;
  t.oy = (view.y0 + view.y1) / 2.0 + cy * t.scale;
  return t;
}

MapTransform zoomAbout(const MapTransform& t, ScreenXY at, double factor) {
  const orvl::MapXY p = toMap(t, at);
  MapTransform z;
  z.scale = std::clamp(t.scale * factor, kMinScale, kMaxScale);
  z.ox = at.x - p.x * z.scale;
  z.oy = at.y + p.y * z.scale;
  return z;
}

MapTransform panBy(const MapTransform& t, float dx, float dy) {
  MapTransform p = t;
  p.ox += dx;
  p.oy += dy;
  return p;
}

double scaleBarMetres(const MapTransform& t, float maxPx) {
  const double maxM = maxPx / t.scale;
  double best = 0;
  // Tries 1, 2 and 5 times each power of ten from 1 mm up to 10,000 km. The candidates rise, so
  // the last one that fits is the largest. The tiny slack keeps an exact fit from being lost to
  // rounding.
  for (double p = 1e-3; p <= 1e7; p *= 10)
    for (double k : {1.0, 2.0, 5.0})
      if (k * p <= maxM * (1 + 1e-12)) best = k * p;
  return best;
}

bool screenLine(const orvl::MapLine& line, const MapTransform& t, const ScreenRect& clip, float minStepPx,
                std::vector<ScreenXY>& out) {
  out.clear();
  const ScreenXY a = toScreen(t, line.lo), b = toScreen(t, line.hi);  // b is up and right of a
  // Because y flips, lo lands lower-left on screen and hi upper-right, so b has the smaller screen
  // y. This test rejects a box that lies wholly left, right, below or above the clip.
  if (b.x < clip.x0 || a.x > clip.x1 || a.y < clip.y0 || b.y > clip.y1) return false;
  const float min2 = minStepPx * minStepPx;
  const size_t n = line.pts.size();
  for (size_t i = 0; i < n; ++i) {
    const ScreenXY s = toScreen(t, line.pts[i]);
    // The first point is always kept, and the last one (i + 1 == n) is never thinned, so the line
    // keeps both ends.
    if (!out.empty() && i + 1 < n) {
      const float dx = s.x - out.back().x, dy = s.y - out.back().y;
      if (dx * dx + dy * dy < min2) continue;
    }
    out.push_back(s);
  }
  if (line.closed && !out.empty()) out.push_back(out.front());
  return out.size() >= 2;
}
