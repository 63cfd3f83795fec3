/*
 * Runs findWindowCandidates over drawn greyscale images and checks what comes back. The images are
 * plain columns of bars, empty scenes, or scenes with rendered symbols at known centres and
 * angles, so that place, angle and scale can be compared with what was drawn. The second argument
 * caps the working width, and a candidate's scale tells how far the image was shrunk for the
 * search. The tests share no state and can run in any order.
 */
#include "locate/WindowFinder.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "locate/CandidateSelection.h"
#include "tests/locate/FinderScenes.h"
#include "tools/fixtures/Symbols.h"

namespace lumenfold {
namespace {

using findertest::axisError;
using findertest::barcodeScene;
using findertest::bench;
using findertest::centreOnSymbol;
using findertest::Scene;
using fixtures::placeSymbol;
using fixtures::renderSymbol;
using fixtures::Symbology;

// Upright bars over the whole image: black and white columns of uneven widths.
cv::Mat stripes(cv::Size size) {
    cv::Mat grey(size, CV_8UC1, cv::Scalar(235));
    // The widths add up to 19 and alternate dark and light, so the pattern repeats after 19
    // columns with dark bars of 2, 5 and 4.
    const int widths[] = {2, 3, 5, 2, 4, 3};
    int x = 0;
    for (int i = 0; x < size.width; ++i) {
        const int w = widths[i % 6];
        if (i % 2 == 0) {
            // The last bar is cut at the image edge, because colRange throws on a range past the
            // last column. At width 300 a 4-wide dark bar starts at column 297 and keeps 3
            // columns.
            grey.colRange(x, std::min(x + w, size.width)).setTo(30);
        }
        x += w;
    }
    return grey;
}

TEST(WindowFinder, NeedsRoomForTheSmallestWindow) {
    struct Case {
        cv::Size size;
        int maxWidth;
        bool found;
    };
    // The smallest window is 150 x 58 and must be narrower and lower than the working image.
    const Case cases[] = {
        {{151, 59}, 1440, true},   {{150, 59}, 1440, false},  {{151, 58}, 1440, false},
        {{150, 400}, 1440, false}, {{1000, 58}, 1440, false}, {{302, 118}, 151, true},
        {{300, 118}, 150, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " at " << c.maxWidth);
        const std::vector<BarcodeCandidate> found =
            findWindowCandidates(stripes(c.size), c.maxWidth);
        EXPECT_EQ(!found.empty(), c.found);
        for (const BarcodeCandidate& candidate : found) {
            EXPECT_EQ(candidate.source, CandidateSource::Window);
            // Images are shrunk to the cap but not enlarged to it: 302 wide at 151 gives 0.5 and a
            // 151 x 59 working image, while 151 wide at 1440 stays at 1.0.
            EXPECT_DOUBLE_EQ(candidate.scale, std::min(1.0, c.maxWidth / double(c.size.width)));
        }
    }
}

TEST(WindowFinder, FindsFaintSmallCodesAtTheScanAngles) {
    // Narrow bars and a third of the usual contrast: too little for the blob finders, enough
    // energy for a window. Each angle is one the windows are scanned at.
    for (const double angle : {0.0, 15.0, -15.0, 60.0, -60.0}) {
        SCOPED_TRACE(angle);
        cv::Mat grey = bench({1920, 1080}, 6.0);
        cv::Mat symbol = renderSymbol(Symbology::Code128, "LUMENFOLD-WAYBILL", {1, 36, 10});
        // Maps black 0 to 155 and white 255 to 190, which leaves 35 grey levels between bar and
        // gap.
        symbol.convertTo(symbol, CV_8U, 35.0 / 255.0, 155.0);
        const fixtures::Placement placement = placeSymbol(grey, symbol, {1300, 300}, angle);
        const std::vector<BarcodeCandidate> found = findWindowCandidates(grey, 1440);
        // Has to stop the test here, since front() on an empty vector is undefined.
        ASSERT_FALSE(found.empty());
        const BarcodeCandidate& best = found.front();
        EXPECT_EQ(best.source, CandidateSource::Window);
        // The 1920-wide image is searched at 1440, hence 1440 / 1920.
        EXPECT_DOUBLE_EQ(best.scale, 0.75);
        EXPECT_TRUE(centreOnSymbol(best, placement));
        EXPECT_LE(axisError(best, angle), 1.0);
    }
}

TEST(WindowFinder, FeaturelessImagesGiveNothing) {
    // An empty Mat counts as an image without codes, whereas the three-channel one below is
    // rejected with an exception.
    const cv::Mat images[] = {cv::Mat(), cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(200)), bench(),
                              cv::Mat(300, 400, CV_8UC1, cv::Scalar(0))};
    for (const cv::Mat& image : images) {
        EXPECT_TRUE(findWindowCandidates(image, 1440).empty());
    }
    EXPECT_THROW(findWindowCandidates(cv::Mat(300, 400, CV_8UC3), 1440), cv::Exception);
}

TEST(WindowFinder, FlatBarsOnlyFromTheSteepScans) {
    // Energy counts upright bars only: a code lying flat can show up in the scans turned by
    // 60 degrees, never in the upright or 15-degree ones.
    const Scene scene = barcodeScene(90, {960, 540}, {2, 80, 10});
    // An empty result passes too: the test limits which scans may report the code, not whether one
    // does.
    for (const BarcodeCandidate& c : findWindowCandidates(scene.grey, 1440)) {
        EXPECT_NEAR(std::abs(normalizedAxisAngle(c)), 60.0, 0.5);
    }
}

TEST(WindowFinder, BestFirstBoundedAndApart) {
    cv::Mat grey = bench();
    struct Placed {
        const char* text;
        int module;
        cv::Point2f centre;
        double angle;
    };
    const Placed placed[] = {
        {"SF1234567890123", 2, {400, 250}, 0},   {"YT9876543210", 1, {1300, 220}, 15},
        {"JD0123456789012", 2, {900, 600}, -15}, {"LF20240618", 2, {1550, 750}, 60},
        {"EMS-12345678", 1, {1000, 950}, 0},     {"YD0000111122", 2, {500, 800}, -60},
    };
    for (const Placed& p : placed) {
        placeSymbol(grey, renderSymbol(Symbology::Code128, p.text, {p.module, 50, 10}), p.centre,
                    p.angle);
    }
    const std::vector<BarcodeCandidate> found = findWindowCandidates(grey, 1440);
    ASSERT_GE(found.size(), 6u);
    EXPECT_LE(found.size(), kMaxWindowCandidates);
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].borderTouches, 0);
        EXPECT_FALSE(found[i].hasPerspective);
        EXPECT_GE(found[i].transitions, 8);
        EXPECT_GE(found[i].anisotropy, 0.55);
        if (i > 0) {
            EXPECT_GE(candidatePriority(found[i - 1]), candidatePriority(found[i]));
        }
        for (std::size_t k = 0; k < i; ++k) {
            const cv::Rect a = frameRect(found[i]);
            const cv::Rect b = frameRect(found[k]);
            // The overlap is taken relative to the smaller rectangle, so a small box inside a
            // large one counts as 1.0. With areas of 10000 and 40000, a shared area of 6000 is
            // already too much.
            EXPECT_LT(static_cast<double>((a & b).area()) / std::min(a.area(), b.area()), 0.6);
        }
    }
}

}  // namespace
}  // namespace lumenfold
