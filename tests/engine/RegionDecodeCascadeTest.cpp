#include "engine/RegionDecodeCascade.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/BarcodeReader.h"
#include "scan/ImagePrep.h"
#include "tests/support/BarcodeScene.h"

namespace lumenfold {
namespace {

using testsupport::blankCanvas;
using testsupport::placeSymbol;
using testsupport::renderSymbol;
using testsupport::Symbology;

TEST(ChooseRegions, WildcardRotatesOverTheRest) {
    std::vector<int> wildcards;
    std::int32_t counter = 0;
    for (int frame = 0; frame < 8; ++frame) {
        const std::vector<int> chosen = chooseRegions(10, 4, counter);
        ASSERT_EQ(chosen.size(), 4u);
        EXPECT_EQ(std::vector<int>(chosen.begin(), chosen.begin() + 3),
                  (std::vector<int>{0, 1, 2}));
        wildcards.push_back(chosen[3]);
    }
    EXPECT_EQ(wildcards, (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 3}));
    EXPECT_EQ(counter, 8);

    struct Case {
        std::size_t count;
        int maxRegions;
        std::vector<int> expected;
        std::int32_t counterAfter;
    };
    const Case cases[] = {
        {4, 4, {0, 1, 2, 3}, 0},  // no wildcard, counter unchanged
        {1, 4, {0}, 0},
        {0, 4, {}, 0},
        {5, 1, {0}, 0},  // a single region is never a wildcard
        {8, 6, {0, 1, 2, 3, 4, 5}, 1},
    };
    for (const Case& c : cases) {
        std::int32_t k = 0;
        EXPECT_EQ(chooseRegions(c.count, c.maxRegions, k), c.expected) << c.count;
        EXPECT_EQ(k, c.counterAfter) << c.count;
    }
}

TEST(RegionLabel, PiecesWithNothingBetween) {
    EXPECT_EQ(regionLabel("全域定位", 1, true, ""), "全域定位2-斜角定位");
    EXPECT_EQ(regionLabel("条码定位", 0, false, "-困难-最近5帧条码局部最优"),
              "条码定位1-困难-最近5帧条码局部最优");
}

BarcodeCandidate uprightCandidate(cv::RotatedRect box) {
    BarcodeCandidate c;
    c.box = box;
    c.sourceTag = 'M';
    c.transitions = 30;
    c.edgeConsistency = 0.8;
    return c;
}

struct CascadeFixture {
    cv::Mat image = blankCanvas({800, 400}, 200);
    std::vector<BarcodeCandidate> candidates;
    std::int32_t counter = 0;
    DecodeAttempt pending;
    cv::Ptr<cv::CLAHE> clahe = makeClahe();
    ZXing::ReaderOptions strict = strictOptions();
    ZXing::ReaderOptions loose = looseOptions();
    std::vector<std::vector<CandidateBox>> published;

    RegionCascadeCall call(Ticks deadline, bool hard = false) {
        RegionCascadeCall c;
        c.image = &image;
        c.candidates = &candidates;
        c.label = "条码定位";
        c.maxRegions = 4;
        c.serialTries = hard ? 4 : 0;
        c.deadline = deadline;
        c.hardMode = hard;
        c.cropOffset = {100, 50};
        c.regionPickCounter = &counter;
        c.pendingLoose = &pending;
        c.clahe = clahe.get();
        c.strict = &strict;
        c.loose = &loose;
        c.publish = [this](std::vector<CandidateBox> boxes) {
            published.push_back(std::move(boxes));
        };
        return c;
    }
};

TEST(RegionDecodeCascade, ReadsARealRegionAndPublishesOffsetBoxes) {
    CascadeFixture f;
    const auto placed =
        placeSymbol(f.image, renderSymbol(Symbology::Code128, "SF1234567890"), {400, 200}, 25);
    BarcodeCandidate c = uprightCandidate(cv::RotatedRect({400, 200}, {260, 60}, -25));
    c.box =
        cv::RotatedRect(placed.box.center, {placed.box.size.width * 0.8f, 40.0f}, placed.box.angle);
    f.candidates = {c};
    const DecodeAttempt a = runRegionDecodeCascade(f.call(nowTicks() + millisecondsToTicks(2000)));
    EXPECT_EQ(a.text, "SF1234567890");
    EXPECT_EQ(a.label.rfind("条码定位1-", 0), 0u) << a.label;
    ASSERT_EQ(f.published.size(), 1u);
    ASSERT_EQ(f.published[0].size(), 1u);
    const cv::Rect r = frameRect(c);
    EXPECT_EQ(f.published[0][0], (CandidateBox{1, r.x + 100, r.y + 50, r.width, r.height}));
}

TEST(RegionDecodeCascade, PastDeadlinePublishesButMakesNoCrop) {
    CascadeFixture f;
    f.candidates = {uprightCandidate(cv::RotatedRect({400, 200}, {200, 50}, 0))};
    int calls = 0;
    const GrayDecoder counting = [&](const cv::Mat&, const ZXing::ReaderOptions&) {
        ++calls;
        return std::string();
    };
    const DecodeAttempt a = runRegionDecodeCascade(f.call(nowTicks() - 1, true), counting);
    EXPECT_TRUE(a.text.empty());
    EXPECT_EQ(f.published.size(), 1u);
    EXPECT_EQ(calls, 0);
}

TEST(RegionDecodeCascade, TwoWorkersReadingStoreOneResult) {
    CascadeFixture f;
    for (int i = 0; i < 4; ++i) {
        f.candidates.push_back(
            uprightCandidate(cv::RotatedRect({150.0f + 160 * i, 200}, {120, 40}, 0)));
    }
    std::atomic<int> reads{0};
    const GrayDecoder always = [&](const cv::Mat&, const ZXing::ReaderOptions&) {
        return "YT" + std::to_string(1000000000 + reads.fetch_add(1));
    };
    const DecodeAttempt a =
        runRegionDecodeCascade(f.call(nowTicks() + millisecondsToTicks(5000)), always);
    EXPECT_FALSE(a.text.empty());
    EXPECT_TRUE(a.strong);
    EXPECT_LE(reads.load(), 2);  // each worker reads at most once before the stop flag
}

TEST(RegionDecodeCascade, WorkerExceptionSurfacesAfterJoin) {
    CascadeFixture f;
    f.candidates = {uprightCandidate(cv::RotatedRect({200, 200}, {120, 40}, 0)),
                    uprightCandidate(cv::RotatedRect({500, 200}, {120, 40}, 0))};
    const GrayDecoder broken = [](const cv::Mat&, const ZXing::ReaderOptions&) -> std::string {
        throw std::runtime_error("decoder failed");
    };
    EXPECT_THROW(runRegionDecodeCascade(f.call(nowTicks() + millisecondsToTicks(5000)), broken),
                 std::runtime_error);
}

TEST(RegionDecodeCascade, SerialTriesOnlyInHardModeAndQuadOnlyWithOutline) {
    struct Case {
        bool hard;
        bool perspective;
        bool expectSerial;
        bool expectQuad;
    };
    const Case cases[] = {
        {false, true, false, false},
        {true, false, true, false},
        {true, true, true, true},
    };
    for (const Case& c : cases) {
        CascadeFixture f;
        BarcodeCandidate cand = uprightCandidate(cv::RotatedRect({400, 200}, {200, 50}, 0));
        cand.hasPerspective = c.perspective;
        cand.perspectiveQuad = {cv::Point2f(300, 170), {500, 180}, {500, 220}, {300, 230}};
        f.candidates = {cand};
        std::mutex m;
        std::vector<cv::Size> sizes;
        const GrayDecoder recording = [&](const cv::Mat& image, const ZXing::ReaderOptions&) {
            std::lock_guard lock(m);
            sizes.push_back(image.size());
            return std::string();
        };
        runRegionDecodeCascade(f.call(nowTicks() + millisecondsToTicks(5000), c.hard), recording);
        // Parallel phase: plain, CLAHE and the wide quiet-zone retry.
        const std::size_t parallel = 3;
        EXPECT_EQ(sizes.size() > parallel, c.expectSerial) << c.hard << c.perspective;
        const cv::Mat quad = rectifyQuad(f.image, cand);
        EXPECT_EQ(quad.empty(), !c.perspective);
        if (!c.expectQuad) {
            // Without an outline no decode of a perspective crop happens. (Whether the quad
            // try fits into its 55 ms after the deep chain depends on the machine, so its
            // presence is not asserted here; RectifyQuad covers the crop itself.)
            const cv::Mat sample = rectifyQuad(f.image, [&] {
                BarcodeCandidate withOutline = cand;
                withOutline.hasPerspective = true;
                return withOutline;
            }());
            EXPECT_EQ(std::find(sizes.begin(), sizes.end(), sample.size()), sizes.end());
        }
    }
}

TEST(RectifyQuad, UprightCropOfAPerspectiveLabel) {
    cv::Mat image = blankCanvas({900, 500}, 220);
    placeSymbol(image, renderSymbol(Symbology::Code128, "JT0012345678"), {450, 250});
    BarcodeCandidate c;
    c.hasPerspective = true;
    c.scale = 0.5;  // quad in half-size working pixels
    c.perspectiveQuad = {cv::Point2f(120, 100), {330, 100}, {330, 150}, {120, 150}};
    const cv::Mat crop = rectifyQuad(image, c);
    ASSERT_FALSE(crop.empty());
    EXPECT_GT(crop.cols, crop.rows);
    EXPECT_EQ(decodeGray(crop, strictOptions()), "JT0012345678");
}

}  // namespace
}  // namespace lumenfold
