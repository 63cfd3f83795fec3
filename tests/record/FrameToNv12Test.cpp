/*
 * Checks the path from a BGRA frame to the NV12 picture handed to the video encoder. The output
 * size is chosen first, then index maps name the source column and row for each output pixel,
 * optionally zoomed, mirrored or flipped, and the conversion reads through these maps. Sizes, maps
 * and colours are compared with values worked out by hand. A slow reference written straight from
 * the formulas then checks the conversion on random pictures.
 */
#include "record/FrameToNv12.h"

#include <array>
#include <format>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TestRandom.h"

namespace lumenfold {
namespace {

TEST(RecordingOutputSize, ScalesDownToFitAndKeepsSidesEven) {
    struct Case {
        std::uint32_t width, height;
        OutputSize expected;
        std::uint32_t bitRate;
    };
    // Both sides shrink by the same factor until the picture fits 1920 x 1080, then are rounded
    // down to even, since NV12 shares one chroma pair among 2 x 2 pixels. 4000 x 1000 shrinks by
    // 0.48 to 1920 x 480. Smaller pictures are not enlarged, apart from the minimum of 2.
    const Case cases[] = {
        {1920, 1080, {1920, 1080}, 8'000'000},  // 2,073,600 pixels
        {3840, 2160, {1920, 1080}, 8'000'000},
        {1280, 720, {1280, 720}, 4'000'000},
        {1080, 1920, {606, 1080}, 4'000'000},  // portrait: 0.5625 x 1080 = 607.5 -> 606
        {641, 481, {640, 480}, 4'000'000},     // odd sides lose a column and a row
        {640, 480, {640, 480}, 4'000'000},
        {1, 1, {2, 2}, 4'000'000},  // never below 2
        {3, 7, {2, 6}, 4'000'000},
        {2560, 1440, {1920, 1080}, 8'000'000},
        {1500, 1000, {1500, 1000}, 8'000'000},  // exactly 1,500,000 pixels is the upper class
        {1498, 1000, {1498, 1000}, 4'000'000},
        {4000, 1000, {1920, 480}, 4'000'000},  // the width decides
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const OutputSize size = recordingOutputSize(c.width, c.height);
        EXPECT_EQ(size, c.expected);
        // The rate depends on the output size, not the source: 1080 x 1920 comes out as 606 x 1080
        // = 654,480 pixels and gets the lower rate.
        EXPECT_EQ(recordingBitRate(size), c.bitRate);
        EXPECT_EQ(recordingBitRate(size, true), 2 * c.bitRate) << "高画质输出";
    }
}

TEST(IndexMaps, SpreadSourceOverOutputNearestBelow) {
    // Output index i reads source index i * source / output, rounded down. Column 1919 reads 1919
    // * 3840 / 1920 = 3838, so the last source column is skipped.
    const IndexMaps halved = scaleMaps(3840, 2160, {1920, 1080});
    ASSERT_EQ(halved.columns.size(), 1920u);
    ASSERT_EQ(halved.rows.size(), 1080u);
    EXPECT_EQ(halved.columns[1], 2u);
    EXPECT_EQ(halved.columns[1919], 3838u);
    EXPECT_EQ(halved.rows[1079], 2158u);

    const IndexMaps odd = scaleMaps(641, 481, {640, 480});
    EXPECT_EQ(odd.columns[0], 0u);
    EXPECT_EQ(odd.columns[320], 320u);  // 641 * 320 / 640 = 320.5
    // 641 * 639 / 640 is just under 640 and truncates to 639, so the extra source column 640 is
    // never read.
    EXPECT_EQ(odd.columns[639], 639u);
    EXPECT_EQ(odd.rows[479], 479u);
}

TEST(IndexMaps, ZoomStretchesTheRegionOrIsRefused) {
    RecordingOptions options;
    options.zoomOn = true;
    options.zoomX = 100;
    options.zoomY = 40;
    options.zoomWidth = 50;
    options.zoomHeight = 30;
    options.zoomMilliseconds = 3000;
    const auto zoom = zoomMaps(640, 480, {640, 480}, options);
    ASSERT_TRUE(zoom);
    // Columns are the region's left edge plus the scaled index: 100 + 50 * 320 / 640 = 125 in the
    // middle, and 100 + 49 = 149 at the end, the last column inside the region.
    EXPECT_EQ(zoom->columns.front(), 100u);
    EXPECT_EQ(zoom->columns[320], 125u);
    EXPECT_EQ(zoom->columns.back(), 149u);
    EXPECT_EQ(zoom->rows.front(), 40u);
    EXPECT_EQ(zoom->rows.back(), 69u);

    struct Case {
        const char* name;
        void (*change)(RecordingOptions&);
    };
    // Each case changes one field of the valid zoom above. The right edge fails at 600 + 50 = 650
    // > 640, the bottom by a single row at 451 + 30 = 481 > 480.
    const Case refused[] = {
        {"zoom off", [](RecordingOptions& o) { o.zoomOn = false; }},
        {"no duration", [](RecordingOptions& o) { o.zoomMilliseconds = 0; }},
        {"empty width", [](RecordingOptions& o) { o.zoomWidth = 0; }},
        {"empty height", [](RecordingOptions& o) { o.zoomHeight = 0; }},
        {"past the right", [](RecordingOptions& o) { o.zoomX = 600; }},
        {"past the bottom", [](RecordingOptions& o) { o.zoomY = 451; }},
        // Would pass the right-edge test and index before the picture.
        {"negative left", [](RecordingOptions& o) { o.zoomX = -20; }},
        {"negative top", [](RecordingOptions& o) { o.zoomY = -1; }},
        {"negative width", [](RecordingOptions& o) { o.zoomWidth = -50; }},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that changes do not add up.
        RecordingOptions changed = options;
        c.change(changed);
        EXPECT_FALSE(zoomMaps(640, 480, {640, 480}, changed));
    }
    RecordingOptions edge = options;
    edge.zoomX = 590;  // 590 + 50 = 640: touches the right edge, still inside
    edge.zoomY = 450;
    EXPECT_TRUE(zoomMaps(640, 480, {640, 480}, edge));
}

TEST(IndexMaps, MirrorReversesColumnsFlipReversesRows) {
    const IndexMaps plain = scaleMaps(8, 4, {4, 2});
    EXPECT_EQ(plain.columns, (std::vector<std::uint32_t>{0, 2, 4, 6}));
    // Mirroring and flipping only reorder the map entries; the picture itself is not touched, and
    // the other axis must stay as it was.
    const IndexMaps mirrored = mirroredAndFlipped(plain, true, false);
    EXPECT_EQ(mirrored.columns, (std::vector<std::uint32_t>{6, 4, 2, 0}));
    EXPECT_EQ(mirrored.rows, plain.rows);
    const IndexMaps flipped = mirroredAndFlipped(plain, false, true);
    EXPECT_EQ(flipped.rows, (std::vector<std::uint32_t>{2, 0}));
    EXPECT_EQ(flipped.columns, plain.columns);
}

struct Rgb {
    std::uint8_t r, g, b;
};

// The NV12 of a 2 x 2 picture of the four given pixels (row by row), without scaling.
std::array<std::uint8_t, 6> nv12Of(const std::array<Rgb, 4>& pixels, std::uint8_t alpha = 255) {
    std::vector<std::uint8_t> bgra;
    bgra.reserve(pixels.size() * 4);
    for (const Rgb& p : pixels) {
        bgra.push_back(p.b);
        bgra.push_back(p.g);
        bgra.push_back(p.r);
        bgra.push_back(alpha);
    }
    // Four luma bytes followed by one U and V pair for the whole 2 x 2 block.
    std::array<std::uint8_t, 6> out{};
    convertToNv12(bgra.data(), 8, scaleMaps(2, 2, {2, 2}), out.data());
    return out;
}

TEST(ConvertToNv12, IntegerBt601LimitedRangeExact) {
    struct Case {
        const char* name;
        Rgb colour;
        std::uint8_t y, u, v;
    };
    // Worked by hand from the formulas; >> of a negative value rounds toward minus infinity.
    const Case cases[] = {
        {"black", {0, 0, 0}, 16, 128, 128},      {"white", {255, 255, 255}, 235, 128, 128},
        {"red", {255, 0, 0}, 82, 90, 240},       {"green", {0, 255, 0}, 144, 54, 34},
        {"blue", {0, 0, 255}, 41, 240, 110},     {"grey", {128, 128, 128}, 126, 128, 128},
        {"yellow", {255, 255, 0}, 210, 16, 146},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = nv12Of({c.colour, c.colour, c.colour, c.colour});
        // For red, Y = ((66 * 255 + 128) >> 8) + 16 = 66 + 16 = 82. U = ((-38 * 255 + 128) >> 8) +
        // 128 = -38 + 128 = 90, where rounding toward zero would give 91.
        EXPECT_EQ(out, (std::array<std::uint8_t, 6>{c.y, c.y, c.y, c.y, c.u, c.v}));
        EXPECT_EQ(nv12Of({c.colour, c.colour, c.colour, c.colour}, 0), out) << "alpha is ignored";
    }
}

TEST(ConvertToNv12, ChromaFromTruncatedMeansOfTheFourPixels) {
    // Red 255, 255, 254, 254: the mean 254.5 truncates to 254, so V = 239 (240 if rounded).
    const auto out = nv12Of({Rgb{255, 0, 0}, Rgb{255, 0, 0}, Rgb{254, 0, 0}, Rgb{254, 0, 0}});
    EXPECT_EQ(out, (std::array<std::uint8_t, 6>{82, 82, 81, 81, 90, 239}));
}

TEST(ConvertToNv12, ReadsThroughTheMaps) {
    // 4 x 2 source with a distinct grey per column and a darker second row.
    const std::uint8_t greys[2][4] = {{0, 64, 128, 255}, {32, 96, 160, 224}};
    std::vector<std::uint8_t> bgra;
    for (const auto& row : greys) {
        for (const std::uint8_t g : row) {
            bgra.insert(bgra.end(), {g, g, g, 255});
        }
    }
    // For a grey the three luma weights add up: 66 + 129 + 25 = 220. Grey 224 gives (49408 >> 8) +
    // 16 = 209.
    const auto luma = [](int grey) {
        return static_cast<std::uint8_t>(((220 * grey + 128) >> 8) + 16);
    };
    // 8 luma bytes and 4 chroma bytes; only the luma corners are checked below.
    std::array<std::uint8_t, 12> out{};
    convertToNv12(bgra.data(), 16, mirroredAndFlipped(scaleMaps(4, 2, {4, 2}), true, true),
                  out.data());
    // Top-left output pixel = bottom-right source pixel.
    EXPECT_EQ(out[0], luma(224));
    // The end of the first output row comes from the start of the last source row; the second
    // output row runs back through the first source row, from 255 to 0.
    EXPECT_EQ(out[3], luma(32));
    EXPECT_EQ(out[4], luma(255));
    EXPECT_EQ(out[7], luma(0));
}

// The formulas, one output pixel at a time: the oracle for the conversion's fast paths.
std::vector<std::uint8_t> referenceNv12(const std::vector<std::uint8_t>& bgra, std::size_t stride,
                                        const IndexMaps& maps) {
    const std::size_t width = maps.columns.size();
    const std::size_t height = maps.rows.size();
    std::vector<std::uint8_t> out(width * height * 3 / 2);
    // Takes output coordinates and looks up the source pixel, so zoom, mirror and flip need no
    // code of their own here.
    const auto pixel = [&](std::size_t x, std::size_t y) {
        return &bgra[maps.rows[y] * stride + maps.columns[x] * 4];
    };
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* p = pixel(x, y);
            out[y * width + x] =
                static_cast<std::uint8_t>(((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16);
        }
    }
    // One chroma pair per 2 x 2 output pixels. Both sides must be even, or x + 1 and y + 1 would
    // run past the maps.
    for (std::size_t y = 0; y < height; y += 2) {
        for (std::size_t x = 0; x < width; x += 2) {
            int sum[3] = {};
            for (const auto& [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
                const std::uint8_t* p =
                    pixel(x + static_cast<std::size_t>(dx), y + static_cast<std::size_t>(dy));
                for (int c = 0; c < 3; ++c) {
                    sum[c] += p[c];
                }
            }
            // The mean is truncated per channel before weighting; weighting the sums first could
            // give a result that differs by one.
            const int b = sum[0] / 4;
            const int g = sum[1] / 4;
            const int r = sum[2] / 4;
            // Chroma follows the luma plane, with width bytes for every two picture rows. As x is
            // even, it is also the offset of the pair: x = 2 fills bytes 2 and 3 of the row.
            std::uint8_t* uv = &out[width * height + (y / 2) * width + x];
            uv[0] = static_cast<std::uint8_t>(((112 * b - 74 * g - 38 * r + 128) >> 8) + 128);
            uv[1] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
    return out;
}

TEST(ConvertToNv12, EveryPathMatchesTheFormulasOnRandomPictures) {
    // A fixed seed keeps the pictures the same on each run, so a failure can be repeated.
    test::TestRandom random(20241216);
    struct Case {
        std::uint32_t frameWidth, frameHeight;
        OutputSize output;
        bool mirror, flip;
        std::optional<RecordingOptions> zoom;
    };
    // The region is as large as the 38 x 20 output, so the columns are 13 to 50 without gaps, and
    // 5 + 20 = 25 rows fit in the 32 of the frame.
    RecordingOptions crop;  // a 1:1 region: consecutive columns that start inside the frame
    crop.zoomOn = true;
    crop.zoomX = 13;
    crop.zoomY = 5;
    crop.zoomWidth = 38;
    crop.zoomHeight = 20;
    crop.zoomMilliseconds = 3000;
    // The widths include ones that are no multiple of 16, such as 70 and 38, and one as small as
    // 6, so rows with leftover pixels are covered. Mirroring gives falling columns, and 130 to 64
    // gives uneven steps.
    const Case cases[] = {
        {64, 8, {64, 8}, false, false, {}},     {70, 6, {70, 6}, false, false, {}},
        {38, 4, {38, 4}, false, true, {}},      {40, 4, {40, 4}, true, false, {}},
        {130, 10, {64, 4}, false, false, {}},   {6, 2, {6, 2}, false, false, {}},
        {64, 32, {38, 20}, false, false, crop}, {64, 32, {38, 20}, true, true, crop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::format("{}x{} to {}x{}{}{}{}", c.frameWidth, c.frameHeight,
                                 c.output.width, c.output.height, c.mirror ? " mirror" : "",
                                 c.flip ? " flip" : "", c.zoom ? " zoom" : ""));
        // A 64-pixel row takes 264 bytes. The padding is filled with random bytes too, so reading
        // it as pixels would show up in the comparison.
        const std::size_t stride = c.frameWidth * 4 + 8;  // rows with padding after them
        std::vector<std::uint8_t> bgra(stride * c.frameHeight);
        for (std::uint8_t& byte : bgra) {
            byte = static_cast<std::uint8_t>(random.bits32());
        }
        // The zoom maps are used without a check, so a zoom in the table must lie inside its
        // frame.
        IndexMaps maps = c.zoom ? *zoomMaps(c.frameWidth, c.frameHeight, c.output, *c.zoom)
                                : scaleMaps(c.frameWidth, c.frameHeight, c.output);
        maps = mirroredAndFlipped(std::move(maps), c.mirror, c.flip);
        std::vector<std::uint8_t> out(c.output.width * c.output.height * 3 / 2);
        convertToNv12(bgra.data(), stride, maps, out.data());
        // The reference gets the same maps, so this compares the conversion alone; the maps have
        // their own tests above.
        EXPECT_EQ(out, referenceNv12(bgra, stride, maps));
    }
}

}  // namespace
}  // namespace lumenfold
