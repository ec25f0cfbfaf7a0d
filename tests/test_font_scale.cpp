// Font sizes for the window's framebuffer scale: text keeps its size in screen
// units while its glyphs are rasterised for every framebuffer pixel.
#include <gtest/gtest.h>

#include "app/font_scale.h"

TEST(FontScale, FontsAreRasterisedPerFramebufferPixelAndDrawnAtTheirScreenSize) {
  struct Case {
    int framebufferWidth, windowWidth;
    float scale, regularPx, titlePx, builtinPx;
  } cases[] = {
      {900, 900, 1.0f, 17.0f, 22.0f, 13.0f},    // ordinary screen
      {1350, 900, 1.5f, 25.5f, 33.0f, 19.5f},   // 150 % scaling
      {1800, 900, 2.0f, 34.0f, 44.0f, 26.0f},   // Retina
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    const float scale = framebufferScale(c.framebufferWidth, c.windowWidth, 1.0f);
    EXPECT_FLOAT_EQ(scale, c.scale);
    const FontSizes s = fontSizesFor(scale);
    EXPECT_FLOAT_EQ(s.regularPx, c.regularPx);
    EXPECT_FLOAT_EQ(s.titlePx, c.titlePx);
    EXPECT_FLOAT_EQ(s.builtinPx, c.builtinPx);
    // Drawn at 17 and 22 screen units whatever the scale.
    EXPECT_FLOAT_EQ(s.regularPx * s.globalScale, 17.0f);
    EXPECT_FLOAT_EQ(s.titlePx * s.globalScale, 22.0f);
  }
}

TEST(FontScale, MinimisedWindowKeepsTheScaleAndOddSizesAreClamped) {
  EXPECT_FLOAT_EQ(framebufferScale(0, 0, 2.0f), 2.0f);     // minimised: sizes read 0
  EXPECT_FLOAT_EQ(framebufferScale(1800, 0, 1.5f), 1.5f);
  EXPECT_FLOAT_EQ(framebufferScale(0, 900, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(framebufferScale(450, 900, 2.0f), 1.0f);    // never below one pixel per unit
  EXPECT_FLOAT_EQ(framebufferScale(9000, 900, 1.0f), 4.0f);   // a bounded atlas
  EXPECT_FLOAT_EQ(fontSizesFor(0.0f).regularPx, 17.0f);
}

TEST(FontScale, AtlasIsRebuiltOnlyWhenTheScaleChanges) {
  EXPECT_FALSE(fontsNeedRebuild(2.0f, 2.0f));
  EXPECT_FALSE(fontsNeedRebuild(1.5f, 1.5f + 1e-4f));
  EXPECT_TRUE(fontsNeedRebuild(1.0f, 2.0f));   // moved to a Retina screen
  EXPECT_TRUE(fontsNeedRebuild(2.0f, 1.0f));   // and back
  EXPECT_TRUE(fontsNeedRebuild(2.0f, 1.5f));
}
