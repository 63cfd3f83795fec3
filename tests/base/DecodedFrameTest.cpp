#include "base/DecodedFrame.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "base/Ticks.h"

namespace lumenfold {
namespace {

TEST(DecodedFrame, PackedBgraLayoutAndSizeLimits) {
    auto frame = makeBgraFrame(3, 2);
    EXPECT_EQ(frame->stride, 12);
    EXPECT_EQ(frame->pixels.size(), 24u);

    EXPECT_FALSE(bgraFrameBytes(0, 10).has_value());
    EXPECT_FALSE(bgraFrameBytes(10, -1).has_value());
    // stride * height must fit in 32 bits.
    EXPECT_TRUE(bgraFrameBytes(32768, 32767).has_value());
    EXPECT_FALSE(bgraFrameBytes(32768, 32768).has_value());
    EXPECT_THROW(makeBgraFrame(0, 1), std::invalid_argument);
}

TEST(Ticks, MonotonicHundredNanosecondUnits) {
    const Ticks a = nowTicks();
    const Ticks b = nowTicks();
    EXPECT_LE(a, b);
    EXPECT_EQ(millisecondsToTicks(260), 2'600'000);
    EXPECT_EQ(ticksToMilliseconds(2'609'999), 260);
}

}  // namespace
}  // namespace lumenfold
