/*
 * Checks how candidate regions of one image are chosen, labelled and decoded, without a camera.
 * Cascade tests build their inputs through one fixture, whose callback stores the published boxes,
 * and except for one real read they pass in a decoder that records, reads or throws, so the decode
 * count shows which steps ran. Budgets and thread starters are passed in as well, so running out
 * of time or threads needs no real waiting or shortage. Decoders may run on two workers at once,
 * so the state they share is atomic or behind a mutex.
 */
#include "engine/RegionDecodeCascade.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "locate/Rectify.h"
#include "scan/BarcodeReader.h"
#include "scan/ImagePrep.h"
#include "tests/engine/StillBudgets.h"
#include "tests/engine/ThreadStarters.h"
#include "tools/fixtures/Symbols.h"

namespace lumenfold {
namespace {

using fixtures::blankCanvas;
using fixtures::placeSymbol;
using fixtures::renderSymbol;
using fixtures::Symbology;

TEST(ChooseRegions, WildcardRotatesOverTheRest) {
    std::vector<int> wildcards;
    std::uint64_t counter = 0;
    for (int frame = 0; frame < 8; ++frame) {
        // The counter is threaded through by the caller: each choice returns the value to pass in
        // for the next frame.
        const RegionChoice choice = chooseRegions(10, 4, counter);
        ASSERT_EQ(choice.indices.size(), 4u);
        EXPECT_EQ(std::vector<int>(choice.indices.begin(), choice.indices.begin() + 3),
                  (std::vector<int>{0, 1, 2}));
        wildcards.push_back(choice.indices[3]);
        EXPECT_EQ(choice.nextCounter, counter + 1);
        counter = choice.nextCounter;
    }
    // With 10 regions and 4 places, three places are fixed and the last walks over the seven
    // indices 3 to 9. Counter 0 gives 3, counter 6 gives 9, and counter 7 wraps back to 3.
    EXPECT_EQ(wildcards, (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 3}));

    struct Case {
        std::size_t count;
        int maxRegions;
        std::vector<int> expected;
        std::uint64_t counterAfter;
    };
    const Case cases[] = {
        {4, 4, {0, 1, 2, 3}, 0},  // no wildcard, counter unchanged
        {1, 4, {0}, 0},
        {0, 4, {}, 0},
        {5, 1, {0}, 0},  // a single region is never a wildcard
        {8, 6, {0, 1, 2, 3, 4, 5}, 1},
    };
    // In the last case five places are fixed, so the wildcard picks from indices 5, 6 and 7.
    // Counter 0 gives 5, which looks like a plain prefix; the counter moving to 1 is what shows
    // that a wildcard was used.
    for (const Case& c : cases) {
        const RegionChoice choice = chooseRegions(c.count, c.maxRegions, 0);
        EXPECT_EQ(choice.indices, c.expected) << c.count;
        EXPECT_EQ(choice.nextCounter, c.counterAfter) << c.count;
    }
}

// The index is zero-based but printed from one, so 1 becomes 2. The suffix brings its own leading
// hyphen, and an empty one adds nothing.
TEST(RegionLabel, PiecesWithNothingBetween) {
    EXPECT_EQ(regionLabel("全域定位", 1, true, ""), "全域定位2-斜角定位");
    EXPECT_EQ(regionLabel("条码定位", 0, false, "-困难-最近5帧条码局部最优"),
              "条码定位1-困难-最近5帧条码局部最优");
}

BarcodeCandidate uprightCandidate(cv::RotatedRect box) {
    BarcodeCandidate c;
    c.box = box;
    c.source = CandidateSource::Morph;
    c.transitions = 30;
    c.edgeConsistency = 0.8;
    return c;
}

// The publish callback captures this, so a fixture must stay in place and outlive every run that
// uses its inputs.
struct CascadeFixture {
    cv::Ptr<cv::CLAHE> clahe = makeClahe();
    std::vector<std::vector<CandidateBox>> published;

    RegionCascadeInputs inputs(std::vector<BarcodeCandidate> candidates, bool hard = false) {
        RegionCascadeInputs in;
        in.image = blankCanvas({800, 400}, 200);
        in.candidates = std::move(candidates);
        in.label = "条码定位";
        in.maxRegions = 4;
        // Normal mode gets no serial tries at all, so a test of the serial phase has to ask for
        // hard mode.
        in.serialTries = hard ? 4 : 0;
        in.hardMode = hard;
        in.cropOffset = {100, 50};
        in.publish = [this](std::vector<CandidateBox> boxes) {
            published.push_back(std::move(boxes));
        };
        return in;
    }
};

// Records the size of every decoded image; reads nothing.
struct SizeRecorder {
    std::mutex mutex;
    std::vector<cv::Size> sizes;

    GrayDecoder decoder() {
        return [this](const cv::Mat& image, ReaderSettings) {
            // Two workers can decode at the same moment, and an unguarded push_back would be a
            // data race.
            std::lock_guard lock(mutex);
            sizes.push_back(image.size());
            return std::string();
        };
    }
};

TEST(RegionDecodeCascade, ReadsARealRegionAndPublishesOffsetBoxes) {
    CascadeFixture f;
    RegionCascadeInputs in = f.inputs({});
    const auto placed =
        placeSymbol(in.image, renderSymbol(Symbology::Code128, "SF1234567890"), {400, 200}, 25);
    BarcodeCandidate c = uprightCandidate(cv::RotatedRect({400, 200}, {260, 60}, -25));
    // The box takes its centre and angle from where the symbol was really drawn, but has 80% of
    // that width, so the read does not depend on an exact fit.
    c.box =
        cv::RotatedRect(placed.box.center, {placed.box.size.width * 0.8f, 40.0f}, placed.box.angle);
    in.candidates = {c};
    const RegionCascadeResult r = runRegionDecodeCascade(in, openBudget(), *f.clahe);
    EXPECT_EQ(r.read.text, "SF1234567890");
    // Searching backwards from position 0 makes this a prefix test. The rest of the label is left
    // open, as it depends on which step reads.
    EXPECT_EQ(r.read.label.rfind("条码定位1-", 0), 0u) << r.read.label;
    EXPECT_TRUE(r.pendingLoose.text.empty());
    ASSERT_EQ(f.published.size(), 1u);
    ASSERT_EQ(f.published[0].size(), 1u);
    // The rectangle is in the coordinates of the cropped image; the published box must have the
    // crop offset of (100, 50) added. Box numbers start at 1.
    const cv::Rect rect = frameRect(c);
    EXPECT_EQ(f.published[0][0],
              (CandidateBox{1, rect.x + 100, rect.y + 50, rect.width, rect.height}));
}

// Hard mode is on, so this covers the serial tries as well as the workers: neither may decode once
// the time is gone, yet the overlay still gets its boxes.
TEST(RegionDecodeCascade, SpentBudgetPublishesButMakesNoCrop) {
    CascadeFixture f;
    SizeRecorder recorder;
    const RegionCascadeResult r = runRegionDecodeCascade(
        f.inputs({uprightCandidate(cv::RotatedRect({400, 200}, {200, 50}, 0))}, true),
        spentBudget(), *f.clahe, recorder.decoder());
    EXPECT_TRUE(r.read.text.empty());
    EXPECT_EQ(f.published.size(), 1u);
    EXPECT_TRUE(recorder.sizes.empty());
}

TEST(RegionDecodeCascade, TwoWorkersReadingStoreOneResult) {
    CascadeFixture f;
    std::vector<BarcodeCandidate> candidates;
    for (int i = 0; i < 4; ++i) {
        candidates.push_back(
            uprightCandidate(cv::RotatedRect({150.0f + 160 * i, 200}, {120, 40}, 0)));
    }
    std::atomic<int> reads{0};
    // Each call returns a different number, YT1000000000 and then YT1000000001. Which worker wins
    // is a matter of timing, so the checks below do not name the text.
    const GrayDecoder always = [&](const cv::Mat&, ReaderSettings) {
        return "YT" + std::to_string(1000000000 + reads.fetch_add(1));
    };
    const RegionCascadeResult r =
        runRegionDecodeCascade(f.inputs(candidates), openBudget(), *f.clahe, always);
    EXPECT_FALSE(r.read.text.empty());
    EXPECT_TRUE(r.read.strong);
    EXPECT_LE(reads.load(), 2);  // each worker reads at most once before the stop flag
}

// An exception that leaves a thread's own function ends the process, so the worker's error has to
// be carried over and thrown again on the calling thread, where EXPECT_THROW can see it.
TEST(RegionDecodeCascade, WorkerExceptionSurfacesAfterJoin) {
    CascadeFixture f;
    const GrayDecoder broken = [](const cv::Mat&, ReaderSettings) -> std::string {
        throw std::runtime_error("decoder failed");
    };
    EXPECT_THROW(runRegionDecodeCascade(
                     f.inputs({uprightCandidate(cv::RotatedRect({200, 200}, {120, 40}, 0)),
                               uprightCandidate(cv::RotatedRect({500, 200}, {120, 40}, 0))}),
                     openBudget(), *f.clahe, broken),
                 std::runtime_error);
}

TEST(RegionDecodeCascade, AFailedThreadStartStillDecodesEveryRegion) {
    // Starting the second worker fails, as when the process is out of threads: before the
    // pool, the started worker's std::thread was destroyed joinable and the process ended.
    for (const int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        CascadeFixture f;
        std::vector<BarcodeCandidate> candidates;
        for (int i = 0; i < 4; ++i) {
            candidates.push_back(
                uprightCandidate(cv::RotatedRect({150.0f + 160 * i, 200}, {120, 40}, 0)));
        }
        SizeRecorder recorder;
        FailingStarter starter(failing);
        const RegionCascadeResult r = runRegionDecodeCascade(
            f.inputs(candidates), openBudget(), *f.clahe, recorder.decoder(), starter.starter());
        // An empty result means no step ended the run early, so the count below is exact: 12
        // decodes, with no region dropped or done twice. Reading sizes without the lock relies on
        // every worker having finished by now.
        EXPECT_TRUE(r.read.text.empty());
        // Every region: plain, CLAHE and the wide quiet-zone retry.
        EXPECT_EQ(recorder.sizes.size(), 4u * 3u);
    }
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
        SCOPED_TRACE(testing::Message() << "hard " << c.hard << " perspective " << c.perspective);
        CascadeFixture f;
        BarcodeCandidate cand = uprightCandidate(cv::RotatedRect({400, 200}, {200, 50}, 0));
        cand.hasPerspective = c.perspective;
        // The outline is filled in for every case, so hasPerspective alone decides whether it is
        // used. It is a trapezoid, 60 px high on the left and 40 px on the right.
        cand.perspectiveQuad = {cv::Point2f(300, 170), {500, 180}, {500, 220}, {300, 230}};
        const RegionCascadeInputs in = f.inputs({cand}, c.hard);
        SizeRecorder recorder;
        runRegionDecodeCascade(in, openBudget(), *f.clahe, recorder.decoder());
        // Parallel phase: plain, CLAHE and the wide quiet-zone retry.
        const std::size_t parallel = 3;
        EXPECT_EQ(recorder.sizes.size() > parallel, c.expectSerial);
        // The flag is set on a copy so that the rectified size is known even where no decode of
        // that size is expected. The count identifies outline decodes by size alone, so it needs
        // the other crops to differ in size.
        BarcodeCandidate withOutline = cand;
        withOutline.hasPerspective = true;
        const cv::Size quad = rectifyQuad(in.image, withOutline).size();
        const auto quadDecodes = std::count(recorder.sizes.begin(), recorder.sizes.end(), quad);
        // The shallow chain on the outline: plain and CLAHE.
        EXPECT_EQ(quadDecodes, c.expectQuad ? 2 : 0);
    }
}

TEST(RegionDecodeCascade, SerialTryTimeComesFromTheBudget) {
    // Every decode takes 30 ms of the budget's clock. Each serial try has 55 ms: its deep chain
    // stops after two decodes, and the perspective outline is not tried.
    CascadeFixture f;
    BarcodeCandidate cand = uprightCandidate(cv::RotatedRect({400, 200}, {200, 50}, 0));
    cand.hasPerspective = true;
    cand.perspectiveQuad = {cv::Point2f(300, 170), {500, 180}, {500, 220}, {300, 230}};
    std::vector<BarcodeCandidate> candidates{
        cand, uprightCandidate(cv::RotatedRect({150, 100}, {120, 40}, 0))};
    RegionCascadeInputs in = f.inputs(candidates, true);
    in.serialTries = 2;
    // The decoder moves this clock on while the budget reads it, possibly from another thread,
    // hence the atomic.
    std::atomic<Ticks> now{0};
    std::atomic<int> calls{0};
    const GrayDecoder slow = [&](const cv::Mat&, ReaderSettings) {
        ++calls;
        now += millisecondsToTicks(30);
        return std::string();
    };
    FailingStarter oneWorker(1);
    // The six parallel decodes leave the clock at 180 ms, so a serial try must count its 55 ms
    // from its own start. The checks at 0 and 30 ms let a decode begin; the one at 60 ms does not.
    // Two tries end the run at 300 ms.
    runRegionDecodeCascade(in, ScanBudget([&] { return now.load(); }), *f.clahe, slow,
                           oneWorker.starter());
    // Parallel phase, one worker, no deadline: 3 decodes per region. Then two serial tries of
    // two decodes each (the chain checks the budget before every step).
    EXPECT_EQ(calls.load(), 2 * 3 + 2 * 2);
}

TEST(RegionDecodeCascade, WeakDeepReadIsPendingNotRead) {
    CascadeFixture f;
    // Answering in loose mode alone makes every stricter step fail, so the number can come from
    // nowhere but the loose scan lines.
    const GrayDecoder looseOnly = [](const cv::Mat&, ReaderSettings settings) {
        return settings.mode == ReaderMode::Loose ? std::string("YT1234567890") : std::string();
    };
    const RegionCascadeResult r = runRegionDecodeCascade(
        f.inputs({uprightCandidate(cv::RotatedRect({400, 200}, {200, 50}, 0))}, true), openBudget(),
        *f.clahe, looseOnly);
    // A loose read leaves the main result empty, so a caller looking just at read sees a miss. The
    // number waits in pendingLoose, not strong, with a label saying it still needs confirming
    // across frames.
    EXPECT_TRUE(r.read.text.empty());
    EXPECT_EQ(r.pendingLoose.text, "YT1234567890");
    EXPECT_FALSE(r.pendingLoose.strong);
    EXPECT_EQ(r.pendingLoose.label, "条码定位1-宽松扫描线1（待跨帧确认）");
}

}  // namespace
}  // namespace lumenfold
