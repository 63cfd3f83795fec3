/*
 * Checks the order, labels and stopping points of two decoding chains that try one image in many
 * prepared forms until a form reads. Most tests pass in a RecordingDecoder, which keeps each image
 * and setting it is given, so the steps can be compared with images built here by the same
 * preparation functions. A few tests use the real decoder on rendered barcodes to show that a step
 * is needed. The clock stands still, so only the chosen budget or stop flag can cut a chain short.
 */
#include "scan/VariantChains.h"

#include <atomic>
#include <format>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "scan/ImagePrep.h"
#include "tools/fixtures/Symbols.h"

namespace lumenfold {
namespace {

using fixtures::blankCanvas;
using fixtures::placeSymbol;
using fixtures::renderSymbol;
using fixtures::Symbology;

constexpr const char* kPrefix = "中央定位";
constexpr const char* kNumber = "SF1234567890";

// Budgets on a clock that stands still: one allows every step, the other none, whatever the
// machine's speed.
Ticks stoppedClock() {
    return 0;
}
// The flag is read through the pointer while the chain runs, so it must outlive the budget.
ScanBudget openBudget(const std::atomic<bool>* stop = nullptr) {
    return ScanBudget(stoppedClock, ScanBudget::kNoDeadline, stop);
}
// The clock reads 0 and the deadline is 0; a deadline is exclusive, so the very first check
// already refuses.
ScanBudget spentBudget() {
    return ScanBudget(stoppedClock, 0);
}

// Stands in for decodeGray: records every call, answers kNumber on one chosen call (or only
// to loose options), and can raise the stop flag from inside a call as another thread would.
class RecordingDecoder {
  public:
    struct Call {
        cv::Mat image;
        ReaderSettings settings;
    };

    int succeedOnCall = 0;          // 1-based; 0 = never
    bool succeedWhenLoose = false;  // answer only reads in the loose mode
    int stopOnCall = 0;             // raise *stopFlag during this call
    std::atomic<bool>* stopFlag = nullptr;
    std::vector<Call> calls;

    // The returned function captures this, so the recorder must outlive it. Resetting a recorder
    // by assignment keeps its address and therefore does not invalidate the function.
    GrayDecoder decoder() {
        return [this](const cv::Mat& image, ReaderSettings settings) {
            // A plain cv::Mat copy shares its pixels, so a buffer reused by a later step would
            // change the record; clone keeps the image as it was at this call.
            calls.push_back({image.clone(), settings});
            // Counted after the push, which makes the first call number 1 and matches
            // succeedOnCall and stopOnCall.
            const int n = static_cast<int>(calls.size());
            if (n == stopOnCall && stopFlag != nullptr) {
                stopFlag->store(true);
            }
            const bool yes =
                n == succeedOnCall || (succeedWhenLoose && settings.mode == ReaderMode::Loose);
            return yes ? std::string(kNumber) : std::string();
        };
    }
};

// Size and type are compared first because cv::norm raises an error on images that differ in them.
// The infinity norm is the largest pixel difference, so 0.0 means identical pixels.
bool sameImage(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// Texture without any bar direction, so the deep chain makes no deskew attempt.
cv::Mat noise() {
    // The fixed seed gives the same pixels at each call, so an image passed to run and one made
    // separately for the expectation agree. The upper bound 256 is exclusive, which covers the
    // full byte range.
    cv::Mat image(48, 64, CV_8UC1);
    cv::RNG rng(7);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// A Code 128 turned far enough that no image row crosses all of its bars.
cv::Mat tiltedCode(double degrees) {
    cv::Mat canvas = blankCanvas({640, 400});
    placeSymbol(canvas, renderSymbol(Symbology::Code128, kNumber, {2, 40, 10}), {320, 200},
                degrees);
    return canvas;
}

// Shares the arguments that stay the same across tests. GoogleTest builds a new fixture for each
// test, but loops inside a test must reset the recorder themselves.
class VariantChainTest : public ::testing::Test {
  protected:
    DecodeAttempt run(const cv::Mat& image, bool deep, bool skipPlain,
                      const ScanBudget& budget = openBudget()) {
        return decodeVariantChain(image, ReaderMode::Strict, ReaderMode::Loose, *clahe, kPrefix,
                                  deep, budget, skipPlain, recorder.decoder());
    }

    cv::Ptr<cv::CLAHE> clahe = makeClahe();
    RecordingDecoder recorder;
};

TEST_F(VariantChainTest, ShallowChainMakesAtMostTwoCalls) {
    const cv::Mat image = noise();
    // Equalized with a separate CLAHE object, so the comparison relies on makeClahe giving the
    // same parameters each time.
    const cv::Mat equalized = applyClahe(image, *makeClahe());

    EXPECT_TRUE(run(image, false, false).text.empty());
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_TRUE(sameImage(recorder.calls[0].image, image));
    EXPECT_TRUE(sameImage(recorder.calls[1].image, equalized));

    recorder.calls.clear();
    EXPECT_TRUE(run(image, false, true).text.empty());
    // A shallow chain consists of just the two plain steps, so skipping them leaves nothing to do.
    EXPECT_TRUE(recorder.calls.empty()) << "the caller already tried plain and CLAHE";
}

TEST_F(VariantChainTest, DeepChainTriesEveryVariantInOrder) {
    const cv::Mat image = noise();
    // Checks the premise: with a clear stripe direction the chain would add a deskew call and
    // shift the later entries of the expected list.
    ASSERT_LT(stripeAngle(image).coherence, 0.2);
    const cv::Mat e = applyClahe(image, *makeClahe());
    // The list is the contract: the untouched image, the equalized one, two further treatments of
    // it, then rotations of growing size with the negative angle first. The final entry is the
    // equalized image once more, this time read loosely.
    const std::vector<cv::Mat> expected{
        image,
        e,
        lightSharpen(e),
        adaptiveBinarize(e),
        rotateWithMirroredBorder(e, -7.5),
        rotateWithMirroredBorder(e, 7.5),
        rotateWithMirroredBorder(e, -15.0),
        rotateWithMirroredBorder(e, 15.0),
        rotateWithMirroredBorder(e, -25.0),
        rotateWithMirroredBorder(e, 25.0),
        e,
    };
    EXPECT_TRUE(run(image, true, false).text.empty());
    ASSERT_EQ(recorder.calls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(sameImage(recorder.calls[i].image, expected[i])) << "call " << i + 1;
        EXPECT_EQ(recorder.calls[i].settings,
                  i + 1 == expected.size() ? ReaderMode::Loose : ReaderMode::Strict)
            << "call " << i + 1;
    }

    // skipPlain leaves out exactly the first two calls.
    recorder.calls.clear();
    // 11 calls minus the two plain ones leaves 9.
    run(image, true, true);
    EXPECT_EQ(recorder.calls.size(), expected.size() - 2);
}

TEST_F(VariantChainTest, LabelsNameTheVariantThatRead) {
    struct Case {
        int call;
        std::string label;
        bool strong;
    };
    // The first hyphen in a rotation label is the separator and the second sign belongs to the
    // angle, hence "--7.5" beside "-+7.5". Call 11 is the loose read, the one result here that is
    // not strong.
    const Case cases[] = {
        {1, "中央定位-原图", true},
        {2, "中央定位-CLAHE", true},
        {3, "中央定位-轻锐化", true},
        {4, "中央定位-自适应二值", true},
        {5, "中央定位--7.5度", true},
        {6, "中央定位-+7.5度", true},
        {7, "中央定位--15.0度", true},
        {8, "中央定位-+15.0度", true},
        {9, "中央定位--25.0度", true},
        {10, "中央定位-+25.0度", true},
        {11, "中央定位-宽松扫描线1（待跨帧确认）", false},
    };
    const cv::Mat image = noise();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Drops the calls and the chosen call number of the previous case; otherwise the count
        // would go on from there and succeedOnCall would not match.
        recorder = {};
        recorder.succeedOnCall = c.call;
        const DecodeAttempt result = run(image, true, false);
        EXPECT_EQ(result.text, kNumber);
        EXPECT_EQ(result.label, c.label);
        EXPECT_EQ(result.strong, c.strong);
        EXPECT_EQ(recorder.calls.size(), static_cast<std::size_t>(c.call)) << "stops at success";
    }
}

// Lets the recorder answer by mode and not by position, so the weak result is tied to loose
// reading itself and not to being the last call.
TEST_F(VariantChainTest, OnlyTheLooseReadIsWeak) {
    recorder.succeedWhenLoose = true;
    const DecodeAttempt result = run(noise(), true, false);
    EXPECT_EQ(result.text, kNumber);
    EXPECT_FALSE(result.strong);
    EXPECT_EQ(result.label, "中央定位-宽松扫描线1（待跨帧确认）");

    recorder = {};
    recorder.succeedWhenLoose = true;
    EXPECT_TRUE(run(noise(), false, false).text.empty()) << "a shallow chain never reads loosely";
}

TEST_F(VariantChainTest, DeskewsTiltedBarsWithTheMeasuredAngle) {
    const cv::Mat image = tiltedCode(20.0);
    const StripeOrientation stripes = stripeAngle(image);
    // The measured angle is the turn that brings the bars upright, so its sign is opposite to the
    // tilt: a code placed at 20 degrees measures about -20.
    ASSERT_NEAR(stripes.angleDegrees, -20.0, 2.5);
    // Calls 1 and 2 are the plain and equalized images; deskewing comes directly after them, ahead
    // of sharpening and the fixed rotations.
    recorder.succeedOnCall = 3;
    const DecodeAttempt result = run(image, true, false);
    // The label carries the measured angle with a sign and one decimal, not the nominal 20
    // degrees.
    EXPECT_EQ(result.label, std::format("中央定位-条纹纠偏{:+.1f}度", stripes.angleDegrees));
    ASSERT_EQ(recorder.calls.size(), 3u);
    // The input is turned upright, not its equalized copy.
    EXPECT_TRUE(
        sameImage(recorder.calls[2].image, rotateWithMirroredBorder(image, stripes.angleDegrees)));
}

TEST_F(VariantChainTest, NoDeskewOutsideTheAngleWindow) {
    struct Case {
        const char* name;
        cv::Mat image;
    };
    cv::Mat upright = blankCanvas({640, 400});
    placeSymbol(upright, renderSymbol(Symbology::Code128, kNumber, {2, 200, 10}), {320, 200}, 0.5);
    // Three reasons to leave deskewing out: the bars would need a quarter turn, they are already
    // within about half a degree of upright, or there are no bars at all.
    const Case cases[] = {
        {"horizontal bars", tiltedCode(90.0)},
        {"nearly upright bars", upright},
        {"uniform", blankCanvas({200, 100}, 128)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder = {};
        run(c.image, true, false);
        // 11 is the length of the deep chain without deskewing, as in the test of the full order.
        EXPECT_EQ(recorder.calls.size(), 11u) << "no extra deskew call";
    }
}

TEST_F(VariantChainTest, RealDecoderReadsTiltedCodeByDeskew) {
    const cv::Mat image = tiltedCode(-20.0);
    // Guard the premise: the untouched image does not read.
    ASSERT_TRUE(decodeGray(image, ReaderMode::Strict).empty());
    const double angle = stripeAngle(image).angleDegrees;
    ASSERT_NEAR(angle, 20.0, 2.5);
    // Without the last argument the chain uses its default decoder, so this covers preparation and
    // reading together.
    const DecodeAttempt result = decodeVariantChain(image, ReaderMode::Strict, ReaderMode::Loose,
                                                    *clahe, kPrefix, true, openBudget(), false);
    EXPECT_EQ(result.text, kNumber);
    EXPECT_TRUE(result.strong);
    EXPECT_EQ(result.label, std::format("中央定位-条纹纠偏{:+.1f}度", angle));
}

TEST_F(VariantChainTest, RealDecoderNeedsLooseOptionsForASingleScanLine) {
    // Bars one row tall: a strict read needs two agreeing scan lines, so only a loose one reads.
    const cv::Mat image = renderSymbol(Symbology::Code128, kNumber, {3, 1, 10});
    ASSERT_TRUE(decodeGray(image, ReaderMode::Strict).empty());
    // Both premises matter: strict must fail, or an earlier step would answer, and loose must
    // succeed, or the chain could not read the image at all.
    ASSERT_EQ(decodeGray(image, ReaderMode::Loose), kNumber);
    const DecodeAttempt result = decodeVariantChain(image, ReaderMode::Strict, ReaderMode::Loose,
                                                    *clahe, kPrefix, true, openBudget(), false);
    EXPECT_EQ(result.text, kNumber);
    EXPECT_FALSE(result.strong);
    EXPECT_EQ(result.label, "中央定位-宽松扫描线1（待跨帧确认）");
}

// The budget has to be asked before the first decoder call as well as between calls, whichever
// reason it has for refusing.
TEST_F(VariantChainTest, RefusedBudgetMeansNoDecoderCall) {
    std::atomic<bool> stop{true};
    struct Case {
        const char* name;
        ScanBudget budget;
        bool skipPlain;
    };
    const Case cases[] = {
        {"deadline passed", spentBudget(), false},
        {"deadline passed, plain skipped", spentBudget(), true},
        {"stop flag set", openBudget(&stop), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder = {};
        EXPECT_TRUE(run(noise(), true, c.skipPlain, c.budget).text.empty());
        EXPECT_TRUE(recorder.calls.empty());
    }
}

TEST_F(VariantChainTest, StopFlagEndsTheChainBetweenSteps) {
    // With the flag raised during call k, call k still finishes and call k + 1 must not start. The
    // loop ends at 10 because after call 11 there is no further step to hold back.
    for (int k = 1; k <= 10; ++k) {
        SCOPED_TRACE(k);
        std::atomic<bool> stop{false};
        // The reset must come before the two assignments below, since it would wipe them.
        recorder = {};
        recorder.stopFlag = &stop;
        recorder.stopOnCall = k;
        EXPECT_TRUE(run(noise(), true, false, openBudget(&stop)).text.empty());
        EXPECT_EQ(recorder.calls.size(), static_cast<std::size_t>(k));
    }
}

TEST_F(VariantChainTest, EmptyImageGivesEmptyResult) {
    const DecodeAttempt result = run(cv::Mat(), true, false);
    EXPECT_TRUE(result.text.empty());
    EXPECT_TRUE(result.label.empty());
    EXPECT_TRUE(recorder.calls.empty());
}

// Fixture for the second chain, which takes no CLAHE object, no loose mode and no depth choice
// from its caller.
class StripeChainTest : public ::testing::Test {
  protected:
    DecodeAttempt run(const cv::Mat& image, const ScanBudget& budget = openBudget()) {
        return decodeStripeChain(image, ReaderMode::Strict, "方向一致定位2", budget,
                                 recorder.decoder());
    }

    RecordingDecoder recorder;
};

TEST_F(StripeChainTest, TriesEveryVariantInOrder) {
    using enum ReaderBinarizer;
    const cv::Mat image = noise();
    const cv::Mat e = applyClahe(image, *makeClahe());
    struct Step {
        cv::Mat image;
        ReaderBinarizer binarizer;
        const char* label;
    };
    // Small corrections start from the equalized image, not from the raw one.
    const auto refined = [&](double a) { return rotateWithMirroredBorder(e, a); };
    // 16 steps: two plain, three blur lengths with two binarizers each, and four small angles,
    // each read as it is and then blurred. The blur of length 31 comes after the rotation;
    // swapping the two would give different pixels.
    const std::vector<Step> steps{
        {image, LocalAverage, "方向一致定位2-原图"},
        {e, LocalAverage, "方向一致定位2-CLAHE"},
        {blurAlongStripes(e, 7), LocalAverage, "方向一致定位2-沿条纹去噪7"},
        {blurAlongStripes(e, 7), GlobalHistogram, "方向一致定位2-沿条纹去噪7全局阈值"},
        {blurAlongStripes(e, 15), LocalAverage, "方向一致定位2-沿条纹去噪15"},
        {blurAlongStripes(e, 15), GlobalHistogram, "方向一致定位2-沿条纹去噪15全局阈值"},
        {blurAlongStripes(e, 31), LocalAverage, "方向一致定位2-沿条纹去噪31"},
        {blurAlongStripes(e, 31), GlobalHistogram, "方向一致定位2-沿条纹去噪31全局阈值"},
        {refined(-2.5), LocalAverage, "方向一致定位2-精修-2.5度"},
        {blurAlongStripes(refined(-2.5), 31), LocalAverage, "方向一致定位2-精修-2.5度去噪"},
        {refined(2.5), LocalAverage, "方向一致定位2-精修+2.5度"},
        {blurAlongStripes(refined(2.5), 31), LocalAverage, "方向一致定位2-精修+2.5度去噪"},
        {refined(-5.0), LocalAverage, "方向一致定位2-精修-5.0度"},
        {blurAlongStripes(refined(-5.0), 31), LocalAverage, "方向一致定位2-精修-5.0度去噪"},
        {refined(5.0), LocalAverage, "方向一致定位2-精修+5.0度"},
        {blurAlongStripes(refined(5.0), 31), LocalAverage, "方向一致定位2-精修+5.0度去噪"},
    };

    EXPECT_TRUE(run(image).text.empty());
    ASSERT_EQ(recorder.calls.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].label);
        EXPECT_TRUE(sameImage(recorder.calls[i].image, steps[i].image));
        // Compares mode and binarizer together: the blurred pairs share the same pixels and differ
        // in the binarizer alone.
        EXPECT_EQ(recorder.calls[i].settings,
                  ReaderSettings(ReaderMode::Strict, steps[i].binarizer));
    }

    // Second pass: success is moved through the steps one at a time, to show that each label
    // belongs to its step and that nothing runs after a read.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].label);
        recorder = {};
        recorder.succeedOnCall = static_cast<int>(i) + 1;
        const DecodeAttempt result = run(image);
        EXPECT_EQ(result.text, kNumber);
        EXPECT_EQ(result.label, steps[i].label);
        EXPECT_TRUE(result.strong);
        EXPECT_EQ(recorder.calls.size(), i + 1);
    }
}

TEST_F(StripeChainTest, HonoursBudgetAndStopFlag) {
    {
        SCOPED_TRACE("deadline passed");
        EXPECT_TRUE(run(noise(), spentBudget()).text.empty());
        EXPECT_TRUE(recorder.calls.empty());
    }
    // Stops at 15 because call 16 is the last one and has no successor to suppress.
    for (int k = 1; k <= 15; ++k) {
        SCOPED_TRACE(k);
        std::atomic<bool> stop{false};
        recorder = {};
        recorder.stopFlag = &stop;
        recorder.stopOnCall = k;
        EXPECT_TRUE(run(noise(), openBudget(&stop)).text.empty());
        EXPECT_EQ(recorder.calls.size(), static_cast<std::size_t>(k));
    }
}

TEST_F(StripeChainTest, EmptyImageGivesEmptyResult) {
    EXPECT_TRUE(run(cv::Mat()).text.empty());
    EXPECT_TRUE(recorder.calls.empty());
    // The single-step helper is checked as well: it too must return empty for an empty image
    // without calling the decoder, although the budget is open.
    EXPECT_TRUE(tryDecodeWithBinarizer(cv::Mat(), ReaderMode::Strict, "p", "-原图",
                                       ReaderBinarizer::LocalAverage, openBudget(),
                                       recorder.decoder())
                    .text.empty());
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(StripeChainTest, RealDecoderReadsUprightCrop) {
    const cv::Mat crop = renderSymbol(Symbology::Code128, kNumber, {2, 60, 10});
    // The real decoder reads this upright crop at the first step, so the label is the given prefix
    // plus the suffix of the untouched image.
    const DecodeAttempt result = decodeStripeChain(crop, ReaderMode::Strict, "候选1", openBudget());
    EXPECT_EQ(result.text, kNumber);
    EXPECT_EQ(result.label, "候选1-原图");
    EXPECT_TRUE(result.strong);
}

}  // namespace
}  // namespace lumenfold
