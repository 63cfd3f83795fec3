/*
 * Checks that generated scenes can serve as scanner test data: the same grade and index repeat
 * their pixels, positive scenes carry an accepted number outlined inside the frame, and negative
 * scenes yield no number. The repeatability test calls generateScene directly, since a cached
 * scene would trivially equal itself; the other scene tests share one cache through sceneOf.
 * Images pass through greyOf to a reader: the bench's whole-frame read, the engine's decodeGray,
 * or an unrestricted ZXing read. The last tests cover symbol rendering, random draws and grade
 * names on their own.
 */
#include "tools/fixtures/SceneGenerator.h"

#include <map>
#include <utility>

#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "scan/BarcodeReader.h"
#include "scan/TrackingNumber.h"
#include "tools/fixtures/SceneRandom.h"
#include "tools/fixtures/Symbols.h"
#include "tools/scenes/SceneBench.h"

namespace lumenfold::fixtures {
namespace {

// Scenes take a fraction of a second each; tests share them.
const Scene& sceneOf(SceneGrade grade, int index) {
    // References into a std::map stay valid when later entries are added, so a caller may hold one
    // scene while asking for another.
    static std::map<std::pair<SceneGrade, int>, Scene> cache;
    // try_emplace default-constructs the Scene only when the key is new; inserted then tells that
    // it still has to be generated.
    auto [it, inserted] = cache.try_emplace({grade, index});
    if (inserted) {
        it->second = generateScene(grade, index);
    }
    return it->second;
}

cv::Mat greyOf(const Scene& scene) {
    cv::Mat grey;
    cv::cvtColor(scene.image, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

// Every symbol in an image, any format ZXing-cpp reads, raw texts.
std::vector<std::string> rawTexts(const cv::Mat& grey) {
    // The view borrows the pixels of grey and does not copy them, so grey must outlive the read.
    // The row step is passed in bytes because rows of a cv::Mat may be padded beyond cols.
    const ZXing::ImageView view(grey.data, grey.cols, grey.rows, ZXing::ImageFormat::Lum,
                                static_cast<int>(grey.step[0]));
    std::vector<std::string> texts;
    for (const ZXing::Barcode& barcode : ZXing::ReadBarcodes(view)) {
        texts.push_back(barcode.text());
    }
    return texts;
}

TEST(SceneGenerator, SameGradeAndIndexGiveTheSamePixels) {
    for (SceneGrade grade : kAllGrades) {
        SCOPED_TRACE(gradeName(grade));
        const Scene first = generateScene(grade, 5);
        // Another scene in between: nothing may carry over from one scene to the next.
        const Scene between = generateScene(SceneGrade::Hard, 11);
        const Scene again = generateScene(grade, 5);
        ASSERT_EQ(first.image.size(), cv::Size(kSceneWidth, kSceneHeight));
        ASSERT_EQ(first.image.type(), CV_8UC3);
        ASSERT_EQ(again.image.size(), first.image.size());
        // NORM_INF is the largest difference of any channel value, so 0.0 means identical pixels.
        // cv::norm throws on unequal sizes, which is why the sizes are asserted first.
        EXPECT_EQ(cv::norm(first.image, again.image, cv::NORM_INF), 0.0);
        EXPECT_EQ(first.expected, again.expected);
        EXPECT_EQ(first.description, again.description);
        EXPECT_EQ(first.codeCorners, again.codeCorners);

        const Scene next = generateScene(grade, 6);
        EXPECT_GT(cv::norm(first.image, next.image, cv::NORM_INF), 0.0);
        EXPECT_NE(first.description, next.description);
        EXPECT_NE(first.description, between.description);
    }
    EXPECT_THROW(generateScene(SceneGrade::Easy, -1), std::invalid_argument);
}

TEST(SceneGenerator, PositiveScenesShowAnAcceptedNumberInsideTheFrame) {
    const cv::Rect2f frame(0, 0, kSceneWidth, kSceneHeight);
    for (SceneGrade grade : {SceneGrade::Easy, SceneGrade::Medium, SceneGrade::Hard}) {
        for (int index = 1; index <= 4; ++index) {
            const Scene& scene = sceneOf(grade, index);
            SCOPED_TRACE(scene.description);
            EXPECT_TRUE(isTrackingNumber(scene.expected));
            EXPECT_EQ(normalizeCode(scene.expected), scene.expected);
            // contains() is half-open: a corner at x = 0 is inside, one at x = kSceneWidth is
            // outside.
            for (const cv::Point2f& corner : scene.codeCorners) {
                EXPECT_TRUE(frame.contains(corner)) << corner;
            }
            // The outline is a real quadrilateral, not a point.
            EXPECT_GT(cv::contourArea(std::vector<cv::Point2f>(scene.codeCorners.begin(),
                                                               scene.codeCorners.end())),
                      100.0);
        }
    }
    for (int index = 1; index <= 4; ++index) {
        const Scene& scene = sceneOf(SceneGrade::Negative, index);
        SCOPED_TRACE(scene.description);
        EXPECT_EQ(scene.expected, "");
        // A scene without a number has no outline either: all four corners stay at (0, 0).
        EXPECT_EQ(scene.codeCorners, (std::array<cv::Point2f, 4>{}));
    }
}

TEST(SceneGenerator, BaselineReadsEasyScenes) {
    for (int index = 1; index <= 10; ++index) {
        const Scene& scene = sceneOf(SceneGrade::Easy, index);
        SCOPED_TRACE(scene.description);
        EXPECT_EQ(scenes::readWholeFrame(greyOf(scene)), scene.expected);
    }
}

TEST(SceneGenerator, NegativeScenesYieldNoTrackingNumber) {
    int symbolsSeen = 0;
    for (int index = 1; index <= 10; ++index) {
        const Scene& scene = sceneOf(SceneGrade::Negative, index);
        SCOPED_TRACE(scene.description);
        const cv::Mat grey = greyOf(scene);
        EXPECT_EQ(scenes::readWholeFrame(grey), "");
        // Adds at most one per scene, so this counts the scenes with some symbol, not the symbols.
        symbolsSeen += rawTexts(grey).empty() ? 0 : 1;
    }
    // The distractors are legible: an unrestricted read finds symbols, which the acceptance
    // rule then turns down.
    EXPECT_GT(symbolsSeen, 0);
}

TEST(SceneGenerator, SymbolsWithoutCheckCharacterMeetTheFrameEdge) {
    // Negatives with an ITF or Code 39 code cut by the frame edge: the engine's reader must not
    // take the part in view for a number.
    int cut = 0;
    for (int index = 1; index <= 20; ++index) {
        const Scene& scene = sceneOf(SceneGrade::Negative, index);
        // The description text selects the scenes, so rewording it in the generator empties this
        // branch and fails the count after the loop.
        if (scene.description.find("cut by the frame edge") != std::string::npos) {
            SCOPED_TRACE(scene.description);
            ++cut;
            const cv::Mat grey = greyOf(scene);
            EXPECT_EQ(decodeGray(grey, ReaderMode::Strict), "");
            EXPECT_EQ(decodeGray(grey, ReaderMode::Loose), "");
        }
    }
    EXPECT_GE(cut, 3);
    // Whole ones lie against an edge, across the engine's central crops.
    int against = 0;
    for (SceneGrade grade : {SceneGrade::Easy, SceneGrade::Medium, SceneGrade::Hard}) {
        for (int index = 1; index <= 20; ++index) {
            const Scene& scene = sceneOf(grade, index);
            if (scene.description.find("against the frame edge") == std::string::npos) {
                continue;
            }
            SCOPED_TRACE(scene.description);
            ++against;
            // Becomes the smallest distance from any corner to any of the four edges; a corner at
            // (5, 200) brings it down to 5 or less. The frame width is a safe start, as no corner
            // inside the frame is further from its left edge.
            float nearest = kSceneWidth;
            for (const cv::Point2f& c : scene.codeCorners) {
                EXPECT_TRUE(cv::Rect2f(0, 0, kSceneWidth, kSceneHeight).contains(c)) << c;
                nearest = std::min({nearest, c.x, c.y, kSceneWidth - c.x, kSceneHeight - c.y});
            }
            EXPECT_LT(nearest, 0.08f * kSceneHeight);
        }
    }
    EXPECT_GE(against, 5);
}

TEST(SceneSymbols, TrackingCodesAndDistractorsDecodeToTheirText) {
    SceneRandom rng(20240517);
    // Even rounds draw tracking codes and odd rounds distractors, 30 of each, from one seeded
    // sequence; an added draw changes the symbols that follow it.
    for (int i = 0; i < 60; ++i) {
        const bool tracking = i % 2 == 0;
        std::string what;
        const SymbolText symbol = tracking ? randomTrackingCode(rng) : randomDistractor(rng, &what);
        SCOPED_TRACE(std::string(symbologyName(symbol.symbology)) + " '" + symbol.text + "'");
        const std::string accepted = acceptedNumber(symbol);
        if (tracking) {
            EXPECT_TRUE(isTrackingNumber(accepted));
        } else {
            EXPECT_EQ(accepted, "") << what;
        }
        const cv::Mat art = renderSymbolArt(symbol, 2, 60);
        EXPECT_EQ(art.cols, symbolModules(symbol) * 2);
        cv::Mat padded;
        // The white border of 30 px is 15 modules wide at 2 px per module, which gives the reader
        // clear space around the symbol.
        cv::copyMakeBorder(art, padded, 30, 30, 30, 30, cv::BORDER_CONSTANT, cv::Scalar(255));
        const std::vector<std::string> texts = rawTexts(padded);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], symbol.text);
    }
}

TEST(SceneRandom, DrawsStayInRangeAndRepeatPerSeed) {
    SceneRandom a(7);
    SceneRandom b(7);
    // Both generators must make the same calls in the same order; a draw made on one side only
    // would put the two sequences out of step.
    for (int i = 0; i < 1000; ++i) {
        const int n = a.integer(-3, 4);
        EXPECT_GE(n, -3);
        EXPECT_LE(n, 4);
        EXPECT_EQ(n, b.integer(-3, 4));
        const double u = a.uniform(2.0, 5.0);
        EXPECT_GE(u, 2.0);
        EXPECT_LT(u, 5.0);
        EXPECT_EQ(u, b.uniform(2.0, 5.0));
    }
    EXPECT_EQ(a.integer(9, 9), 9);
    EXPECT_EQ(a.digits(12).size(), 12u);
}

TEST(SceneGrades, NamesRoundTrip) {
    for (SceneGrade grade : kAllGrades) {
        EXPECT_EQ(parseGrade(gradeName(grade)), grade);
    }
    // Names match by exact case, and an unknown or empty name gives no grade instead of a default.
    EXPECT_EQ(parseGrade("Easy"), std::nullopt);
    EXPECT_EQ(parseGrade(""), std::nullopt);
}

}  // namespace
}  // namespace lumenfold::fixtures
