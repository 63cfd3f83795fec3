// GDI text for the watermark under Wine: sizes follow the font height, coverage lands where
// the text is drawn and only there, and Chinese characters come out as glyphs of their own.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "platform/windows/GdiTextRasterizer.h"
#include "record/Watermark.h"

namespace lumenfold {
namespace {

// Wine has no "Segoe UI" and falls back to a face without CJK glyphs, where Windows links CJK
// faces to it. The test prefix maps the name to Noto Sans CJK (fonts-noto-cjk), as a Chinese
// Windows would find those glyphs. Wine reads the mapping when the process starts, so a run
// that has just written it runs itself again and ends with that run's result.
class WineFontSubstitute : public ::testing::Environment {
  public:
    void SetUp() override {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                            L"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", 0,
                            nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key,
                            nullptr) != ERROR_SUCCESS) {
            return;
        }
        static const wchar_t kFace[] = L"Noto Sans CJK SC";
        wchar_t current[64] = {};
        DWORD size = sizeof current;
        const bool present = RegGetValueW(key, nullptr, L"Segoe UI", RRF_RT_REG_SZ, nullptr,
                                          current, &size) == ERROR_SUCCESS &&
                             std::wstring(current) == kFace;
        if (!present) {
            RegSetValueExW(key, L"Segoe UI", 0, REG_SZ, reinterpret_cast<const BYTE*>(kFace),
                           sizeof kFace);
        }
        RegCloseKey(key);
        if (!present) {
            rerun();
        }
    }

  private:
    [[noreturn]] static void rerun() {
        std::wstring command = GetCommandLineW();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        DWORD code = 1;
        std::fflush(stdout);
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &process)) {
            WaitForSingleObject(process.hProcess, INFINITE);
            GetExitCodeProcess(process.hProcess, &code);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        ExitProcess(code);
    }
};
const auto* const kFonts = ::testing::AddGlobalTestEnvironment(new WineFontSubstitute);

struct Mask {
    int width;
    int height;
    std::vector<std::uint8_t> coverage;

    Mask(int w, int h, std::uint8_t fill = 0)
        : width(w), height(h), coverage(static_cast<std::size_t>(w) * h, fill) {}
    std::uint8_t at(int x, int y) const {
        return coverage[static_cast<std::size_t>(y) * width + x];
    }
    long total() const { return std::accumulate(coverage.begin(), coverage.end(), 0L); }
    /// Bounding box of the covered cells: left, top, right, bottom (inclusive); -1s when empty.
    std::array<int, 4> box() const {
        std::array<int, 4> b{width, height, -1, -1};
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (at(x, y) > 0) {
                    b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x),
                         std::max(b[3], y)};
                }
            }
        }
        return b[2] < 0 ? std::array<int, 4>{-1, -1, -1, -1} : b;
    }
};

TEST(GdiTextRasterizer, ExtentsGrowWithTheFontAndTheText) {
    const auto text = makeGdiTextRasterizer();
    const std::string line = "SF1234567890123 | 2026-12-18 10:30:00";
    struct Case {
        int pixels;
    };
    int previousWidth = 0;
    for (const int pixels : {12, 16, 36}) {
        SCOPED_TRACE(pixels);
        const TextExtent extent = text->measure(line, pixels);
        // A cell is the character height plus the leading; never below the height asked.
        EXPECT_GE(extent.height, pixels);
        EXPECT_LE(extent.height, pixels * 2);
        EXPECT_GT(extent.width, previousWidth);
        previousWidth = extent.width;
    }
    EXPECT_LT(text->measure("SF12", 16).width, text->measure("SF1234567890", 16).width);
    EXPECT_EQ(text->measure("", 16).width, 0);
}

TEST(GdiTextRasterizer, CoverageIsDrawnAtThePlaceAskedAndMergedWithWhatIsThere) {
    const auto text = makeGdiTextRasterizer();
    const std::string line = "YT2412345678901";
    const TextExtent extent = text->measure(line, 16);
    Mask mask(extent.width + 4, extent.height + 4);
    text->draw(line, 16, 2, 2, mask.coverage.data(), mask.width, mask.height);
    const auto box = mask.box();
    ASSERT_GE(box[0], 2);
    EXPECT_GE(box[1], 2);
    EXPECT_LE(box[2], 2 + extent.width);
    EXPECT_LE(box[3], 2 + extent.height);
    // Anti-aliased: full and partial coverage both occur.
    EXPECT_EQ(*std::max_element(mask.coverage.begin(), mask.coverage.end()), 255);
    EXPECT_TRUE(std::any_of(mask.coverage.begin(), mask.coverage.end(),
                            [](std::uint8_t c) { return c > 0 && c < 255; }));

    // Drawn again over a half-covered mask, each cell keeps the larger value.
    Mask over(mask.width, mask.height, 100);
    text->draw(line, 16, 2, 2, over.coverage.data(), over.width, over.height);
    for (std::size_t i = 0; i < over.coverage.size(); ++i) {
        ASSERT_EQ(over.coverage[i], std::max<std::uint8_t>(100, mask.coverage[i])) << i;
    }

    // Text past the mask's edge is clipped, not wrapped.
    Mask narrow(extent.width / 2, extent.height + 4);
    text->draw(line, 16, 2, 2, narrow.coverage.data(), narrow.width, narrow.height);
    for (int y = 0; y < narrow.height; ++y) {
        for (int x = 0; x < narrow.width; ++x) {
            ASSERT_EQ(narrow.at(x, y), mask.at(x, y)) << x << "," << y;
        }
    }
}

TEST(GdiTextRasterizer, ChineseCharactersAreRenderedAsTheirOwnGlyphs) {
    const auto text = makeGdiTextRasterizer();
    // Two characters with very different shapes: a missing glyph would give two equal boxes.
    const std::string first = "顺";
    const std::string second = "一";
    const TextExtent a = text->measure(first, 32);
    const TextExtent b = text->measure(second, 32);
    ASSERT_GT(a.width, 16);
    Mask maskA(a.width + 4, a.height + 4);
    Mask maskB(b.width + 4, b.height + 4);
    text->draw(first, 32, 2, 2, maskA.coverage.data(), maskA.width, maskA.height);
    text->draw(second, 32, 2, 2, maskB.coverage.data(), maskB.width, maskB.height);
    ASSERT_GT(maskA.total(), 0);
    ASSERT_GT(maskB.total(), 0);
    // 一 is one horizontal stroke: far less ink, and far flatter, than 顺.
    EXPECT_GT(maskA.total(), maskB.total() * 2);
    const auto boxA = maskA.box();
    const auto boxB = maskB.box();
    EXPECT_GT(boxA[3] - boxA[1], 3 * (boxB[3] - boxB[1] + 1));
    // The CJK glyph is a full em wide, unlike a Latin fallback box.
    EXPECT_GE(a.width, 28);
}

TEST(GdiTextRasterizer, TheWatermarkMaskFollowsTheFrameSizeWithGdiText) {
    const auto text = makeGdiTextRasterizer();
    const std::string line = "SF1234567890123 | 2026-12-18 10:30:00";
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        int font;  // the character height the frame calls for
    };
    const Case cases[] = {{640, 480, 16}, {1920, 1080, 36}, {320, 240, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        WatermarkMask mask;
        ASSERT_TRUE(renderWatermarkMask(mask, line, c.width, c.height, *text));
        // Mask = the measured cell plus 2 pixels all round, as drawn at (2, 2).
        const TextExtent extent = text->measure(line, c.font);
        EXPECT_EQ(mask.maskHeight, extent.height + 4);
        EXPECT_EQ(mask.maskWidth, extent.width + 4);
        EXPECT_EQ(*std::max_element(mask.coverage.begin(), mask.coverage.end()), 255);
        // The same text and size again: the cached mask, no new rendering.
        EXPECT_FALSE(renderWatermarkMask(mask, line, c.width, c.height, *text));
    }

    // Too wide for a small frame: the font shrinks until the text fits in width - 24.
    WatermarkMask narrow;
    ASSERT_TRUE(renderWatermarkMask(narrow, line, 200, 100, *text));
    EXPECT_LE(narrow.maskWidth, 200 - 24 + 4);
    EXPECT_LT(narrow.maskHeight, text->measure(line, 12).height + 4);

    // Blended white on a grey frame: fully covered pixels take the text's colour.
    const std::uint32_t width = 640;
    const std::uint32_t height = 480;
    WatermarkMask mask;
    renderWatermarkMask(mask, line, width, height, *text);
    std::vector<std::uint8_t> nv12(width * height * 3 / 2, 128);
    blendWatermark(nv12.data(), width, height, mask, false);
    const std::uint32_t x0 = (width - mask.maskWidth - 8) & ~1u;
    int covered = 0;
    for (int i = 0; i < mask.maskHeight; ++i) {
        for (int j = 0; j < mask.maskWidth; ++j) {
            if (mask.coverage[i * mask.maskWidth + j] == 255) {
                ++covered;
                ASSERT_EQ(nv12[(8 + i) * width + x0 + j], 235);
            }
        }
    }
    EXPECT_GT(covered, 50);
    // Outside the mask nothing changed.
    EXPECT_EQ(nv12[0], 128);
    EXPECT_EQ(nv12[(8 + mask.maskHeight + 2) * width + width - 1], 128);
}

}  // namespace
}  // namespace lumenfold
