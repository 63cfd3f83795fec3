/*
 * Pins the pixel layout of a window as pure integer arithmetic: the width of the status line, the
 * rectangle of the preview panel, and the place of a scaled picture within such a panel. Each
 * table mixes ordinary window sizes with ones so small that a lower bound takes over.
 */
#include "front/WindowGeometry.h"

#include <vector>

#include <gtest/gtest.h>

namespace lumenfold::front {
namespace {

TEST(WindowGeometryTest, StatusLineWidth) {
    struct Case {
        std::int32_t clientWidth;
        std::int32_t width;
    };
    // The expected width is clientWidth - 938 but at least 100: 1038 gives exactly 100, 1039 gives
    // 101 and 1450 gives 512.
    for (const Case& c : std::vector<Case>{
             {1000, 100}, {1038, 100}, {1039, 101}, {1200, 262}, {1450, 512}, {0, 100}}) {
        EXPECT_EQ(statusLineWidth(c.clientWidth), c.width) << c.clientWidth;
    }
}

TEST(WindowGeometryTest, PreviewPanel) {
    struct Case {
        std::int32_t clientWidth;
        std::int32_t clientHeight;
        PixelRect panel;
    };
    // Margins take 28 from the width and 90 from the height, so 1450 x 880 leaves 1422 x 790. A
    // height of 60 would leave -30, which is held at 0.
    for (const Case& c : std::vector<Case>{
             {1450, 880, {14, 76, 1422, 790}},
             {1000, 600, {14, 76, 972, 510}},
             {20, 100, {14, 76, 1, 10}},   // right edge never left of x = 15
             {800, 60, {14, 76, 772, 0}},  // too short for any panel
         }) {
        EXPECT_EQ(previewPanel(c.clientWidth, c.clientHeight), c.panel)
            << c.clientWidth << "x" << c.clientHeight;
    }
}

TEST(WindowGeometryTest, PreviewPlacementKeepsAspectAndCentres) {
    struct Case {
        const char* name;
        std::int32_t panelWidth;
        std::int32_t panelHeight;
        std::int32_t sourceWidth;
        std::int32_t sourceHeight;
        PixelRect placed;
    };
    // The smaller of the two scale ratios applies, and sizes and offsets round down. For 1080 x
    // 1920 in 1000 x 600 the ratio is 600 / 1920 = 0.3125, the width 337.5 becomes 337, and x is
    // (1000 - 337) / 2 = 331.
    const std::vector<Case> cases = {
        {"1080p into 1000x600: full width, centred vertically",
         1000,
         600,
         1920,
         1080,
         {0, 19, 1000, 562}},
        {"1080p into the 1450x880 window's panel", 1422, 790, 1920, 1080, {9, 0, 1404, 790}},
        {"portrait source: full height, centred horizontally",
         1000,
         600,
         1080,
         1920,
         {331, 0, 337, 600}},
        {"label zoom of 1080p", 1000, 600, 1344, 756, {0, 19, 1000, 562}},
        {"small source is enlarged", 1000, 600, 320, 240, {100, 0, 800, 600}},
        {"a sliver keeps at least one pixel", 1000, 10, 10000, 1, {0, 4, 1000, 1}},
        {"empty panel", 0, 600, 1920, 1080, {0, 0, 0, 0}},
        {"empty source", 1000, 600, 0, 1080, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(previewPlacement(c.panelWidth, c.panelHeight, c.sourceWidth, c.sourceHeight),
                  c.placed);
    }
}

}  // namespace
}  // namespace lumenfold::front
