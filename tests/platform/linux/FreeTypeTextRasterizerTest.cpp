/*
 * Checks the FreeType text engine alone and as the font behind the recording watermark. The first
 * tests render into a padded coverage buffer and judge size and ink by ranges, because exact
 * pixels depend on the installed font. The watermark tests draw on flat grey frames: one wraps the
 * engine to learn which font size was chosen, another averages the changed samples under the
 * returned mask. The mask is the link between the two sides, as it holds the drawn text, its size
 * and its coverage and halo cells.
 */
#include "platform/linux/FreeTypeTextRasterizer.h"

#include <algorithm>
#include <cstdint>
#include <format>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record/Watermark.h"
#include "tests/support/TempDirectory.h"

namespace lumenfold {
namespace {

struct Coverage {
    int width = 0;
    int height = 0;
    // One byte per pixel, row after row; 0 means no ink.
    std::vector<std::uint8_t> cells;

    // Counts the inked cells in columns fromColumn up to, but not including, toColumn. The range
    // is not checked and must lie within 0 and width.
    int inked(int fromColumn, int toColumn) const {
        int count = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = fromColumn; x < toColumn; ++x) {
                count += cells[static_cast<std::size_t>(y) * width + x] != 0;
            }
        }
        return count;
    }
};

// Draws at (2, 2) in a buffer four pixels larger each way, which leaves a two-pixel margin all
// round. Callers that look for a glyph by its column must add those 2 pixels.
Coverage render(TextRasterizer& rasterizer, const std::string& text, int pixels) {
    const TextExtent extent = rasterizer.measure(text, pixels);
    Coverage out{extent.width + 4, extent.height + 4, {}};
    out.cells.assign(static_cast<std::size_t>(out.width) * out.height, 0);
    rasterizer.draw(text, pixels, 2, 2, out.cells.data(), out.width, out.height);
    return out;
}

// Records the font sizes asked for and lets the real engine do the work.
class SizeRecorder final : public TextRasterizer {
  public:
    // Keeps only a reference, so the wrapped engine must outlive the recorder.
    explicit SizeRecorder(TextRasterizer& inner) : inner_(inner) {}
    TextExtent measure(std::string_view text, int pixelHeight) override {
        return inner_.measure(text, pixelHeight);
    }
    void draw(std::string_view text, int pixelHeight, int x, int y, std::uint8_t* coverage,
              int width, int height) override {
        // Only draw records the size, so measuring at trial sizes leaves the value alone. It holds
        // the size of the latest draw, or 0 if there was none.
        drawnAt = pixelHeight;
        inner_.draw(text, pixelHeight, x, y, coverage, width, height);
    }
    int drawnAt = 0;

  private:
    TextRasterizer& inner_;
};

TEST(FreeTypeTextRasterizer, LatinTextHasSensibleMetricsAndInk) {
    const auto rasterizer = makeFreeTypeTextRasterizer();
    const std::string text = "SF1234567890 | 2024-01-02 03:04:05";
    const TextExtent small = rasterizer->measure(text, 16);
    const TextExtent large = rasterizer->measure(text, 36);
    // For these 34 characters, the average advance must lie between 4 and 16 pixels: a width above
    // 136 and below 544.
    EXPECT_GT(small.width, static_cast<int>(text.size()) * 4);
    EXPECT_LT(small.width, static_cast<int>(text.size()) * 16);
    EXPECT_GE(small.height, 16);
    EXPECT_LE(small.height, 28);
    // 36 / 16 is 2.25, so a font that scales evenly is more than twice as large even after
    // rounding.
    EXPECT_GT(large.width, small.width * 2);
    EXPECT_GT(large.height, small.height * 2);

    const Coverage drawn = render(*rasterizer, text, 16);
    const int inked = drawn.inked(0, drawn.width);
    // Ink must cover between 5 and 50 percent of the buffer, which rules out both a nearly blank
    // result and solid boxes.
    EXPECT_GT(inked, drawn.width * drawn.height / 20);
    EXPECT_LT(inked, drawn.width * drawn.height / 2);
    EXPECT_EQ(*std::max_element(drawn.cells.begin(), drawn.cells.end()), 255);
    // The two spaces around the bar leave empty columns somewhere in the middle.
    int emptyColumns = 0;
    // Starts and stops four columns in, so the empty margins from render are not counted as gaps.
    for (int x = 4; x < drawn.width - 4; ++x) {
        emptyColumns += drawn.inked(x, x + 1) == 0;
    }
    EXPECT_GT(emptyColumns, 2);
}

TEST(FreeTypeTextRasterizer, ChineseCharactersComeFromACjkFace) {
    const auto rasterizer = makeFreeTypeTextRasterizer();
    const Coverage zhong = render(*rasterizer, "中", 24);
    const Coverage guo = render(*rasterizer, "国", 24);
    EXPECT_GT(zhong.inked(0, zhong.width), 30);
    EXPECT_GT(guo.inked(0, guo.width), 30);
    // A face without them would draw the same missing-glyph box for both.
    EXPECT_NE(zhong.cells, guo.cells);
    // A Han character is about one em wide.
    EXPECT_GE(rasterizer->measure("中", 24).width, 20);

    // A whole number with Chinese characters: each glyph leaves ink in its own span.
    const std::string number = "顺丰SF12";
    const Coverage drawn = render(*rasterizer, number, 24);
    // The width of a prefix tells where the next glyph begins. The first character spans columns 2
    // to 2 + first, the second goes on to 2 + second, and the Latin part takes the rest.
    const int first = rasterizer->measure("顺", 24).width;
    const int second = rasterizer->measure("顺丰", 24).width;
    EXPECT_GT(drawn.inked(2, 2 + first), 30);
    EXPECT_GT(drawn.inked(2 + first, 2 + second), 30);
    EXPECT_GT(drawn.inked(2 + second, drawn.width), 30);
}

TEST(FreeTypeTextRasterizer, WatermarkAsksForTheInstalledCjkSansFirst) {
    // fonts-noto-cjk is installed with the build environment (and DejaVu beside it, which a
    // request for a Windows family would give instead).
    EXPECT_NE(watermarkFontFile().find("NotoSansCJK"), std::string::npos) << watermarkFontFile();
}

TEST(FreeTypeTextRasterizer, WatermarkSizesWithTheRealFont) {
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        int pixels;
    };
    const auto engine = makeFreeTypeTextRasterizer();
    // A fixed time keeps the line the same from call to call, which matters below, where the text
    // of one mask decides the width of another frame.
    const WallClock clock = [] { return test::localTime(2024, 1, 2, 3, 4, 5); };
    // The expected sizes fit height / 30 with a floor of 12: 480 / 30 = 16, 1080 / 30 = 36, and
    // 240 / 30 = 8 is raised to 12.
    for (const Case c : {Case{640, 480, 16}, Case{1920, 1080, 36}, Case{320, 240, 12}}) {
        SCOPED_TRACE(std::format("{}x{}", c.width, c.height));
        SizeRecorder recorder(*engine);
        WatermarkMask mask;
        // A 4:2:0 frame has a full luma plane and half as many chroma bytes, so 640x480 takes
        // 460,800 bytes. The value 128 is mid-grey without colour.
        std::vector<std::uint8_t> frame(c.width * c.height * 3 / 2, 128);
        drawWatermark(frame.data(), c.width, c.height, "SF1234567890", false, mask, recorder,
                      clock);
        EXPECT_EQ(recorder.drawnAt, c.pixels);
        EXPECT_EQ(mask.maskHeight, engine->measure(mask.text, c.pixels).height + 4);
    }
    // A frame too narrow for the line at the smallest size (12 px) shrinks the font until the
    // line fits.
    WatermarkMask wide;
    std::vector<std::uint8_t> small(320 * 240 * 3 / 2, 128);
    drawWatermark(small.data(), 320, 240, "SF1234567890", false, wide, *engine, clock);
    // The line needs 24 pixels beside its own width, and this frame is 2 or 3 short of that. A
    // text width of 235 gives 257, rounded down to the even 256, which leaves 232. The width is
    // even because a chroma pair covers two pixels.
    const auto narrow =
        static_cast<std::uint32_t>(engine->measure(wide.text, 12).width + 24 - 2) & ~1u;
    SizeRecorder recorder(*engine);
    WatermarkMask mask;
    std::vector<std::uint8_t> frame(narrow * 160 * 3 / 2, 128);
    drawWatermark(frame.data(), narrow, 160, "SF1234567890", false, mask, recorder, clock);
    EXPECT_LT(recorder.drawnAt, 12);
    EXPECT_GE(recorder.drawnAt, 6);
    EXPECT_LE(engine->measure(mask.text, recorder.drawnAt).width, static_cast<int>(narrow) - 24);
}

// Mean of the luma (or V) samples of the mask region whose cells pass the filter.
double meanOver(const std::vector<std::uint8_t>& frame, std::uint32_t width,
                const WatermarkMask& mask, bool chromaV,
                bool (*keep)(std::uint8_t coverage, std::uint8_t halo)) {
    // The mask sits 8 pixels from the right edge, moved left to an even column to line up with the
    // chroma pairs: 1280 - 301 - 8 = 971 becomes 970. The frame must be wider than the mask plus
    // 8, or the unsigned subtraction wraps.
    const std::uint32_t x0 = (width - mask.maskWidth - 8) & ~1u;
    // Undoes the 3/2 of the frame size: 1,382,400 * 2 / 3 / 1280 = 720.
    const std::uint32_t height = static_cast<std::uint32_t>(frame.size() * 2 / 3 / width);
    double sum = 0;
    int count = 0;
    for (int i = 0; i < mask.maskHeight; ++i) {
        for (int j = 0; j < mask.maskWidth; ++j) {
            const std::size_t cell = static_cast<std::size_t>(i) * mask.maskWidth + j;
            if (!keep(mask.coverage[cell], mask.halo[cell])) {
                continue;
            }
            // Chroma follows the luma plane with U and V interleaved, one pair for 2x2 pixels. For
            // i = 5 and j = 6 or 7, the row is 13 / 2 = 6 and the byte is x0 + 7, the V of that
            // pair. Luma is simply offset by the top margin of 8 and x0.
            const std::size_t at = chromaV
                                       ? width * height + (8 + i) / 2 * width + x0 + (j & ~1) + 1
                                       : static_cast<std::size_t>(8 + i) * width + x0 + j;
            sum += frame[at];
            ++count;
        }
    }
    // A filter that matches no cell fails the test here, so the 0 returned below cannot pass for a
    // dark average.
    EXPECT_GT(count, 0);
    return count > 0 ? sum / count : 0;
}

TEST(FreeTypeTextRasterizer, WatermarkTextStandsOutOfItsHaloOnAGreyFrame) {
    const auto engine = makeFreeTypeTextRasterizer();
    const WallClock clock = [] { return test::localTime(2024, 1, 2, 3, 4, 5); };
    // Takes only cells almost fully covered by a glyph, leaving out the blended edges. The other
    // filter takes cells with no glyph but a strong halo. Neither captures anything, so both
    // convert to the plain function pointer that meanOver takes.
    const auto text = [](std::uint8_t a, std::uint8_t) { return a >= 250; };
    const auto haloOnly = [](std::uint8_t a, std::uint8_t s) { return a == 0 && s >= 150; };
    for (const bool red : {false, true}) {
        SCOPED_TRACE(red ? "red" : "white");
        const std::uint32_t width = 1280;
        const std::uint32_t height = 720;
        std::vector<std::uint8_t> frame(width * height * 3 / 2, 128);
        WatermarkMask mask;
        drawWatermark(frame.data(), width, height, "顺丰SF1234567890", red, mask, *engine, clock);
        ASSERT_FALSE(mask.coverage.empty());
        const double textY = meanOver(frame, width, mask, false, text);
        const double haloY = meanOver(frame, width, mask, false, haloOnly);
        EXPECT_LT(haloY, 128 - 40);  // the halo darkens the background
        if (red) {
            // Red has a much lower luma than white, so the gap to the halo is smaller here and the
            // V average carries the proof of colour.
            EXPECT_GT(textY, haloY + 20);
            EXPECT_GT(meanOver(frame, width, mask, true, text), 180);  // V toward 240
        } else {
            EXPECT_GT(textY, 200);
            EXPECT_GT(textY, haloY + 100);
        }
        // Outside the mask nothing changed.
        const std::uint32_t x0 = (width - mask.maskWidth - 8) & ~1u;
        // The three samples are just above the mask (row 7), just below it, and one column to its
        // left on a row the mask covers.
        EXPECT_EQ(frame[7 * width + x0 + 10], 128);
        EXPECT_EQ(frame[static_cast<std::size_t>(8 + mask.maskHeight) * width + x0 + 10], 128);
        EXPECT_EQ(frame[10 * width + x0 - 1], 128);
    }
}

}  // namespace
}  // namespace lumenfold
