#include "engine/FocusRegions.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "scan/BarcodeReader.h"
#include "scan/ImagePrep.h"
#include "tests/engine/StillBudgets.h"
#include "tools/fixtures/Symbols.h"

namespace lumenfold {
namespace {

using fixtures::blankCanvas;
using fixtures::placeSymbol;
using fixtures::renderSymbol;
using fixtures::Symbology;

TEST(PartLayouts, GeometryOf1920x1080) {
    const PartLayout tiles = focusTileLayout({1920, 1080});
    const cv::Size t(806, 562);  // rint(806.4), rint(561.6)
    const std::vector<cv::Point> tileCorners{{0, 0},   {557, 0},   {1114, 0},
                                             {0, 518}, {557, 518}, {1114, 518}};
    const PartLayout regions = preferredRegionLayout({1920, 1080});
    const cv::Size r(960, 702);
    const std::vector<cv::Point> regionCorners{{0, 0},     {0, 378}, {480, 0},
                                               {480, 378}, {960, 0}, {960, 378}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(tiles[i], cv::Rect(tileCorners[i], t)) << "tile " << i;
        EXPECT_EQ(regions[i], cv::Rect(regionCorners[i], r)) << "region " << i;
    }
    // Tiny images still give parts of at least one pixel inside the image.
    for (const cv::Rect& part : focusTileLayout({1, 1})) {
        EXPECT_EQ(part, cv::Rect(0, 0, 1, 1));
    }
}

TEST(FocusTileVisitList, RotatingTilesThenBest) {
    struct Case {
        std::array<double, 6> scores;
        std::int32_t rotation;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {{9, 1, 1, 1, 1, 1}, 0, {0, 1}},
        {{1, 1, 1, 1, 9, 1}, 0, {0, 1, 4}},
        {{0, 0, 0, 0, 0, 0}, 0, {0, 1}},  // equal scores: tile 0 is best, already listed
        {{0, 0, 0, 0, 0, 0}, 2, {2, 3, 0}},
        {{1, 1, 1, 5, 5, 1}, 4, {4, 5, 3}},  // tie between 3 and 4: the lower index
        {{1, 9, 1, 1, 1, 1}, 5, {5, 0, 1}},  // wraps around
    };
    for (const Case& c : cases) {
        EXPECT_EQ(focusTileVisitList(c.scores, c.rotation), c.expected)
            << "rotation " << c.rotation;
    }
}

TEST(RegionBarcodeScore, BarsBeatIsotropicTextureAndUniformIsZero) {
    EXPECT_EQ(regionBarcodeScore(blankCanvas({640, 480}, 128)), 0.0);

    cv::Mat bars = blankCanvas({640, 480}, 200);
    placeSymbol(bars, renderSymbol(Symbology::Code128, "SF1234567890"), {320, 240});
    cv::Mat noise(480, 640, CV_8UC1);
    cv::RNG rng(7);
    rng.fill(noise, cv::RNG::UNIFORM, 60, 200);
    const double barScore = regionBarcodeScore(bars);
    EXPECT_GT(barScore, 2.0 * regionBarcodeScore(noise));
}

// Answers call number `readOn` (1-based) with `text`, records every label-free call.
struct ScriptedDecoder {
    int readOn = 0;
    std::string text = "SF1234567890";
    std::vector<cv::Size> sizes;
    GrayDecoder fn() {
        return [this](const cv::Mat& image, ReaderSettings settings) {
            EXPECT_EQ(settings, ReaderMode::Strict);
            sizes.push_back(image.size());
            return static_cast<int>(sizes.size()) == readOn ? text : std::string();
        };
    }
};

TEST(DecodeFocusTiles, VisitsAndLabels) {
    const cv::Mat grey = blankCanvas({1920, 1080}, 128);  // uniform: visits 0, 1 (rotation 0)
    auto clahe = makeClahe();
    struct Case {
        int readOn;
        std::string label;
    };
    const Case cases[] = {
        {0, ""},  // nothing read: 4 calls on tile 1, 2 on tile 2
        {1, "全域聚焦分块1-原图-最近5帧条码局部最优"},
        {2, "全域聚焦分块1-CLAHE-最近5帧条码局部最优"},
        {3, "全域聚焦分块1--10度-最近5帧条码局部最优"},
        {4, "全域聚焦分块1-+10度-最近5帧条码局部最优"},
        {5, "全域聚焦分块2-原图-最近5帧条码局部最优"},
        {6, "全域聚焦分块2-CLAHE-最近5帧条码局部最优"},
    };
    for (const Case& c : cases) {
        ScriptedDecoder decoder;
        decoder.readOn = c.readOn;
        const FocusTilesResult r =
            decodeFocusTiles(grey, 0, "-最近5帧条码局部最优", openBudget(), *clahe, decoder.fn());
        EXPECT_EQ(r.read.label, c.label) << "read on call " << c.readOn;
        EXPECT_EQ(r.read.text.empty(), c.readOn == 0);
        EXPECT_EQ(decoder.sizes.size(), c.readOn == 0 ? 6u : static_cast<size_t>(c.readOn));
        EXPECT_EQ(r.nextTileRotation, 2);
        // Tiles are 806 wide: decoded at their own size (never enlarged to 1900).
        EXPECT_EQ(decoder.sizes.front(), cv::Size(806, 562));
    }

    ScriptedDecoder late;
    const FocusTilesResult r = decodeFocusTiles(grey, 5, "", spentBudget(), *clahe, late.fn());
    EXPECT_TRUE(late.sizes.empty());
    EXPECT_EQ(r.nextTileRotation, 1) << "the rotation moves on without a decode";
}

TEST(DecodeFocusTiles, TheBudgetEndsTheTilesBetweenSteps) {
    const cv::Mat grey = blankCanvas({1920, 1080}, 128);
    auto clahe = makeClahe();
    for (int allowed = 1; allowed <= 6; ++allowed) {
        SCOPED_TRACE(allowed);
        // Every decode takes 10 ms of the budget's clock; the deadline leaves room for
        // `allowed` of them.
        Ticks now = 0;
        int calls = 0;
        const GrayDecoder slow = [&](const cv::Mat&, ReaderSettings) {
            ++calls;
            now += millisecondsToTicks(10);
            return std::string();
        };
        const ScanBudget budget([&] { return now; }, millisecondsToTicks(10) * allowed);
        EXPECT_TRUE(decodeFocusTiles(grey, 0, "", budget, *clahe, slow).read.text.empty());
        EXPECT_EQ(calls, allowed);
    }
}

TEST(DecodeFocusTiles, ReadsSmallLabelInACornerTile) {
    cv::Mat grey = blankCanvas({1920, 1080}, 150);
    placeSymbol(grey, renderSymbol(Symbology::Code128, "YT9876543210", {2, 50, 10}), {1700, 950});
    auto clahe = makeClahe();
    const DecodeAttempt a = decodeFocusTiles(grey, 0, "", openBudget(), *clahe).read;
    EXPECT_EQ(a.text, "YT9876543210");
    EXPECT_EQ(a.label, "全域聚焦分块6-原图");  // reached as the best-scoring tile
}

TEST(DecodePreferredRegions, PlainReadWinsAndBudgetStops) {
    const cv::Mat region = blankCanvas({1574, 594}, 128);
    auto clahe = makeClahe();
    // Both decodes of the first region read, different numbers: the plain one wins.
    std::vector<std::string> answers{"PLAIN12345", "EQUALIZED123"};
    std::size_t call = 0;
    const GrayDecoder both = [&](const cv::Mat&, ReaderSettings) {
        return call < answers.size() ? answers[call++] : std::string();
    };
    const DecodeAttempt a = decodePreferredRegions(region, "", openBudget(), *clahe, both);
    EXPECT_EQ(a.text, "PLAIN12345");
    EXPECT_EQ(a.label, "优选区域1-原图");
    EXPECT_EQ(call, 2u);  // the equalized decode runs all the same

    ScriptedDecoder second;
    second.readOn = 4;  // region 2 in rank order, CLAHE read
    const DecodeAttempt b = decodePreferredRegions(region, "-x", openBudget(), *clahe, second.fn());
    EXPECT_EQ(b.label, "优选区域2-CLAHE-x");  // uniform: rank order is index order

    ScriptedDecoder none;
    const DecodeAttempt c = decodePreferredRegions(region, "", spentBudget(), *clahe, none.fn());
    EXPECT_TRUE(c.text.empty());
    EXPECT_TRUE(none.sizes.empty());

    // Each region starts only while the budget allows: with time for one, one region runs
    // (both of its decodes).
    Ticks now = 0;
    int calls = 0;
    const GrayDecoder slow = [&](const cv::Mat&, ReaderSettings) {
        ++calls;
        now += millisecondsToTicks(10);
        return std::string();
    };
    decodePreferredRegions(region, "", ScanBudget([&] { return now; }, millisecondsToTicks(5)),
                           *clahe, slow);
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace lumenfold
