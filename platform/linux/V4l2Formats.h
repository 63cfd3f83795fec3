#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/MediaServices.h"

namespace lumenfold::v4l2 {

/// A native type with the V4L2 pixel format and frame interval it came from.
struct V4l2NativeType {
    NativeType type;
    std::uint32_t pixelFormat = 0;
};

/// A frame size.
struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const FrameSize&) const = default;
};

/// A frame interval in seconds, numerator / denominator (the inverse of a frame rate).
struct FrameInterval {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    bool operator==(const FrameInterval&) const = default;
};

/// The sizes offered for a stepwise or continuous size range: the largest size first, then
/// the common camera sizes (VGA to 4K) that lie in the range on its steps.
std::vector<FrameSize> sizesInRange(FrameSize smallest, FrameSize largest, FrameSize step);

/// The intervals offered for a stepwise or continuous interval range: the shortest (fastest)
/// first, then the common rates 60, 30, 25, 20, 15, 10 and 5 per second that lie in the range
/// on its steps (a zero step means any interval).
std::vector<FrameInterval> intervalsInRange(FrameInterval shortest, FrameInterval longest,
                                            FrameInterval step);

/// The native type of a pixel format, size and (when known) frame interval: an interval of
/// n/d seconds is a rate of d/n frames per second.
NativeType nativeTypeOf(std::uint32_t pixelFormat, FrameSize size,
                        std::optional<FrameInterval> interval);

/// Every native type of a capture node: each pixel format (VIDIOC_ENUM_FMT), each of its
/// sizes (VIDIOC_ENUM_FRAMESIZES, else the size VIDIOC_TRY_FMT settles on) and each frame
/// interval (VIDIOC_ENUM_FRAMEINTERVALS, else the current one from VIDIOC_G_PARM; a type
/// without a known rate is listed without one).
std::vector<V4l2NativeType> enumerateNativeTypes(int fd);

}  // namespace lumenfold::v4l2
