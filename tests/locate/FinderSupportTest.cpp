/*
 * Checks three building blocks of the finders against numbers worked out by hand: how many image
 * sides a box touches, how an image is reduced to a working width, and how a box found on a turned
 * copy is mapped back. Each test builds its own small input and shares no state with the others.
 */
#include "locate/FinderSupport.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace lumenfold {
namespace {

// A box 50 high centred at y = 30 starts at row 5 and touches; at y = 31 it starts at row 6 and
// does not. At the bottom the limit is 294, the last row 299 minus 5.
TEST(BorderTouches, SidesWithinASixtiethOfTheImage) {
    struct Case {
        cv::Point2f centre;
        cv::Size2f size;
        int touches;
    };
    // 600 x 300: 10 columns and 5 rows count as touching.
    const Case cases[] = {
        {{300, 150}, {100, 50}, 0}, {{300, 30}, {100, 50}, 1},   {{300, 31}, {100, 50}, 0},
        {{300, 269}, {100, 50}, 1}, {{300, 268}, {100, 50}, 0},  {{539, 150}, {100, 50}, 1},
        {{538, 150}, {100, 50}, 0}, {{60, 150}, {100, 50}, 1},   {{61, 150}, {100, 50}, 0},
        {{60, 30}, {100, 50}, 2},   {{300, 150}, {600, 300}, 4}, {{300, 150}, {700, 50}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.centre);
        EXPECT_EQ(borderTouches(cv::RotatedRect(c.centre, c.size, 0), {600, 300}), c.touches);
    }
    // Small images still allow two pixels.
    EXPECT_EQ(borderTouches(cv::RotatedRect({20, 15}, {10, 10}, 0), {60, 30}), 0);
    EXPECT_EQ(borderTouches(cv::RotatedRect({7, 7}, {10, 10}, 0), {60, 30}), 2);
}

TEST(WorkingImage, ReducesOnlyWiderImages) {
    const cv::Mat grey(1080, 1920, CV_8UC1, cv::Scalar(7));
    const WorkingImage same = workingImage(grey, 1920);
    // Equal data pointers show that an image that is narrow enough is handed on without copying
    // its pixels.
    EXPECT_EQ(same.image.data, grey.data);
    EXPECT_EQ(same.scale, 1.0);
    const WorkingImage reduced = workingImage(grey, 1200);
    EXPECT_EQ(reduced.image.size(), cv::Size(1200, 675));
    EXPECT_DOUBLE_EQ(reduced.scale, 0.625);
    // One row times 0.01 would round to nothing, so the height is held at one pixel.
    EXPECT_EQ(workingImage(cv::Mat(1, 1000, CV_8UC1), 10).image.size(), cv::Size(10, 1));
}

TEST(MapBox, FollowsATurnBack) {
    const cv::Mat grey(400, 600, CV_8UC1, cv::Scalar(0));
    RotatedView view;
    rotateAboutCentre(grey, 30, 0, view);
    // A box on the turned copy, mapped back, sits where the original turned to it came from.
    const cv::RotatedRect original({420, 120}, {120, 30}, 0);
    const cv::Mat forward = cv::getRotationMatrix2D(cv::Point2f(300, 200), 30, 1);
    // A positive angle turns counter-clockwise in getRotationMatrix2D but clockwise in
    // RotatedRect, hence -30.
    const cv::RotatedRect turned(mapPoint(forward, original.center), original.size, -30);
    const cv::RotatedRect back = mapBox(view.inverse, turned);
    EXPECT_NEAR(back.center.x, 420, 0.01);
    EXPECT_NEAR(back.center.y, 120, 0.01);
    // Sorting the sides keeps the check valid if width and height change places on the way back.
    EXPECT_NEAR(std::max(back.size.width, back.size.height), 120, 0.01);
    EXPECT_NEAR(std::min(back.size.width, back.size.height), 30, 0.01);
    BarcodeCandidate c;
    c.box = back;
    EXPECT_NEAR(normalizedAxisAngle(c), 0.0, 0.01);
}

}  // namespace
}  // namespace lumenfold
