/*
 * Turns what a capture node's driver reports into a flat list of native types, one for each
 * combination of pixel format, frame size and frame interval. enumerateNativeTypes asks for the
 * formats, then for the sizes of each format, then for the intervals of each size, counting an
 * index up until the ioctl fails. Drivers may answer with a range instead of single values;
 * sizesInRange and intervalsInRange reduce it to a short list. The ioctls used here only ask, so
 * the node's current format and rate stay as they are.
 */
#include "platform/linux/V4l2Formats.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <array>

#include "platform/linux/V4l2Helpers.h"

namespace lumenfold::v4l2 {
namespace {

// The order here is the order in which the sizes follow the largest one in the result.
constexpr std::array<FrameSize, 10> kCommonSizes{{{320, 240},
                                                  {640, 480},
                                                  {800, 600},
                                                  {1024, 768},
                                                  {1280, 720},
                                                  {1280, 960},
                                                  {1600, 1200},
                                                  {1920, 1080},
                                                  {2560, 1440},
                                                  {3840, 2160}}};
constexpr std::array<std::uint32_t, 7> kCommonRates{60, 30, 25, 20, 15, 10, 5};

// Enough for any real camera; a driver that reports more gets cut off.
constexpr std::size_t kMaxTypes = 4096;

// Steps count from low, not from zero: with low 160 and step 16, 640 fits (480 is 30 steps) but
// 600 does not (440 leaves 8). A step of 0 or 1 admits every value in the range, which also keeps
// a zero out of the modulo.
bool onStep(std::uint32_t value, std::uint32_t low, std::uint32_t high, std::uint32_t step) {
    if (value < low || value > high) {
        return false;
    }
    return step <= 1 || (value - low) % step == 0;
}

/// a/b compared with c/d (b, d > 0).
int compareFractions(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
    // Cross-multiplying avoids rounding, and products of 32-bit parts fit in 64 bits. For 1/30
    // against 1/25 it compares 25 with 30 and gives -1, the shorter interval.
    const std::uint64_t left = a * d;
    const std::uint64_t right = c * b;
    return left < right ? -1 : (left > right ? 1 : 0);
}

std::vector<FrameSize> frameSizes(int fd, std::uint32_t pixelFormat) {
    std::vector<FrameSize> sizes;
    for (std::uint32_t index = 0;; ++index) {
        v4l2_frmsizeenum size{};
        size.index = index;
        size.pixel_format = pixelFormat;
        if (xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) {
            break;
        }
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.push_back({size.discrete.width, size.discrete.height});
            continue;
        }
        // A stepwise or continuous answer describes all sizes in one entry, so the enumeration
        // ends here and does not ask for another index.
        const auto& range = size.stepwise;
        const bool continuous = size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS;
        return sizesInRange(
            {range.min_width, range.min_height}, {range.max_width, range.max_height},
            continuous ? FrameSize{1, 1} : FrameSize{range.step_width, range.step_height});
    }
    if (sizes.empty()) {
        // No size enumeration: the size the driver settles on for a 1080p request.
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.pixelformat = pixelFormat;
        format.fmt.pix.width = 1920;
        format.fmt.pix.height = 1080;
        format.fmt.pix.field = V4L2_FIELD_ANY;
        // The driver may substitute another pixel format in its answer. The size would then belong
        // to that format, so it is dropped, and a format left without sizes adds no types to the
        // list.
        if (xioctl(fd, VIDIOC_TRY_FMT, &format) == 0 && format.fmt.pix.pixelformat == pixelFormat &&
            format.fmt.pix.width > 0 && format.fmt.pix.height > 0) {
            sizes.push_back({format.fmt.pix.width, format.fmt.pix.height});
        }
    }
    return sizes;
}

std::vector<FrameInterval> frameIntervals(int fd, std::uint32_t pixelFormat, FrameSize size) {
    std::vector<FrameInterval> intervals;
    for (std::uint32_t index = 0;; ++index) {
        v4l2_frmivalenum interval{};
        interval.index = index;
        interval.pixel_format = pixelFormat;
        interval.width = size.width;
        interval.height = size.height;
        if (xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0) {
            break;
        }
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            // An interval with a zero part has no usable frame rate, so it is left out.
            if (interval.discrete.numerator != 0 && interval.discrete.denominator != 0) {
                intervals.push_back({interval.discrete.numerator, interval.discrete.denominator});
            }
            continue;
        }
        const auto& range = interval.stepwise;
        const bool continuous = interval.type == V4L2_FRMIVAL_TYPE_CONTINUOUS;
        // The range's minimum is the shortest interval and thus the highest rate. For a continuous
        // range the step gets a zero numerator, which intervalsInRange reads as any interval.
        return intervalsInRange({range.min.numerator, range.min.denominator},
                                {range.max.numerator, range.max.denominator},
                                continuous
                                    ? FrameInterval{0, 1}
                                    : FrameInterval{range.step.numerator, range.step.denominator});
    }
    if (intervals.empty()) {
        // With no interval enumerated, the node's current one stands in for whichever size was
        // asked about, provided the driver says that it supports setting a time per frame.
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd, VIDIOC_G_PARM, &parm) == 0 &&
            (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) != 0 &&
            parm.parm.capture.timeperframe.numerator != 0 &&
            parm.parm.capture.timeperframe.denominator != 0) {
            intervals.push_back({parm.parm.capture.timeperframe.numerator,
                                 parm.parm.capture.timeperframe.denominator});
        }
    }
    return intervals;
}

}  // namespace

std::vector<FrameSize> sizesInRange(FrameSize smallest, FrameSize largest, FrameSize step) {
    std::vector<FrameSize> sizes;
    if (largest.width == 0 || largest.height == 0 || largest.width < smallest.width ||
        largest.height < smallest.height) {
        return sizes;
    }
    // The largest size is offered even when it is not a common one, and the search below keeps it
    // from appearing twice. A range of 320x240 to 1280x720 in steps of 16x8 gives 1280x720,
    // 320x240, 640x480 and 800x600; 1024x768 is too tall.
    sizes.push_back(largest);
    for (const FrameSize& size : kCommonSizes) {
        if (onStep(size.width, smallest.width, largest.width, step.width) &&
            onStep(size.height, smallest.height, largest.height, step.height) &&
            std::find(sizes.begin(), sizes.end(), size) == sizes.end()) {
            sizes.push_back(size);
        }
    }
    return sizes;
}

std::vector<FrameInterval> intervalsInRange(FrameInterval shortest, FrameInterval longest,
                                            FrameInterval step) {
    std::vector<FrameInterval> intervals;
    // A longest interval with a zero numerator is rejected as well, because the shortest then
    // compares as greater.
    if (shortest.numerator == 0 || shortest.denominator == 0 || longest.denominator == 0 ||
        compareFractions(shortest.numerator, shortest.denominator, longest.numerator,
                         longest.denominator) > 0) {
        return intervals;
    }
    intervals.push_back(shortest);
    const bool anyStep = step.numerator == 0 || step.denominator == 0;
    for (const std::uint32_t rate : kCommonRates) {
        // Interval 1/rate must lie within [shortest, longest] ...
        if (compareFractions(1, rate, shortest.numerator, shortest.denominator) < 0 ||
            compareFractions(1, rate, longest.numerator, longest.denominator) > 0) {
            continue;
        }
        // ... and a whole number of steps above the shortest:
        // (1/rate - n/d) / (sn/sd) = sd (d - rate n) / (rate d sn).
        if (!anyStep) {
            // The range check above ensures d >= rate * n, so the unsigned subtraction cannot
            // wrap. With shortest 1/30 and step 1/30, rate 15 gives 450 over 450, one whole step,
            // and is kept; rate 20 gives 300 over 600 and is skipped.
            const std::uint64_t d = shortest.denominator;
            const std::uint64_t n = shortest.numerator;
            const std::uint64_t top = step.denominator * (d - rate * n);
            const std::uint64_t bottom = std::uint64_t{rate} * d * step.numerator;
            if (bottom == 0 || top % bottom != 0) {
                continue;
            }
        }
        const FrameInterval interval{1, rate};
        // Comparing by value rather than by member catches unreduced fractions: a shortest
        // interval of 2/60 already covers 1/30, which is not added again.
        if (compareFractions(interval.numerator, interval.denominator, shortest.numerator,
                             shortest.denominator) != 0) {
            intervals.push_back(interval);
        }
    }
    return intervals;
}

NativeType nativeTypeOf(std::uint32_t pixelFormat, FrameSize size,
                        std::optional<FrameInterval> interval) {
    NativeType type;
    type.subtype = subtypeForPixelFormat(pixelFormat);
    type.hasFrameSize = true;
    type.width = size.width;
    type.height = size.height;
    if (interval) {
        type.hasFrameRate = true;
        // Numerator and denominator trade places because a rate is the inverse of an interval:
        // 1001/30000 s becomes 30000/1001 frames per second.
        type.rateNumerator = interval->denominator;
        type.rateDenominator = interval->numerator;
    }
    return type;
}

std::vector<V4l2NativeType> enumerateNativeTypes(int fd) {
    std::vector<V4l2NativeType> types;
    // The limit is tested between formats, so the last format may overshoot it; the resize at the
    // end trims the excess.
    for (std::uint32_t formatIndex = 0; types.size() < kMaxTypes; ++formatIndex) {
        v4l2_fmtdesc description{};
        description.index = formatIndex;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd, VIDIOC_ENUM_FMT, &description) != 0) {
            break;
        }
        const std::uint32_t pixelFormat = description.pixelformat;
        for (const FrameSize& size : frameSizes(fd, pixelFormat)) {
            const std::vector<FrameInterval> intervals = frameIntervals(fd, pixelFormat, size);
            if (intervals.empty()) {
                // The pixel format is kept beside the type because the subtype alone does not
                // identify it: MJPEG and JPEG, for example, share one subtype.
                types.push_back({nativeTypeOf(pixelFormat, size, std::nullopt), pixelFormat});
            }
            for (const FrameInterval& interval : intervals) {
                types.push_back({nativeTypeOf(pixelFormat, size, interval), pixelFormat});
            }
        }
    }
    if (types.size() > kMaxTypes) {
        types.resize(kMaxTypes);
    }
    return types;
}

}  // namespace lumenfold::v4l2
