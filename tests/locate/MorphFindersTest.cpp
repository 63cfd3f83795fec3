/*
 * Runs the strict, loose and skewed barcode finders on drawn scenes with known symbol positions
 * and checks the place, scale, source, order and outline of the candidates. The usual path is to
 * render a scene on a noisy bench, pass its grey image and a maximum width to a finder, and divide
 * the candidate's reduced coordinates by its scale to compare them with the scene. The strict
 * finder is also compared value by value with recipeMorph, a plain float version of the same
 * steps, so a deliberate change to its filters, limits or strength formula has to be made in both
 * places.
 */
#include "locate/MorphFinders.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "locate/CandidateSelection.h"
#include "locate/FinderSupport.h"
#include "locate/StripeMeasures.h"
#include "tests/locate/FinderScenes.h"
#include "tools/fixtures/Symbols.h"

namespace lumenfold {
namespace {

using findertest::axisError;
using findertest::barcodeScene;
using findertest::bench;
using findertest::centreOnSymbol;
using findertest::Scene;
using fixtures::renderSymbol;
using fixtures::Symbology;
using fixtures::SymbolStyle;

using Finder = std::vector<BarcodeCandidate> (*)(const cv::Mat&, int);

// Shared area divided by the smaller rectangle's area, so a small box wholly inside a big one
// gives 1 however large the big one is. The floor of 1 avoids a division by zero for empty
// rectangles, which then give 0.
double overlapOfSmaller(const cv::Rect& a, const cv::Rect& b) {
    return static_cast<double>((a & b).area()) / std::max(std::min(a.area(), b.area()), 1);
}

TEST(MorphFinders, FindBarcodesAtTheirAngles) {
    struct Case {
        const char* name;
        Finder finder;
        int maxWidth;
        double angle;
        cv::Point2f centre;
        int module;
        CandidateSource bestSource;
    };
    // Angles are counter-clockwise on screen. A 2-pixel module shrinks to 1.5 pixels at width 1440
    // and to 1.25 at width 1200; the two loose cases at 30 degrees use 3-pixel modules, which
    // leaves 2.25.
    const Case cases[] = {
        {"strict, upright", findMorphCandidates, 1440, 0, {960, 540}, 2, CandidateSource::Morph},
        {"strict, slightly tilted",
         findMorphCandidates,
         1440,
         8,
         {700, 400},
         2,
         CandidateSource::Morph},
        {"strict, quarter turn",
         findMorphCandidates,
         1440,
         90,
         {1200, 600},
         2,
         CandidateSource::Morph},
        {"strict, 30 degrees",
         findMorphCandidates,
         1440,
         -30,
         {1300, 300},
         2,
         CandidateSource::Morph},
        {"loose, upright", findLooseCandidates, 1440, 0, {1200, 700}, 2, CandidateSource::Loose},
        {"loose, +30 from the turned copy",
         findLooseCandidates,
         1440,
         30,
         {600, 400},
         3,
         CandidateSource::LooseTurned},
        {"loose, -30 from the turned copy",
         findLooseCandidates,
         1440,
         -30,
         {600, 400},
         3,
         CandidateSource::LooseTurned},
        {"skewed, 45 degrees",
         findSkewedMorphCandidates,
         1200,
         45,
         {600, 400},
         2,
         CandidateSource::MorphTurned},
        {"skewed, 40 degrees",
         findSkewedMorphCandidates,
         1200,
         40,
         {1300, 650},
         2,
         CandidateSource::MorphTurned},
        {"skewed, 135 degrees",
         findSkewedMorphCandidates,
         1200,
         135,
         {900, 500},
         2,
         CandidateSource::MorphTurned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scene scene = barcodeScene(c.angle, c.centre, {c.module, 80, 10});
        const std::vector<BarcodeCandidate> found = c.finder(scene.grey, c.maxWidth);
        ASSERT_FALSE(found.empty());
        // The scene holds nothing else: every candidate must be on the symbol, and the first
        // (the best of the sorted finders) must have its direction.
        for (const BarcodeCandidate& candidate : found) {
            EXPECT_TRUE(centreOnSymbol(candidate, scene.placement));
            EXPECT_DOUBLE_EQ(candidate.scale, c.maxWidth / 1920.0);
            // Only the skewed finder's source goes with this flag. Loose candidates from a turned
            // copy carry LooseTurned and must leave it false.
            EXPECT_EQ(candidate.fromRotatedCopy, candidate.source == CandidateSource::MorphTurned);
        }
        EXPECT_EQ(found.front().source, c.bestSource);
        // For a code placed at 135 degrees an axis of 45 is exact: 45 + 135 = 180 folds to an
        // error of 0.
        EXPECT_LE(axisError(found.front(), c.angle), 3.0);
    }
}

TEST(MorphFinders, FragmentsOfADiagonalCodeAreJoinedOnTheTurnedCopies) {
    // At 45 degrees the strict closing leaves thin slivers along the bars; the copies turned
    // by 35 degrees see the code nearly upright or flat and find it whole.
    const Scene scene = barcodeScene(45, {600, 400});
    // This length includes the quiet zones, 10 modules of 2 pixels at each end, while a candidate
    // covers the bars. The 0.8 below leaves room for that difference.
    const double symbolLength = scene.placement.box.size.width;
    // Dividing by the scale turns working pixels into bench pixels, so 20 means a quarter of the
    // 80-pixel bar height. The check limits the width of whatever the strict finder returns and
    // does not demand that it returns anything.
    for (const BarcodeCandidate& c : findMorphCandidates(scene.grey, 1200)) {
        EXPECT_LT(std::min(c.box.size.width, c.box.size.height) / c.scale, 20.0);
    }
    const std::vector<BarcodeCandidate> skewed = findSkewedMorphCandidates(scene.grey, 1200);
    ASSERT_FALSE(skewed.empty());
    for (const BarcodeCandidate& c : skewed) {
        EXPECT_GT(std::max(c.box.size.width, c.box.size.height) / c.scale, 0.8 * symbolLength);
        EXPECT_GT(std::min(c.box.size.width, c.box.size.height) / c.scale, 60.0);
    }
}

TEST(MorphFinders, CentralCropCandidatesReferToTheCrop) {
    const Scene scene = barcodeScene(0, {900, 560});
    // The crop is a view into the bench, so its rows are 1920 bytes apart although it is 1574
    // wide, and the finder has to respect that row step. The boxes count from the crop's own
    // corner; adding region.tl() brings them back to bench coordinates for the comparison with the
    // placement.
    const cv::Rect region(172, 243, 1574, 594);
    const std::vector<BarcodeCandidate> found = findMorphCandidates(scene.grey(region), 960);
    ASSERT_FALSE(found.empty());
    for (const BarcodeCandidate& c : found) {
        EXPECT_DOUBLE_EQ(c.scale, 960.0 / 1574.0);
        EXPECT_TRUE(centreOnSymbol(c, scene.placement, region.tl()));
    }
}

TEST(MorphFinders, ImagesNarrowerThanTheWidthKeepTheirSize) {
    struct Case {
        Finder finder;
        int maxWidth;
        double scale;
    };
    // The scene is 800 wide. A limit of 960 must not enlarge it, 800 is the boundary where nothing
    // changes, and 640 gives 640 / 800 = 0.8.
    const Case cases[] = {
        {findMorphCandidates, 960, 1.0},       {findMorphCandidates, 800, 1.0},
        {findMorphCandidates, 640, 0.8},       {findLooseCandidates, 960, 1.0},
        {findLooseCandidates, 640, 0.8},       {findSkewedMorphCandidates, 960, 1.0},
        {findSkewedMorphCandidates, 640, 0.8},
    };
    // A 3-pixel module survives the reduction to 0.8.
    const Scene scene = barcodeScene(0, {400, 250}, {3, 80, 10}, {800, 500});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxWidth);
        const std::vector<BarcodeCandidate> found = c.finder(scene.grey, c.maxWidth);
        ASSERT_FALSE(found.empty());
        for (const BarcodeCandidate& candidate : found) {
            EXPECT_DOUBLE_EQ(candidate.scale, c.scale);
            EXPECT_TRUE(centreOnSymbol(candidate, scene.placement));
        }
    }
}

TEST(MorphFinders, FeaturelessImagesGiveNothing) {
    // An empty Mat has to produce an empty list rather than an exception, unlike the colour image
    // in the next test. The two benches hold noise of different strength, so random gradients
    // alone must not form a candidate either.
    const cv::Mat images[] = {cv::Mat(),
                              cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(128)),
                              cv::Mat(300, 400, CV_8UC1, cv::Scalar(255)),
                              bench(),
                              bench({1000, 700}, 25.0),
                              cv::Mat(1, 1, CV_8UC1, cv::Scalar(9))};
    for (const cv::Mat& image : images) {
        SCOPED_TRACE(testing::Message() << image.cols << "x" << image.rows);
        EXPECT_TRUE(findMorphCandidates(image, 1440).empty());
        EXPECT_TRUE(findLooseCandidates(image, 1440).empty());
        EXPECT_TRUE(findSkewedMorphCandidates(image, 1200).empty());
    }
}

TEST(MorphFinders, WantGreyImages) {
    const cv::Mat colour(100, 100, CV_8UC3, cv::Scalar::all(0));
    EXPECT_THROW(findMorphCandidates(colour, 640), cv::Exception);
    EXPECT_THROW(findLooseCandidates(colour, 640), cv::Exception);
    EXPECT_THROW(findSkewedMorphCandidates(colour, 640), cv::Exception);
}

// Several codes and some clutter, so that the finders have lists to order and trim.
cv::Mat busyBench() {
    // The codes are drawn last, so the filled block and the ring can never cover them.
    cv::Mat grey = bench();
    cv::rectangle(grey, cv::Rect(120, 80, 260, 120), cv::Scalar(60), cv::FILLED);
    cv::circle(grey, cv::Point(1500, 200), 90, cv::Scalar(90), 6);
    fixtures::placeWaybillCodes(grey);
    return grey;
}

TEST(MorphFinders, ListsAreOrderedBoundedAndApart) {
    const cv::Mat grey = busyBench();
    struct Case {
        const char* name;
        std::vector<BarcodeCandidate> found;
        std::string tags;
        std::size_t limit;
        bool byStrength;
    };
    // The tags are the characters behind the source values that each finder may report. The strict
    // list is ordered by strength, the loose one by candidatePriority, so each needs its own
    // comparison below.
    const Case cases[] = {
        {"strict", findMorphCandidates(grey, 1440), "M", kMaxMorphCandidates, true},
        {"loose", findLooseCandidates(grey, 1440), "XA", kMaxLooseCandidates, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With fewer entries the order and overlap checks would compare little or nothing.
        ASSERT_GE(c.found.size(), 4u);
        EXPECT_LE(c.found.size(), c.limit);
        for (std::size_t i = 0; i < c.found.size(); ++i) {
            EXPECT_NE(c.tags.find(static_cast<char>(c.found[i].source)), std::string::npos);
            if (i > 0) {
                if (c.byStrength) {
                    EXPECT_GE(c.found[i - 1].strength, c.found[i].strength);
                } else {
                    EXPECT_GE(candidatePriority(c.found[i - 1]), candidatePriority(c.found[i]));
                }
            }
            // Comparing each entry with all earlier ones covers every pair once. 0.55 is the same
            // overlap limit that recipeMorph passes to suppressOverlaps.
            for (std::size_t k = 0; k < i; ++k) {
                EXPECT_LT(overlapOfSmaller(frameRect(c.found[i]), frameRect(c.found[k])), 0.55);
            }
        }
    }
}

// The strict finder step by step with whole 32-bit float images, as plainly as it is defined:
// the oracle for the 16-bit gradients and fused difference of the implementation.
std::vector<BarcodeCandidate> recipeMorph(const cv::Mat& input, int maxWidth) {
    const WorkingImage w = workingImage(input, maxWidth);
    cv::Mat blurred;
    cv::Mat gx;
    cv::Mat gy;
    cv::GaussianBlur(w.image, blurred, cv::Size(3, 3), 0);
    cv::Sobel(blurred, gx, CV_32F, 1, 0, 3);
    cv::Sobel(blurred, gy, CV_32F, 0, 1, 3);
    gx = cv::abs(gx);
    gy = cv::abs(gy);
    std::vector<BarcodeCandidate> found;
    // One pass for one bar direction. Subtracting the other gradient and clipping at zero leaves
    // pixels where direction a dominates; stretching these to 0..255 gives Otsu's threshold the
    // full 8-bit range to split.
    const auto trace = [&](const cv::Mat& a, const cv::Mat& b, cv::Size kernel) {
        cv::Mat d = a - b;
        d = cv::max(d, 0.0);
        cv::Mat mask;
        cv::normalize(d, mask, 0, 255, cv::NORM_MINMAX, CV_8U);
        cv::GaussianBlur(mask, mask, cv::Size(9, 9), 0);
        cv::threshold(mask, mask, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        // Two iterations dilate twice and then erode twice. A kernel 23 wide reaches 11 pixels to
        // each side, so gaps of up to 2 * 22 = 44 pixels between bars are closed in that
        // direction, and gaps of up to 12 in the 7-pixel direction.
        cv::morphologyEx(mask, mask, cv::MORPH_CLOSE,
                         cv::getStructuringElement(cv::MORPH_RECT, kernel), {-1, -1}, 2);
        // An empty kernel means 3 x 3. The single erosion removes specks thinner than three
        // pixels; the two dilations then leave what survives about one pixel larger on each side
        // than before.
        cv::erode(mask, mask, cv::Mat());
        cv::dilate(mask, mask, cv::Mat(), {-1, -1}, 2);
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        const double rows = w.image.rows;
        const double cols = w.image.cols;
        for (const auto& contour : contours) {
            const cv::RotatedRect box = cv::minAreaRect(contour);
            const double longSide = std::max(box.size.width, box.size.height);
            // A contour that is a straight line has a box with a zero side. The floor of one pixel
            // keeps the aspect finite.
            const double shortSide = std::max(std::min(box.size.width, box.size.height), 1.0f);
            const double area = longSide * shortSide;
            const double aspect = longSide / shortSide;
            const double fill = std::abs(cv::contourArea(contour)) / std::max(area, 1.0);
            // The limits are in working pixels, so they mean larger objects on the bench when the
            // image was reduced. A 36 x 18 box has an aspect of exactly 2 and stays; 36 x 19 falls
            // just below and is dropped.
            if (longSide < 36 || shortSide < 6 || aspect < 2 || area < 160 ||
                area > 0.35 * rows * cols || fill < 0.22) {
                continue;
            }
            const StripeMeasures m = measureStripes(w.image, box);
            const int touches = borderTouches(box, w.image.size());
            // Penalties for boxes that are large for the image; up to 34 % of the longer and 10 %
            // of the shorter image side they are zero. On a 1440 x 810 working image a long side
            // of 720 gives 12 * (0.5 - 0.34) = 1.92, which alone divides the strength by 1 + 3.69.
            const double p = 12 * std::max(longSide / std::max(rows, cols) - 0.34, 0.0);
            const double q =
                14 * std::max(shortSide / std::max(std::min(rows, cols), 1.0) - 0.1, 0.0);
            BarcodeCandidate c = measuredCandidate(CandidateSource::Morph, box, w.scale, m);
            c.borderTouches = touches;
            // The square root of the area is a length in working pixels, and dividing by the scale
            // makes strengths comparable between reductions. One touched side costs a factor of
            // 0.35, two or more 0.1225, and fewer than 6 transitions leave a quarter.
            c.strength = std::sqrt(area) * std::min(aspect, 10.0) * fill * m.score /
                         (1 + p * p + q * q) * std::pow(0.35, std::min(touches, 2)) *
                         (m.transitions >= 6 ? 1.0 : 0.25) / std::max(w.scale, 0.01);
            found.push_back(c);
        }
    };
    // Upright bars have strong horizontal gradients and need a wide kernel to join them; flat bars
    // need the same with the axes swapped. Keep this order of the passes: the stable sort leaves
    // equal strengths in the order they were found, and the test compares the lists index by
    // index.
    trace(gx, gy, {23, 7});
    trace(gy, gx, {7, 23});
    std::stable_sort(found.begin(), found.end(),
                     [](const BarcodeCandidate& a, const BarcodeCandidate& b) {
                         return a.strength > b.strength;
                     });
    suppressOverlaps(found, 0.55, 48);
    return found;
}

TEST(MorphFinders, StrictFinderMatchesThePlainRecipe) {
    const Scene tilted = barcodeScene(-20, {700, 500}, {3, 60, 10});
    const cv::Mat images[] = {busyBench(), tilted.grey, bench({1000, 700}, 25.0)};
    for (const cv::Mat& image : images) {
        // The 1000-pixel noise bench keeps its size at 1440 and is reduced at 960, so both paths
        // through the working image are compared.
        for (const int width : {1440, 960}) {
            const std::vector<BarcodeCandidate> expected = recipeMorph(image, width);
            const std::vector<BarcodeCandidate> found = findMorphCandidates(image, width);
            ASSERT_EQ(found.size(), expected.size());
            for (std::size_t i = 0; i < found.size(); ++i) {
                // Boxes are compared exactly, without a tolerance. They derive from the contour of
                // a binary mask, so a single outline pixel decided differently can already show up
                // here.
                EXPECT_EQ(found[i].box.center, expected[i].box.center);
                EXPECT_EQ(found[i].box.size, expected[i].box.size);
                EXPECT_EQ(found[i].box.angle, expected[i].box.angle);
                EXPECT_DOUBLE_EQ(found[i].strength, expected[i].strength);
                EXPECT_EQ(found[i].transitions, expected[i].transitions);
                EXPECT_EQ(found[i].borderTouches, expected[i].borderTouches);
            }
        }
    }
}

// A barcode seen at a slant: the symbol warped onto the quadrilateral `to`.
struct SlantedScene {
    cv::Mat grey;
    std::array<cv::Point2f, 4> bars;  // corners of the bar field: TL, TR, BR, BL
};

// The corners in `to` must run top-left, top-right, bottom-right, bottom-left, because they are
// paired with `from` by index. Another order would mirror or twist the symbol, and the expected
// bar corners with it.
SlantedScene slantedScene(const std::array<cv::Point2f, 4>& to) {
    const SymbolStyle style{3, 120, 10};
    const cv::Mat symbol = renderSymbol(Symbology::Code128, "SF1234567890123", style);
    const float w = static_cast<float>(symbol.cols);
    const float h = static_cast<float>(symbol.rows);
    const cv::Point2f from[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    const cv::Mat warp = cv::getPerspectiveTransform(from, to.data());
    SlantedScene scene{bench(), {}};
    cv::Mat drawn;
    // Everything outside the quadrilateral becomes white, so taking the minimum afterwards leaves
    // the noisy bench untouched there and only darker symbol pixels show.
    cv::warpPerspective(symbol, drawn, warp, scene.grey.size(), cv::INTER_LINEAR,
                        cv::BORDER_CONSTANT, cv::Scalar(255));
    scene.grey = cv::min(scene.grey, drawn);
    // The quiet zone is 10 modules of 3 pixels, so the bar field starts 30 pixels inside the
    // symbol on all four sides. It is mapped with the same matrix as the picture and so gives the
    // true bar corners after the slant.
    const float q = static_cast<float>(style.quietModules * style.module);
    const std::vector<cv::Point2f> field = {{q, q}, {w - q, q}, {w - q, h - q}, {q, h - q}};
    std::vector<cv::Point2f> mapped;
    cv::perspectiveTransform(field, mapped, warp);
    std::copy(mapped.begin(), mapped.end(), scene.bars.begin());
    return scene;
}

TEST(MorphFinders, PerspectiveOutlineFollowsTheBarField) {
    struct Case {
        const char* name;
        Finder finder;
        std::array<cv::Point2f, 4> to;
        bool slanted;
    };
    // The left edge is 320 pixels tall and the right one 200, so the top and bottom edges
    // converge. The rectangle below has parallel edges and must not be reported as slanted.
    const std::array<cv::Point2f, 4> trapezoid = {
        {{700, 400}, {1200, 440}, {1200, 640}, {700, 720}}};
    const std::array<cv::Point2f, 4> rectangle = {
        {{700, 400}, {1200, 400}, {1200, 640}, {700, 640}}};
    const Case cases[] = {
        {"trapezoid, strict", findMorphCandidates, trapezoid, true},
        {"trapezoid, from the turned copies", findSkewedMorphCandidates, trapezoid, true},
        {"rectangle, strict", findMorphCandidates, rectangle, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SlantedScene scene = slantedScene(c.to);
        const std::vector<BarcodeCandidate> found = c.finder(scene.grey, 1440);
        ASSERT_FALSE(found.empty());
        // The whole bar field; slivers along single bars may come with it.
        const BarcodeCandidate& field = *std::max_element(
            found.begin(), found.end(), [](const BarcodeCandidate& a, const BarcodeCandidate& b) {
                return a.box.size.area() < b.box.size.area();
            });
        EXPECT_EQ(field.hasPerspective, c.slanted);
        // The outline is in working pixels, corner for corner on the bar field.
        for (std::size_t k = 0; k < 4; ++k) {
            // Corners are compared by index, so the quad must keep the order of scene.bars, also
            // when it was found on a turned copy. The rectangle runs through this loop too: its
            // quad has to be filled although hasPerspective is false. Width 1440 means a scale of
            // 0.75, so the 8 bench pixels allowed are 6 working pixels.
            const cv::Point2f corner = field.perspectiveQuad[k] / field.scale;
            EXPECT_LT(cv::norm(corner - scene.bars[k]), 8.0) << "corner " << k;
        }
    }
}

TEST(MorphFinders, CodeInACornerTouchesTwoSides) {
    // Bars from the very top-left: the quiet zone lies outside the image.
    const Scene scene = barcodeScene(0, {150, 50}, {2, 80, 10});
    const std::vector<BarcodeCandidate> found = findMorphCandidates(scene.grey, 1440);
    ASSERT_FALSE(found.empty());
    // The symbol is 80 + 2 * 20 = 120 high and centred at y = 50, so its bars begin at row 10, or
    // 7.5 after reduction to 1440 x 810. That is within a sixtieth of the 810 rows, 13.5, and
    // counts as touching the top; the left side is the second.
    EXPECT_EQ(found.front().borderTouches, 2);
}

}  // namespace
}  // namespace lumenfold
