// Font sizes for a window whose framebuffer has more pixels than screen units
// (a Retina screen has two per unit): the fonts are rasterised at the
// framebuffer's resolution and drawn scaled back down, so text keeps its size
// in screen units and stays sharp.
#pragma once

struct FontSizes {
  float regularPx;    // the regular font's rasterised size (17 screen units)
  float titlePx;      // the title font's (22 screen units)
  float builtinPx;    // Dear ImGui's built-in font's (13 screen units), used without X-Plane's
  float globalScale;  // Dear ImGui's global font scale that draws them at their screen size
};

// Framebuffer pixels per screen unit, clamped to 1..4; `current` when either
// width is not positive (a minimised window reports zero).
float framebufferScale(int framebufferWidth, int windowWidth, float current);

FontSizes fontSizesFor(float scale);

// True when an atlas rasterised for `atlasScale` is no longer right for `scale`.
bool fontsNeedRebuild(float atlasScale, float scale);
