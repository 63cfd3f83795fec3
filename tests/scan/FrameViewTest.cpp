/*
 * Checks that bgraView wraps the frame's own pixel buffer instead of copying it, so the frame must
 * outlive the view, and that a default-constructed frame gives an empty Mat.
 */
#include "scan/FrameView.h"

#include <gtest/gtest.h>

namespace lumenfold {
namespace {

TEST(FrameView, ViewSharesPixelsTopDown) {
    auto frame = makeBgraFrame(4, 2);
    frame->pixels[frame->stride + 2 * 4 + 1] = 77;  // row 1, column 2, green
    const FramePtr shared = frame;
    const cv::Mat view = bgraView(*shared);
    ASSERT_EQ(view.type(), CV_8UC4);
    EXPECT_EQ(view.data, shared->pixels.data());
    EXPECT_EQ(view.at<cv::Vec4b>(1, 2)[1], 77);

    DecodedFrame empty;
    EXPECT_TRUE(bgraView(empty).empty());
}

}  // namespace
}  // namespace lumenfold
