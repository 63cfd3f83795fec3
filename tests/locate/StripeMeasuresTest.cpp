/*
 * Checks how strongly an image region resembles parallel bars, using synthetic barcodes, noise,
 * flat fields and stripes whose answers are known. A scene builder draws a symbol and returns the
 * rotated box around its bars, and the tests pass such image and box pairs to measureStripes. A
 * slow recipe built from whole-image OpenCV calls recomputes each measure, so the fast routine can
 * be compared with it field by field. Further tests pin down the patch sampled under a box (size
 * limits, fill outside the image) and the box-free yes or no answer for a whole image. Noise uses
 * a fixed seed, which keeps the thresholds repeatable.
 */
#include "locate/StripeMeasures.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/fixtures/Symbols.h"

namespace lumenfold {
namespace {

using fixtures::blankCanvas;
using fixtures::placeSymbol;
using fixtures::renderSymbol;
using fixtures::Symbology;
using fixtures::SymbolStyle;

// A Code 128 symbol on a white canvas and the box around its bars (quiet zone excluded).
struct BarcodeScene {
    cv::Mat grey;
    cv::RotatedRect bars;
    int edges = 0;  // bar edges along one row of the symbol
};

// Draws the symbol at the canvas centre and derives the box from the same style, so no finder is
// involved. The quiet zone is 10 modules of 3 pixels, so 30 columns come off each side of the
// symbol's width. The box takes the negated angle because cv::RotatedRect turns the opposite way
// to placeSymbol.
BarcodeScene barcodeScene(double angleDegrees) {
    const SymbolStyle style{3, 120, 10};
    const cv::Mat symbol = renderSymbol(Symbology::Code128, "LF2024061800", style);
    BarcodeScene scene;
    scene.grey = blankCanvas({1000, 700});
    const cv::Point2f centre(500.0f, 350.0f);
    placeSymbol(scene.grey, symbol, centre, angleDegrees);
    const int quiet = style.quietModules * style.module;
    scene.bars = cv::RotatedRect(centre,
                                 cv::Size2f(static_cast<float>(symbol.cols - 2 * quiet),
                                            static_cast<float>(style.barHeight)),
                                 static_cast<float>(-angleDegrees));
    // Edges are counted on the symbol before it is placed, so the count is exact and does not
    // depend on the angle.
    const uchar* row = symbol.ptr<uchar>(symbol.rows / 2);
    for (int x = 1; x < symbol.cols; ++x) {
        scene.edges += row[x] != row[x - 1] ? 1 : 0;
    }
    return scene;
}

cv::Mat noiseImage() {
    cv::Mat noise(600, 800, CV_8UC1);
    cv::RNG rng(7);
    // The upper bound of a uniform fill is exclusive, so 256 gives the full range 0 to 255.
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    return noise;
}

// The measures step by step with whole OpenCV images, as plainly as they are defined: the
// oracle for the single-pass implementation.
StripeMeasures recipeMeasures(const cv::Mat& grey, const cv::RotatedRect& box) {
    // The recipe starts from stripePatch, so it vouches for the measures and not for the sampling,
    // which the StripePatch tests check.
    const cv::Mat patch = stripePatch(grey, box);
    const int cols = patch.cols;
    const int rows = patch.rows;
    cv::Mat gx;
    cv::Mat gy;
    // Float output keeps the negative slopes of light-to-dark edges until the absolute value is
    // taken; an 8-bit result would clip them to 0.
    cv::Sobel(patch, gx, CV_32F, 1, 0, 3);
    cv::Sobel(patch, gy, CV_32F, 0, 1, 3);
    gx = cv::abs(gx);
    gy = cv::abs(gy);
    StripeMeasures m;
    // The floor of 1.0 keeps ideal bars, with almost no vertical gradient, from dividing by zero;
    // a flat patch gives 0 / 1 = 0.
    m.anisotropy = cv::mean(gx)[0] / std::max(cv::mean(gy)[0], 1.0);

    cv::Mat profile;
    cv::reduce(patch, profile, 0, cv::REDUCE_AVG, CV_32F);
    cv::Scalar mean;
    cv::Scalar stddev;
    cv::meanStdDev(profile, mean, stddev);
    // The step follows the contrast but never drops below 4 grey levels: a deviation of 100 asks
    // for 24, a flat profile for 4.
    const double step = std::max(0.24 * stddev[0], 4.0);
    bool previous = false;
    for (int i = 1; i < cols; ++i) {
        const bool strong = std::abs(profile.at<float>(i) - profile.at<float>(i - 1)) >= step;
        // Only the first of several adjacent strong steps counts, so an edge blurred over three
        // columns is one transition.
        m.transitions += strong && !previous ? 1 : 0;
        previous = strong;
    }

    // Each end is a tenth of the width, so 124 columns give ends of 12 and a middle of 100. The
    // whole width stands in for the middle when the ends leave nothing between them.
    const int k = std::max(cols / 10, 1);
    const double ends =
        (cv::mean(gx.colRange(0, k))[0] + cv::mean(gx.colRange(cols - k, cols))[0]) / 2.0;
    const double middle = 2 * k < cols ? cv::mean(gx.colRange(k, cols - k))[0] : cv::mean(gx)[0];
    // Adding 1 to both sides avoids dividing by zero on blank ends and makes a patch without
    // gradient come out at exactly 1.
    m.quietRatio = (middle + 1.0) / (ends + 1.0);

    // Reuses mean and stddev, which held the profile's values until here, so the transition step
    // has to be computed first.
    cv::meanStdDev(gx, mean, stddev);
    cv::Mat mask;
    cv::threshold(gx, mask, std::max(0.35 * stddev[0] + mean[0], 10.0), 1.0, cv::THRESH_BINARY);
    cv::Mat share;
    // Averaging the 0 or 1 mask down each column gives the share of rows that have an edge there.
    cv::reduce(mask, share, 0, cv::REDUCE_AVG, CV_64F);
    int edgeRuns = 0;
    int longEdges = 0;
    int anyEdges = 0;
    previous = false;
    for (int i = 0; i < cols; ++i) {
        const double q = share.at<double>(i);
        // Runs of columns are counted here, but longEdges and anyEdges count single columns. A
        // column reaching 0.6 also reaches 0.15, so edgeContinuity cannot exceed 1.
        edgeRuns += q >= 0.4 && !previous ? 1 : 0;
        previous = q >= 0.4;
        longEdges += q >= 0.6 ? 1 : 0;
        anyEdges += q >= 0.15 ? 1 : 0;
    }
    // Edge runs can outnumber transitions, hence the clamp; 18 runs for 20 transitions give 0.9.
    m.edgeConsistency =
        m.transitions >= 1 ? std::clamp(double(edgeRuns) / m.transitions, 0.0, 1.0) : 0.0;
    m.edgeContinuity = anyEdges > 0 ? double(longEdges) / anyEdges : 0.0;

    cv::Mat before;
    double total = 0.0;
    int count = 0;
    // Multiplying before dividing makes the five bands cover all rows: 18 rows split at 0, 3, 7,
    // 10, 14 and 18. Neighbouring bands are compared, giving at most four correlations.
    for (int band = 0; band < 5; ++band) {
        cv::Mat columnMeans;
        cv::Mat smoothed;
        cv::reduce(gx.rowRange(rows * band / 5, rows * (band + 1) / 5), columnMeans, 0,
                   cv::REDUCE_AVG, CV_32F);
        cv::GaussianBlur(columnMeans, smoothed, cv::Size(5, 1), 0.0);
        if (!before.empty()) {
            cv::Scalar m1, s1, m2, s2;
            cv::meanStdDev(before, m1, s1);
            cv::meanStdDev(smoothed, m2, s2);
            // A band with almost no variation has no meaningful correlation and would divide by
            // nearly zero, so its pairs are left out of both total and count.
            if (s1[0] >= 1.0 && s2[0] >= 1.0) {
                cv::Mat a, b;
                cv::subtract(before, m1, a, cv::noArray(), CV_64F);
                cv::subtract(smoothed, m2, b, cv::noArray(), CV_64F);
                total += std::clamp(cv::mean(a.mul(b))[0] / (s1[0] * s2[0]), -1.0, 1.0);
                ++count;
            }
        }
        // This shares the pixels instead of copying them. Because smoothed is declared inside the
        // loop, the next blur writes to a new matrix and leaves this profile intact.
        before = smoothed;
    }
    m.bandCorrelation = count > 0 ? total / count : 0.0;
    // The clamps bound the score between 1 * 0.5 * 0.7 * 0.25 = 0.0875 and 5 * 5 * 3 * 2 = 150.
    // Band correlation and edge continuity do not enter it.
    m.score = (std::min(m.transitions, 80) / 20.0 + 1.0) * std::clamp(m.anisotropy, 0.5, 5.0) *
              std::clamp(m.quietRatio, 0.7, 3.0) *
              std::clamp(2.5 * m.edgeConsistency + 0.25, 0.25, 2.0);
    return m;
}

TEST(MeasureStripes, SinglePassMatchesTheStepByStepRecipe) {
    const cv::Mat noise = noiseImage();
    const BarcodeScene tilted = barcodeScene(-38.0);
    const BarcodeScene upright = barcodeScene(0.0);
    struct Case {
        const char* name;
        // Held by reference, so the images must outlive the table.
        const cv::Mat& grey;
        cv::RotatedRect box;
    };
    const Case cases[] = {
        {"tilted barcode", tilted.grey, tilted.bars},
        {"upright barcode, tall box", upright.grey,
         cv::RotatedRect(upright.bars.center, {120, 369}, -90)},
        {"half off the barcode", upright.grey, cv::RotatedRect({650, 330}, {300, 60}, 10)},
        {"over the image edge", tilted.grey, cv::RotatedRect({20, 680}, {260, 90}, 65)},
        {"tiny box", tilted.grey, cv::RotatedRect({500, 350}, {12, 3}, 80)},
        {"huge box", tilted.grey, cv::RotatedRect({500, 350}, {1500, 400}, -3)},
        {"noise", noise, cv::RotatedRect({400, 300}, {300, 80}, 0)},
        {"noise at an angle", noise, cv::RotatedRect({300, 200}, {500, 150}, 133)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StripeMeasures fast = measureStripes(c.grey, c.box);
        const StripeMeasures plain = recipeMeasures(c.grey, c.box);
        // The tolerance is absolute for values up to 1 and relative above: a score of 60 may
        // differ by 6e-5.
        const auto near = [](double a, double b) {
            return std::abs(a - b) <= 1e-6 * std::max(1.0, std::abs(b));
        };
        EXPECT_EQ(fast.transitions, plain.transitions);
        EXPECT_PRED2(near, fast.anisotropy, plain.anisotropy);
        EXPECT_PRED2(near, fast.quietRatio, plain.quietRatio);
        EXPECT_PRED2(near, fast.edgeConsistency, plain.edgeConsistency);
        EXPECT_PRED2(near, fast.edgeContinuity, plain.edgeContinuity);
        EXPECT_PRED2(near, fast.bandCorrelation, plain.bandCorrelation);
        EXPECT_PRED2(near, fast.score, plain.score);
    }
}

TEST(MeasureStripes, IdealBarcodeLooksStripedAtAnyAngle) {
    for (const double angle : {0.0, 30.0, -45.0, 90.0, 160.0}) {
        SCOPED_TRACE(angle);
        const BarcodeScene scene = barcodeScene(angle);
        const StripeMeasures m = measureStripes(scene.grey, scene.bars);
        // Edges of one-module bars blur into one run; never more runs than edges.
        EXPECT_GE(m.transitions, 30);
        EXPECT_LE(m.transitions, scene.edges);
        EXPECT_GT(m.anisotropy, 10.0);
        EXPECT_GT(m.quietRatio, 5.0);
        EXPECT_GT(m.edgeConsistency, 0.9);
        EXPECT_GT(m.bandCorrelation, 0.95);
        EXPECT_GT(m.edgeContinuity, 0.9);
        // The bounds above put the last three factors at their caps, 5 * 3 * 2 = 30, so reaching
        // 80 takes at least 34 transitions: 2.7 * 30 = 81.
        EXPECT_GE(m.score, 80.0);
    }
}

TEST(MeasureStripes, WideBarsGiveOneTransitionPerEdge) {
    // Ten black bars 20 pixels wide with white all around: 20 edges, each one run of steps,
    // each an edge through every row.
    cv::Mat grey = blankCanvas({1000, 300});
    for (int bar = 0; bar < 10; ++bar) {
        // The bars span x from 300 to 680, centred on 490, so the 400-wide box below holds all of
        // them with 10 pixels to spare at each end.
        grey(cv::Rect(300 + 40 * bar, 0, 20, 300)).setTo(0);
    }
    const StripeMeasures m = measureStripes(grey, cv::RotatedRect({490, 150}, {400, 100}, 0));
    EXPECT_EQ(m.transitions, 20);
    EXPECT_DOUBLE_EQ(m.edgeConsistency, 1.0);
    EXPECT_DOUBLE_EQ(m.edgeContinuity, 1.0);
    EXPECT_GT(m.bandCorrelation, 0.99);
    EXPECT_GT(m.quietRatio, 3.0);
    // (20/20 + 1) * clamp(anisotropy) 5 * clamp(quietRatio) 3 * clamp(2.5 + 0.25) 2
    EXPECT_DOUBLE_EQ(m.score, 60.0);
}

TEST(MeasureStripes, NoiseAndUniformScoreLow) {
    const cv::Mat noise = noiseImage();
    const BarcodeScene reference = barcodeScene(0.0);
    const double barcodeScore = measureStripes(reference.grey, reference.bars).score;
    for (const cv::RotatedRect& box :
         {cv::RotatedRect({400, 300}, {300, 80}, 0), cv::RotatedRect({400, 300}, {500, 120}, 30),
          cv::RotatedRect({400, 300}, {60, 20}, -70)}) {
        SCOPED_TRACE(box.angle);
        const StripeMeasures m = measureStripes(noise, box);
        EXPECT_GT(m.anisotropy, 0.8);
        EXPECT_LT(m.anisotropy, 1.3);
        EXPECT_LT(m.edgeContinuity, 0.1);
        EXPECT_LT(m.score, barcodeScore / 8);
    }

    // Nothing varies: no steps, no gradient, ends as busy as the middle.
    const StripeMeasures flat =
        measureStripes(blankCanvas({400, 300}, 90), cv::RotatedRect({200, 150}, {200, 60}, 20));
    EXPECT_EQ(flat.transitions, 0);
    EXPECT_EQ(flat.anisotropy, 0.0);
    EXPECT_EQ(flat.quietRatio, 1.0);
    EXPECT_EQ(flat.edgeConsistency, 0.0);
    EXPECT_EQ(flat.bandCorrelation, 0.0);
    EXPECT_EQ(flat.edgeContinuity, 0.0);
    // With no transitions the first factor is 1, and the zero anisotropy and consistency are
    // raised to their lower limits, giving 0.125. The box must stay well inside the image, since
    // the grey 235 read outside would form an edge against 90.
    EXPECT_DOUBLE_EQ(flat.score, 1.0 * 0.5 * 1.0 * 0.25);
}

TEST(MeasureStripes, TallBoxIsTheSameRegionTurnedAQuarter) {
    const BarcodeScene scene = barcodeScene(30.0);
    const cv::RotatedRect wide = scene.bars;
    // Swapping the sides and adding 90 degrees describes the same rectangle, so the result must
    // not depend on which side is called the width.
    const cv::RotatedRect tall(wide.center, cv::Size2f(wide.size.height, wide.size.width),
                               wide.angle + 90.0f);
    const StripeMeasures a = measureStripes(scene.grey, wide);
    const StripeMeasures b = measureStripes(scene.grey, tall);
    EXPECT_EQ(a.transitions, b.transitions);
    EXPECT_DOUBLE_EQ(a.anisotropy, b.anisotropy);
    EXPECT_DOUBLE_EQ(a.score, b.score);
}

TEST(MeasureStripes, WantsAGreyImage) {
    const cv::Mat colour(100, 100, CV_8UC3, cv::Scalar(0, 0, 0));
    // A colour image must raise an error instead of yielding measures, so callers convert to grey
    // first.
    EXPECT_THROW(measureStripes(colour, cv::RotatedRect({50, 50}, {60, 20}, 0)), cv::Exception);
}

TEST(StripePatch, SizeClampsToItsLimits) {
    struct Case {
        cv::Size2f box;
        cv::Size expected;
    };
    const Case cases[] = {
        {{10, 4}, {64, 7}},          // small boxes are magnified
        {{100, 20}, {124, 18}},      // 1.24 x long side, 0.9 x short side
        {{20, 100}, {124, 18}},      // the long side always runs along x
        {{60.5f, 30}, {75, 27}},     // rounded: 75.02, 27
        {{2000, 300}, {1200, 100}},  // large boxes are reduced
    };
    // The size depends on the box alone: the 2000-wide box exceeds this image and still gives a
    // full patch. Proportions are not kept at the limits, as 2480 x 270 becomes 1200 x 100.
    const cv::Mat grey = blankCanvas({300, 200}, 40);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.box);
        const cv::Mat patch = stripePatch(grey, cv::RotatedRect({150, 100}, c.box, 15));
        EXPECT_EQ(patch.size(), c.expected);
        EXPECT_EQ(patch.type(), CV_8UC1);
    }
}

TEST(StripePatch, OutsideTheImageReadsGrey235) {
    const cv::Mat grey = blankCanvas({400, 300}, 100);
    // Centred on the left edge: the left half of the patch lies outside the image.
    const cv::RotatedRect box({0, 150}, {200, 60}, 0);
    const cv::Mat patch = stripePatch(grey, box);
    for (int row = 0; row < patch.rows; ++row) {
        EXPECT_EQ(patch.at<uchar>(row, 0), 235);
        // Staying two columns off the centre avoids pixels that interpolation may blend across the
        // image edge.
        EXPECT_EQ(patch.at<uchar>(row, patch.cols / 2 - 2), 235);
        EXPECT_EQ(patch.at<uchar>(row, patch.cols / 2 + 2), 100);
        EXPECT_EQ(patch.at<uchar>(row, patch.cols - 1), 100);
    }
    // Measured, not rejected: the image edge is the one step.
    const StripeMeasures m = measureStripes(grey, box);
    // The profile falls from 235 to 100, a drop of 135 against a required step of about 0.24 *
    // 67.5 = 16.
    EXPECT_EQ(m.transitions, 1);
    EXPECT_GT(m.anisotropy, 1.0);

    const cv::Mat away = stripePatch(grey, cv::RotatedRect({-500, -500}, {80, 20}, 10));
    // A box wholly outside still yields a patch, filled with 235 throughout.
    EXPECT_EQ(cv::countNonZero(away != 235), 0);
}

TEST(LooksLikeBarcode, WantsStrongOneDirectionalEdges) {
    cv::Mat checker(400, 600, CV_8UC1);
    for (int y = 0; y < checker.rows; ++y) {
        for (int x = 0; x < checker.cols; ++x) {
            // Squares of 8 pixels have equally strong edges in both directions, so strength alone
            // must not be enough.
            checker.at<uchar>(y, x) = ((x / 8 + y / 8) % 2) ? 255 : 0;
        }
    }
    cv::Mat faint = blankCanvas({600, 400}, 120);
    for (int x = 0; x < faint.cols; x += 8) {
        // These stripes run in one direction but differ by only 3 grey levels, so direction alone
        // must not be enough either.
        faint.colRange(x, x + 4).setTo(123);
    }
    struct Case {
        const char* name;
        cv::Mat grey;
        bool expected;
    };
    const Case cases[] = {
        {"upright barcode", barcodeScene(0.0).grey, true},
        {"barcode turned 90 degrees", barcodeScene(90.0).grey, true},
        {"uniform", blankCanvas({600, 400}, 128), false},
        {"noise", noiseImage(), false},
        {"checkerboard", checker, false},
        {"faint stripes", faint, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(looksLikeBarcode(c.grey), c.expected) << c.name;
    }
}

TEST(LooksLikeBarcode, JudgesWideImagesAtWidth600) {
    // Shrunk from 2400 to 600 columns, four-pixel stripes become a one-pixel alternation that
    // the 3-tap derivative does not see; at full width they would count.
    cv::Mat fine = blankCanvas({2400, 400}, 255);
    for (int x = 0; x < fine.cols; x += 8) {
        fine.colRange(x, x + 4).setTo(0);
    }
    EXPECT_FALSE(looksLikeBarcode(fine));
    cv::Mat coarse = blankCanvas({2400, 400}, 255);
    for (int x = 0; x < coarse.cols; x += 32) {
        coarse.colRange(x, x + 16).setTo(0);
    }
    // Stripes of 16 pixels shrink to four columns, wide enough for the derivative to meet a real
    // edge at each border.
    EXPECT_TRUE(looksLikeBarcode(coarse));
}

}  // namespace
}  // namespace lumenfold
