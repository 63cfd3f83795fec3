/*
 * Exercises the image preparation steps on small drawn images, from shrinking and grey cropping
 * through rotation, contrast, sharpening and binarizing to stripe direction and smoothing along
 * bars. Each test draws its own input, so the tests share no state and can run in any order. Two
 * steps meet in one test: the angle from stripeAngle goes unchanged into rotateWithMirroredBorder
 * and must turn tilted bars upright, which ties their sign conventions together.
 */
#include "scan/ImagePrep.h"

#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/fixtures/Symbols.h"

namespace lumenfold {
namespace {

TEST(ShrinkToWidth, ShrinksKeepingAspectAndNeverEnlarges) {
    struct Case {
        cv::Size input;
        int maxWidth;
        cv::Size expected;
    };
    const Case cases[] = {
        {{1920, 1080}, 960, {960, 540}},
        {{1000, 333}, 500, {500, 166}},  // rint: 166.5 rounds to even
        {{800, 600}, 800, {800, 600}},
        {{640, 480}, 1440, {640, 480}},
        {{4000, 1}, 100, {100, 1}},  // height at least 1
    };
    for (const Case& c : cases) {
        const cv::Mat in(c.input, CV_8UC1, cv::Scalar(9));
        const cv::Mat out = shrinkToWidth(in, c.maxWidth);
        EXPECT_EQ(out.size(), c.expected) << c.input << " to " << c.maxWidth;
        if (c.input.width <= c.maxWidth) {
            EXPECT_EQ(out.data, in.data) << "unchanged image is shared, not copied";
        }
    }
}

TEST(CropToGray, ConvertsTheRectangleOnly) {
    auto frame = makeBgraFrame(8, 6);
    // This Mat is only a header over the frame's buffer, so drawing into it fills the frame
    // itself. The stride is passed so that rows land correctly even if they carry padding.
    cv::Mat view(frame->height, frame->width, CV_8UC4, frame->pixels.data(),
                 static_cast<size_t>(frame->stride));
    view.setTo(cv::Scalar(0, 0, 0, 255));
    // White covers columns 2 to 4 and rows 1 to 2. The crop starts at (2, 1) but is one column and
    // one row larger, so its column 3 and row 2 must stay black.
    view(cv::Rect(2, 1, 3, 2)).setTo(cv::Scalar(255, 255, 255, 255));
    const cv::Mat grey = cropToGray(*frame, cv::Rect(2, 1, 4, 3));
    ASSERT_EQ(grey.size(), cv::Size(4, 3));
    ASSERT_EQ(grey.type(), CV_8UC1);
    EXPECT_EQ(grey.at<uchar>(0, 0), 255);
    EXPECT_EQ(grey.at<uchar>(1, 2), 255);
    EXPECT_EQ(grey.at<uchar>(0, 3), 0);
    EXPECT_EQ(grey.at<uchar>(2, 0), 0);
    // Columns 6 to 9 do not fit a frame 8 wide; the rectangle must be refused, not clipped.
    EXPECT_THROW(cropToGray(*frame, cv::Rect(6, 0, 4, 2)), std::invalid_argument);
}

TEST(RotateWithMirroredBorder, CornersMirrorTheImageNeverAPlainMargin) {
    // Bars run up to the left edge; beyond it the rotated copy must show bars again, never a
    // plain margin a reader would take for a quiet zone.
    cv::Mat image(60, 100, CV_8UC1, cv::Scalar(200));
    for (int x = 0; x < 40; x += 4) {
        image.colRange(x, x + 2).setTo(cv::Scalar(10));
    }
    // A plain Mat assignment would share the pixels and compare the image with itself, so a deep
    // copy is needed.
    const cv::Mat before = image.clone();
    const cv::Mat out = rotateWithMirroredBorder(image, 90.0);
    ASSERT_EQ(out.size(), image.size());
    ASSERT_EQ(out.type(), CV_8UC1);
    EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0.0) << "input must stay untouched";
    // Turned by 90 degrees the 100 x 60 image leaves bands of 20 columns on either side
    // uncovered; the left one shows the image's top rows mirrored, which hold the bars'
    // stripes, turned to run across.
    cv::Mat band;
    // Averaging each row keeps stripes that run across: dark rows stay near 10 and light ones near
    // 200. A plain margin would give one value everywhere, which cannot be both below 60 and above
    // 150.
    cv::reduce(out.colRange(0, 18).rowRange(60 - 40, 60), band, 1, cv::REDUCE_AVG, CV_32F);
    double low = 0;
    double high = 0;
    cv::minMaxLoc(band, &low, &high);
    EXPECT_LT(low, 60.0);
    EXPECT_GT(high, 150.0);
}

TEST(RotateWithMirroredBorder, PositiveAngleTurnsCounterClockwise) {
    cv::Mat image(81, 81, CV_8UC1, cv::Scalar(255));
    // The patch is centred on (62, 40), 22 pixels right of the image centre (40, 40), so a quarter
    // turn counter-clockwise takes it to (40, 18).
    image(cv::Rect(60, 38, 5, 5)).setTo(cv::Scalar(0));  // right of the centre
    const cv::Mat out = rotateWithMirroredBorder(image, 90.0);
    cv::Point darkest;
    // The position found is one pixel of the 5 x 5 patch, perhaps a corner two pixels off its
    // centre, hence the tolerance of 3 below.
    cv::minMaxLoc(out, nullptr, nullptr, &darkest);
    // Right of the centre turns to above it on screen.
    EXPECT_NEAR(darkest.x, 40, 3);
    EXPECT_NEAR(darkest.y, 18, 3);
}

TEST(ApplyClahe, StretchesLowContrastWithTheEngineSettings) {
    const cv::Ptr<cv::CLAHE> clahe = makeClahe();
    EXPECT_DOUBLE_EQ(clahe->getClipLimit(), 2.0);
    EXPECT_EQ(clahe->getTilesGridSize(), cv::Size(8, 8));

    cv::Mat image(64, 256, CV_8UC1);
    cv::RNG rng(3);
    // The upper bound is exclusive, so values run from 100 to 139 with a standard deviation of
    // about 11.5; the output must exceed about 17.
    rng.fill(image, cv::RNG::UNIFORM, 100, 140);
    const cv::Mat before = image.clone();
    const cv::Mat out = applyClahe(image, *clahe);
    cv::Scalar mean;
    cv::Scalar inSpread;
    cv::Scalar outSpread;
    cv::meanStdDev(image, mean, inSpread);
    cv::meanStdDev(out, mean, outSpread);
    EXPECT_GT(outSpread[0], 1.5 * inSpread[0]);
    EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0.0);
}

TEST(LightSharpen, OvershootsEdgesAndKeepsFlatAreas) {
    cv::Mat image(20, 40, CV_8UC1, cv::Scalar(50));
    image.colRange(20, 40).setTo(cv::Scalar(200));
    const cv::Mat out = lightSharpen(image);
    ASSERT_EQ(out.type(), CV_8UC1);
    EXPECT_EQ(out.at<uchar>(10, 2), 50);
    EXPECT_EQ(out.at<uchar>(10, 37), 200);
    EXPECT_LT(out.at<uchar>(10, 19), 50);
    EXPECT_GT(out.at<uchar>(10, 20), 200);
    // 1.35 x 200 - 0.35 x blur(200 side next to the edge) = 200 + 0.35 x (200 - blur).
    cv::Mat blurred;
    // Next to the edge the blur gives about 155, so the bright side rises to about 200 + 0.35 x 45
    // = 216. The tolerance of 1 absorbs the rounding of both 8-bit images.
    cv::GaussianBlur(image, blurred, cv::Size(0, 0), 1.0, 1.0);
    EXPECT_NEAR(out.at<uchar>(10, 20), 200 + 0.35 * (200 - blurred.at<uchar>(10, 20)), 1.0);

    // With full contrast the overshoot leaves the 8-bit range on both sides, so it must clamp to 0
    // and 255 and not wrap around.
    cv::Mat hard(20, 40, CV_8UC1, cv::Scalar(0));
    hard.colRange(20, 40).setTo(cv::Scalar(255));
    const cv::Mat saturated = lightSharpen(hard);
    EXPECT_EQ(saturated.at<uchar>(10, 19), 0);
    EXPECT_EQ(saturated.at<uchar>(10, 20), 255);
}

TEST(AdaptiveBinarize, CapsWidthAndKeepsDarkMarks) {
    cv::Mat page(100, 2000, CV_8UC1, cv::Scalar(210));
    page.rowRange(40, 60).setTo(cv::Scalar(40));
    const cv::Mat out = adaptiveBinarize(page);
    // The width is capped from 2000 to 1800, a factor of 0.9, so the height becomes 90 and the
    // dark band moves from rows 40-59 to rows 36-53, around the row 45 probed below.
    ASSERT_EQ(out.size(), cv::Size(1800, 90));
    EXPECT_EQ(cv::countNonZero((out != 0) & (out != 255)), 0);
    EXPECT_EQ(out.at<uchar>(45, 900), 0);
    EXPECT_EQ(out.at<uchar>(5, 900), 255);

    // On flat ground no pixel is darker than its surroundings, so every one must come out white.
    const cv::Mat uniform(50, 50, CV_8UC1, cv::Scalar(90));
    EXPECT_EQ(cv::countNonZero(adaptiveBinarize(uniform)), 50 * 50);
}

// Smooth stripes of the given period whose bars are turned counter-clockwise by degrees
// from upright. Smooth, because Sobel's own angular error grows on hard, narrow edges.
cv::Mat stripes(cv::Size size, double period, double degrees) {
    cv::Mat image(size, CV_8UC1);
    const double t = degrees * CV_PI / 180.0;
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            // Distance measured across the bars: at 0 degrees it is x, giving upright bars, and at
            // 90 degrees it is -y, giving horizontal ones.
            const double across = x * std::cos(t) - y * std::sin(t);
            image.at<uchar>(y, x) =
                cv::saturate_cast<uchar>(128 + 100 * std::sin(2 * CV_PI * across / period));
        }
    }
    return image;
}

TEST(StripeAngle, FindsTheBarDirection) {
    struct Case {
        const char* name;
        cv::Mat image;
        double coherence;
        double angle;  // horizontal bars are compared as |angle|: the sign is arbitrary there
    };
    // The expected angle is the correction, not the tilt: bars turned by +10 degrees give -10, the
    // rotation that brings them upright.
    const Case cases[] = {
        {"upright bars", stripes({400, 300}, 32, 0.0), 1.0, 0.0},
        {"horizontal bars", stripes({400, 300}, 32, 90.0), 1.0, 90.0},
        {"bars turned 10 degrees counter-clockwise", stripes({400, 300}, 32, 10.0), 1.0, -10.0},
        {"bars turned 10 degrees clockwise", stripes({400, 300}, 32, -10.0), 1.0, 10.0},
        // Measured on a copy shrunk to 720 columns; the direction survives.
        {"wide page", stripes({1600, 400}, 64, 20.0), 1.0, -20.0},
        {"uniform", cv::Mat(200, 300, CV_8UC1, cv::Scalar(128)), 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StripeOrientation s = stripeAngle(c.image);
        EXPECT_NEAR(s.coherence, c.coherence, 0.01);
        // Only the horizontal case drops the sign, since +90 and -90 describe the same bars; the
        // other cases still catch a flipped sign.
        const double angle = c.angle == 90.0 ? std::abs(s.angleDegrees) : s.angleDegrees;
        EXPECT_NEAR(angle, c.angle, 0.5);
    }
}

TEST(StripeAngle, RotatingByTheAngleTurnsABarcodeUpright) {
    cv::Mat canvas = fixtures::blankCanvas({600, 500});
    fixtures::placeSymbol(
        canvas, fixtures::renderSymbol(fixtures::Symbology::Code128, "1234567890", {4, 200}),
        {300, 250}, 15.0);
    const StripeOrientation tilted = stripeAngle(canvas);
    EXPECT_GT(tilted.coherence, 0.8);
    EXPECT_NEAR(tilted.angleDegrees, -15.0, 2.0);  // Sobel reads hard edges a little short
    const StripeOrientation upright =
        stripeAngle(rotateWithMirroredBorder(canvas, tilted.angleDegrees));
    EXPECT_NEAR(upright.angleDegrees, 0.0, 2.0);
}

TEST(BlurAlongStripes, SmoothsOnlyAlongTheBars) {
    cv::Mat bars(40, 40, CV_8UC1, cv::Scalar(255));
    for (int x = 0; x < bars.cols; x += 4) {
        bars.colRange(x, x + 2).setTo(cv::Scalar(0));
    }
    // Every column is constant, so averaging along it changes nothing, even at the top and bottom
    // rows, where a border filled with black would darken the result.
    EXPECT_EQ(cv::norm(blurAlongStripes(bars, 15), bars, cv::NORM_INF), 0.0);

    cv::Mat line(40, 40, CV_8UC1, cv::Scalar(255));
    line.row(20).setTo(cv::Scalar(0));
    // A length of 7 reaches 3 rows either way, so the black row 20 affects rows 17 to 23 and
    // leaves 16 and 24 white.
    const cv::Mat out = blurAlongStripes(line, 7);
    for (int y = 17; y <= 23; ++y) {
        EXPECT_EQ(out.at<uchar>(y, 10), 219) << "row " << y;  // 255 x 6/7, rounded
    }
    EXPECT_EQ(out.at<uchar>(16, 10), 255);
    EXPECT_EQ(out.at<uchar>(24, 10), 255);
}

}  // namespace
}  // namespace lumenfold
