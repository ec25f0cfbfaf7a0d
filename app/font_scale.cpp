/*
 * Turns the ratio of framebuffer width to window width into font sizes, and decides when the atlas
 * must be rebuilt. Scales are clamped to 1..4, so a ratio of 1.5 gives a 25.5 px regular font and
 * a global scale of about 0.67.
 */
#include "app/font_scale.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr float kRegular = 17.0f, kTitle = 22.0f, kBuiltin = 13.0f;
constexpr float kMinScale = 1.0f, kMaxScale = 4.0f;
}  // namespace

float framebufferScale(int framebufferWidth, int windowWidth, float current) {
  if (framebufferWidth <= 0 || windowWidth <= 0) return current;
  const float scale = static_cast<float>(framebufferWidth) / static_cast<float>(windowWidth);
  return std::clamp(scale, kMinScale, kMaxScale);
}

FontSizes fontSizesFor(float scale) {
  scale = std::clamp(scale, kMinScale, kMaxScale);
  return {kRegular * scale, kTitle * scale, kBuiltin * scale, 1.0f / scale};
}

bool fontsNeedRebuild(float atlasScale, float scale) { return std::fabs(atlasScale - scale) > 0.01f; }
