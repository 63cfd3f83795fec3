/*
 * Draws watermarks into synthetic frames, each a luma plane followed by interleaved chroma at half
 * resolution, and compares the bytes with a second, plainly written blend. A rasterizer with box
 * glyphs makes text sizes predictable and records the heights it is given, so the tests can follow
 * size selection and mask reuse from outside. The longer form of the call takes the mask, the
 * rasterizer and a clock, which keeps the text fixed. The per-thread form holds its own state, so
 * its tests run on fresh threads and read the results after the join.
 */
#include "record/Watermark.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <format>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDirectory.h"

namespace lumenfold {
namespace {

using std::chrono::system_clock;

// Box glyphs with simple metrics: every character advances n / 2 pixels, the cell is
// n + n / 4 high, a glyph other than a space is a solid box inside its advance.
class BoxRasterizer final : public TextRasterizer {
  public:
    struct Counters {
        std::atomic<int> made{0};
        std::atomic<int> draws{0};
    };
    explicit BoxRasterizer(std::shared_ptr<Counters> counters = std::make_shared<Counters>())
        : counters_(std::move(counters)) {}

    // Width depends on n / 2 rounded down, so neighbouring heights can share a width. The 34
    // characters of "SF1234567890 | 2024-01-02 03:04:05" give 272 x 20 at height 16 and 170 x 13
    // at height 11.
    TextExtent measure(std::string_view text, int pixelHeight) override {
        measured.push_back(pixelHeight);
        return {static_cast<int>(text.size()) * (pixelHeight / 2), pixelHeight + pixelHeight / 4};
    }
    // Clips only at the right and bottom, so x and y must not be negative. At height 16 a glyph
    // fills rows y + 4 to y + 15 and columns pen + 1 to pen + 6, which leaves two empty columns
    // between neighbouring boxes.
    void draw(std::string_view text, int pixelHeight, int x, int y, std::uint8_t* coverage,
              int width, int height) override {
        ++counters_->draws;
        drawnAt = pixelHeight;
        const int advance = pixelHeight / 2;
        int pen = x;
        for (const char c : text) {
            if (c != ' ') {
                for (int r = y + pixelHeight / 4; r < std::min(height, y + pixelHeight); ++r) {
                    for (int col = pen + 1; col < std::min(width, pen + advance - 1); ++col) {
                        coverage[static_cast<std::size_t>(r) * width + col] = 255;
                    }
                }
            }
            pen += advance;
        }
    }
    int draws() const { return counters_->draws; }

    // Heights in the order they were tried: the front is the start size, and an empty list shows
    // that no text was measured.
    std::vector<int> measured;
    int drawnAt = 0;

  private:
    std::shared_ptr<Counters> counters_;
};

system_clock::time_point testTime(int millisecond = 0) {
    return test::localTime(2024, 1, 2, 3, 4, 5, millisecond);
}

// A frame whose luma and chroma vary everywhere, so that a misplaced write shows.
std::vector<std::uint8_t> patternFrame(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 3 / 2);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // The row term matters when the width is a multiple of 256: at 1280, i * 37 alone would
        // repeat in every row, and a write one row off would go unseen. With it, a column changes
        // by 11 from row to row.
        frame[i] = static_cast<std::uint8_t>((i * 37 + i / width * 11) % 256);
    }
    return frame;
}

// The blend written out from its rules, with nothing precomputed.
std::vector<std::uint8_t> expectedBlend(std::vector<std::uint8_t> frame, std::uint32_t width,
                                        std::uint32_t height, const WatermarkMask& mask, bool red) {
    const int mw = mask.maskWidth;
    const int mh = mask.maskHeight;
    // Clearing the lowest bit puts the mask on a column where a chroma pair starts. A mask 276
    // wide in a 640 frame starts at 640 - 276 - 8 = 356.
    const int x0 = (static_cast<int>(width) - mw - 8) & ~1;
    const int y0 = 8;
    const int textY = red ? 82 : 235;
    const int textU = red ? 90 : 128;
    const int textV = red ? 240 : 128;
    // Positions outside the mask count as uncovered. The halo needs this at the borders, and so
    // does the chroma loop when the height is odd: with 49 rows, its last step pairs row 48 with a
    // row 49 that does not exist.
    const auto cov = [&](int i, int j) {
        return (i >= 0 && i < mh && j >= 0 && j < mw) ? int{mask.coverage[i * mw + j]} : 0;
    };
    for (int i = 0; i < mh; ++i) {
        for (int j = 0; j < mw; ++j) {
            // The strongest coverage among the pixel and its eight neighbours, which spreads the
            // halo one pixel beyond the glyph.
            int h = 0;
            for (int di = -1; di <= 1; ++di) {
                for (int dj = -1; dj <= 1; ++dj) {
                    h = std::max(h, cov(i + di, j + dj));
                }
            }
            const int a = cov(i, j);
            const int s = 3 * h / 4;
            std::uint8_t& y = frame[static_cast<std::size_t>(y0 + i) * width + x0 + j];
            // Darkening comes before the text, so at full coverage (a = 255) the background drops
            // out and only the text colour remains. Adding 127 before dividing by 255 rounds to
            // the nearest value.
            const int darkened = (s * 16 + (255 - s) * y + 127) / 255;
            y = static_cast<std::uint8_t>(((255 - a) * darkened + a * textY + 127) / 255);
        }
    }
    for (int i = 0; i < mh; i += 2) {
        for (int j = 0; j < mw; j += 2) {
            // One chroma pair serves a 2x2 block, so it takes the mean coverage, rounded down: one
            // covered pixel in four gives 255 / 4 = 63. The halo leaves chroma alone. A pair spans
            // two columns in two bytes, so its byte offset in the row equals the even luma column.
            const int e = (cov(i, j) + cov(i, j + 1) + cov(i + 1, j) + cov(i + 1, j + 1)) / 4;
            const std::size_t at = static_cast<std::size_t>(width) * height +
                                   static_cast<std::size_t>((y0 + i) / 2) * width + x0 + j;
            frame[at] = static_cast<std::uint8_t>(((255 - e) * frame[at] + e * textU + 127) / 255);
            frame[at + 1] =
                static_cast<std::uint8_t>(((255 - e) * frame[at + 1] + e * textV + 127) / 255);
        }
    }
    return frame;
}

TEST(Watermark, TextHasTheNumberAndTheLocalTime) {
    // The 678 milliseconds are dropped, not rounded, and the date and time fields are padded with
    // zeros.
    EXPECT_EQ(watermarkText("SF1234567890", LocalTime{2024, 1, 2, 3, 4, 5, 678}),
              "SF1234567890 | 2024-01-02 03:04:05");
    EXPECT_EQ(watermarkText("顺丰123", LocalTime{2025, 12, 31, 23, 59, 59, 0}),
              "顺丰123 | 2025-12-31 23:59:59");
}

TEST(Watermark, SizeFitAndBlendPerFrameSize) {
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        std::string number;
        int pixels;
        int maskWidth;
        int maskHeight;
    };
    const std::string longNumber(60, '9');
    // Mask sizes are the measured text plus 2 pixels on each side: at height 16, 34 * 8 + 4 = 276
    // and 20 + 4 = 24. In the 160 pixel frame heights 11 and 10 both need 174, so 9 is the first
    // that fits. The long number makes 82 characters, 246 pixels even at height 6, so its mask is
    // cut to 200 - 2 * 8 = 184.
    const Case cases[] = {
        {640, 480, "SF1234567890", 16, 276, 24},    // 480 / 30
        {1920, 1080, "SF1234567890", 36, 616, 49},  // 1080 / 30
        {320, 240, "SF1234567890", 12, 208, 19},    // the minimum start size
        {200, 120, "SF1234567890", 11, 174, 17},    // one step smaller to fit 176 pixels
        {160, 80, "SF1234567890", 9, 140, 15},      // the smallest frame that gets one
        {200, 100, longNumber, 6, 184, 11},         // 6 pixels, still too wide: cut
        {1280, 1080, "SF1", 36, 454, 49},
    };
    for (const Case& c : cases) {
        for (const bool red : {false, true}) {
            SCOPED_TRACE(std::format("{}x{} {} red={}", c.width, c.height, c.number, red));
            BoxRasterizer rasterizer;
            WatermarkMask mask;
            std::vector<std::uint8_t> frame = patternFrame(c.width, c.height);
            const std::vector<std::uint8_t> before = frame;
            drawWatermark(frame.data(), c.width, c.height, c.number, red, mask, rasterizer,
                          [] { return testTime(); });
            EXPECT_EQ(rasterizer.drawnAt, c.pixels);
            EXPECT_EQ(rasterizer.measured.front(), std::max<int>(12, c.height / 30));
            EXPECT_EQ(mask.maskWidth, c.maskWidth);
            EXPECT_EQ(mask.maskHeight, c.maskHeight);
            // The stored text stays whole even where the drawn one is cut.
            EXPECT_EQ(mask.text, c.number + " | 2024-01-02 03:04:05");
            EXPECT_EQ(frame, expectedBlend(before, c.width, c.height, mask, red));
        }
    }
}

TEST(Watermark, FullyCoveredPixelsTakeTheTextColourAndSitTopRight) {
    for (const bool red : {false, true}) {
        const std::uint32_t width = 640;
        const std::uint32_t height = 480;
        BoxRasterizer rasterizer;
        WatermarkMask mask;
        // A flat frame lets the expected values be written as plain numbers, without relying on
        // expectedBlend.
        std::vector<std::uint8_t> frame(width * height * 3 / 2, 128);
        drawWatermark(frame.data(), width, height, "SF1234567890", red, mask, rasterizer,
                      [] { return testTime(); });
        // The mask's right edge is 8 or 9 pixels from the frame's, its top 8 from the top.
        const std::uint32_t x0 = (width - mask.maskWidth - 8) & ~1u;
        EXPECT_EQ(x0 % 2, 0u);
        EXPECT_GE(width - (x0 + mask.maskWidth), 8u);
        EXPECT_LE(width - (x0 + mask.maskWidth), 9u);
        // First glyph box: mask columns 3..8, rows 6..21 (n = 16); (6, 4) starts a full 2x2.
        const std::size_t luma = (8 + 6) * width + x0 + 4;
        // Luma row 14 belongs to chroma row 7. The column x0 + 4 is even, so this byte is U and
        // the next one is V.
        const std::size_t chroma = width * height + ((8 + 6) / 2) * width + x0 + 4;
        EXPECT_EQ(frame[luma], red ? 82 : 235);
        EXPECT_EQ(frame[chroma], red ? 90 : 128);
        EXPECT_EQ(frame[chroma + 1], red ? 240 : 128);
        // Just above the glyph only the halo acts: s = 3 * 255 / 4 = 191 toward 16.
        EXPECT_EQ(frame[(8 + 5) * width + x0 + 4], (191 * 16 + 64 * 128 + 127) / 255);
        // Nothing left of the mask or below it changed.
        EXPECT_EQ(frame[8 * width + x0 - 1], 128);
        EXPECT_EQ(frame[(8 + mask.maskHeight) * width + x0 + 4], 128);
    }
}

TEST(Watermark, NoneOnSmallFramesOrWithoutNumber) {
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        const char* number;
    };
    // 159 and 79 are each one below the smallest frame that gets a watermark, 160 x 80.
    const Case cases[] = {{159, 480, "SF1"}, {640, 79, "SF1"}, {640, 480, ""}, {100, 60, "SF1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::format("{}x{} '{}'", c.width, c.height, c.number));
        BoxRasterizer rasterizer;
        WatermarkMask mask;
        std::vector<std::uint8_t> frame = patternFrame(c.width, c.height);
        const std::vector<std::uint8_t> before = frame;
        drawWatermark(frame.data(), c.width, c.height, c.number, true, mask, rasterizer,
                      [] { return testTime(); });
        EXPECT_EQ(frame, before);
        EXPECT_TRUE(rasterizer.measured.empty());
        EXPECT_TRUE(mask.coverage.empty());
    }
    BoxRasterizer rasterizer;
    WatermarkMask mask;
    // A null frame is ignored without an exception, although the size and number would qualify.
    drawWatermark(nullptr, 640, 480, "SF1", true, mask, rasterizer, [] { return testTime(); });
    EXPECT_TRUE(rasterizer.measured.empty());
}

TEST(Watermark, MaskReusedWithinASecondAndRenderedAgainOnChange) {
    BoxRasterizer rasterizer;
    WatermarkMask mask;
    system_clock::time_point now = testTime(100);
    // Captures now by reference, so assigning to it moves the time that the next call sees.
    const WallClock clock = [&] { return now; };
    std::vector<std::uint8_t> small = patternFrame(640, 480);
    std::vector<std::uint8_t> large = patternFrame(1280, 720);

    drawWatermark(small.data(), 640, 480, "SF1", false, mask, rasterizer, clock);
    EXPECT_EQ(rasterizer.draws(), 1);
    now = testTime(999);  // same second: same text
    drawWatermark(small.data(), 640, 480, "SF1", false, mask, rasterizer, clock);
    EXPECT_EQ(rasterizer.draws(), 1);
    now = testTime(999) + std::chrono::milliseconds(1);  // next second
    drawWatermark(small.data(), 640, 480, "SF1", false, mask, rasterizer, clock);
    EXPECT_EQ(rasterizer.draws(), 2);
    EXPECT_EQ(mask.text, "SF1 | 2024-01-02 03:04:06");
    drawWatermark(large.data(), 1280, 720, "SF1", false, mask, rasterizer, clock);
    EXPECT_EQ(rasterizer.draws(), 3);  // same text, other frame size
    EXPECT_EQ(rasterizer.drawnAt, 24);
    drawWatermark(small.data(), 640, 480, "SF2", false, mask, rasterizer, clock);
    EXPECT_EQ(rasterizer.draws(), 4);
}

TEST(Watermark, FailuresOfTheTextEngineSurfaceAsRuntimeErrors) {
    struct FailingRasterizer final : TextRasterizer {
        TextExtent measure(std::string_view, int) override {
            throw std::runtime_error("watermark font failed");
        }
        void draw(std::string_view, int, int, int, std::uint8_t*, int, int) override {}
    };
    FailingRasterizer failing;
    WatermarkMask mask;
    std::vector<std::uint8_t> frame = patternFrame(640, 480);
    const std::vector<std::uint8_t> before = frame;
    try {
        drawWatermark(frame.data(), 640, 480, "SF1", false, mask, failing,
                      [] { return testTime(); });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "watermark font failed");
    }
    EXPECT_EQ(frame, before);

    // The per-thread form: a factory that gives nothing, or throws something odd.
    const auto errorOn = [](TextRasterizerFactory factory) {
        std::string what;
        // A fresh thread holds no rasterizer yet, so the factory has to be called. An exception of
        // another type would leave the thread function and end the process. The message is read
        // only after the join, so it needs no lock.
        std::thread([&] {
            std::vector<std::uint8_t> f = patternFrame(640, 480);
            try {
                drawWatermark(f.data(), 640, 480, "SF1", false, factory);
            } catch (const std::runtime_error& e) {
                what = e.what();
            }
        }).join();
        return what;
    };
    EXPECT_EQ(errorOn([] { return std::unique_ptr<TextRasterizer>(); }), "watermark DC failed");
    EXPECT_EQ(errorOn([]() -> std::unique_ptr<TextRasterizer> { throw 7; }), "watermark DC failed");
    // Calling an empty std::function throws std::bad_function_call, which has to surface with the
    // same message.
    EXPECT_EQ(errorOn(TextRasterizerFactory{}), "watermark DC failed");
}

TEST(Watermark, EachThreadKeepsItsOwnRasterizerAndMask) {
    auto counters = std::make_shared<BoxRasterizer::Counters>();
    const TextRasterizerFactory factory = [counters] {
        ++counters->made;
        return std::make_unique<BoxRasterizer>(counters);
    };
    // Both threads share this one overlay, so separate state must belong to the thread and not to
    // the overlay object.
    const auto overlay = makeWatermarkOverlay(factory);
    const auto threeFrames = [&] {
        std::vector<std::uint8_t> frame = patternFrame(640, 480);
        const std::vector<std::uint8_t> before = frame;
        for (int i = 0; i < 3; ++i) {
            overlay(frame.data(), 640, 480, "SF1", true);
        }
        EXPECT_NE(frame, before);
    };
    std::thread(threeFrames).join();
    EXPECT_EQ(counters->made, 1);
    // Three frames within microseconds span at most one change of the second.
    EXPECT_LE(counters->draws, 2);
    // The second thread cannot use what the first one made: the factory runs once more, and at
    // most two more draws are added.
    std::thread(threeFrames).join();
    EXPECT_EQ(counters->made, 2);
    EXPECT_LE(counters->draws, 4);
}

}  // namespace
}  // namespace lumenfold
