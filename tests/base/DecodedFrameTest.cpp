/*
 * Checks how BGRA frames are allocated and how ticks convert. A frame is asked for by width and
 * height and comes back with its stride and pixel buffer already sized, either zeroed or left for
 * the caller to overwrite. bgraFrameBytes does the size check without allocating.
 */
#include "base/DecodedFrame.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/Ticks.h"

namespace lumenfold {
namespace {

TEST(DecodedFrame, PackedBgraLayoutAndSizeLimits) {
    // A pixel takes 4 bytes and rows have no padding: 3 * 4 = 12 bytes a row, 12 * 2 = 24 in
    // total.
    auto frame = makeBgraFrame(3, 2);
    EXPECT_EQ(frame->stride, 12);
    EXPECT_EQ(frame->pixels.size(), 24u);

    EXPECT_FALSE(bgraFrameBytes(0, 10).has_value());
    EXPECT_FALSE(bgraFrameBytes(10, -1).has_value());
    // stride * height must fit in 32 bits.
    EXPECT_TRUE(bgraFrameBytes(32768, 32767).has_value());
    // 32768 * 4 * 32768 is exactly 2^32, one more than 32 bits can hold.
    EXPECT_FALSE(bgraFrameBytes(32768, 32768).has_value());
    EXPECT_THROW(makeBgraFrame(0, 1), std::invalid_argument);
    EXPECT_THROW(makeBgraFrameForOverwrite(1, 0), std::invalid_argument);
}

TEST(DecodedFrame, OnlyTheFrameForOverwriteSkipsTheZeroing) {
    // Heap memory that held a picture before: a frame that promises zeros must not show it.
    for (int round = 0; round < 3; ++round) {
        {
            auto used = makeBgraFrameForOverwrite(640, 480);
            ASSERT_EQ(used->stride, 2560);
            ASSERT_EQ(used->pixels.size(), 640u * 480u * 4u);
            std::fill(used->pixels.begin(), used->pixels.end(), std::uint8_t{0xA5});
        }
        const auto zeroed = makeBgraFrame(640, 480);
        ASSERT_EQ(zeroed->pixels.size(), 640u * 480u * 4u);
        EXPECT_EQ(std::count(zeroed->pixels.begin(), zeroed->pixels.end(), std::uint8_t{0}),
                  static_cast<std::ptrdiff_t>(zeroed->pixels.size()));
    }
}

TEST(Ticks, MonotonicHundredNanosecondUnits) {
    const Ticks a = nowTicks();
    const Ticks b = nowTicks();
    EXPECT_LE(a, b);
    EXPECT_EQ(millisecondsToTicks(260), 2'600'000);
    // Ticks divide by 10,000 and the fraction is cut: 260.9999 ms gives 260.
    EXPECT_EQ(ticksToMilliseconds(2'609'999), 260);
}

}  // namespace
}  // namespace lumenfold
