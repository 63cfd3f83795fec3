/*
 * Turns one camera sample into a BGRA frame stamped with its sequence and times. convertSample
 * sends MJPEG to the decoder; for raw formats it checks size and byte count, allocates the frame
 * and dispatches by subtype to a converter that writes into it. The converters can also be called
 * directly, so they repeat the checks before touching memory. Failures come back as a status
 * beside a null frame, and a failed allocation is turned into a status as well.
 */
#include "capture/FrameConversion.h"

#include <cstring>
#include <limits>
#include <new>

#include "capture/CaptureStatus.h"
#include "capture/ConversionKernels.h"

namespace lumenfold {
namespace {

// Largest frame in bytes that convertSample accepts. BGRA sizes are multiples of 4, so
// 4,294,967,292 bytes is the last to pass, and 32768 x 32768 pixels, 4,294,967,296 bytes, is
// refused.
constexpr std::uint64_t kMaxFrameBytes = 4'294'967'294ull;

std::uint64_t pixelsOf(std::uint32_t width, std::uint32_t height) {
    // Widening before the multiplication matters: in 32 bits 65536 x 65536 would wrap to 0.
    return static_cast<std::uint64_t>(width) * height;
}

StatusCode convertRaw(VideoSubtype subtype, std::span<const std::uint8_t> src, std::uint32_t width,
                      std::uint32_t height, std::uint8_t* dst) {
    switch (subtype) {
        case kSubtypeYuy2:
            return yuy2ToBgra(src, width, height, dst);
        case kSubtypeNv12:
            return nv12ToBgra(src, width, height, dst);
        case kSubtypeRgb32:
        case kSubtypeArgb32:
            return rgb32ToBgra(src, width, height, dst);
        default:
            return kStatusInvalidMediaType;
    }
}

/// The format's own checks, before anything is allocated.
StatusCode checkRaw(VideoSubtype subtype, std::size_t bytes, std::uint32_t width,
                    std::uint32_t height) {
    // For 640 x 480, 307,200 pixels, YUY2 needs 614,400 bytes, NV12 460,800 and the 32-bit formats
    // 1,228,800. A longer buffer passes and its tail is ignored.
    const std::uint64_t pixels = pixelsOf(width, height);
    switch (subtype) {
        case kSubtypeYuy2:
            return (width % 2 == 0 && bytes >= pixels * 2) ? kStatusOk : kStatusInvalidArgument;
        case kSubtypeNv12:
            return (width % 2 == 0 && height % 2 == 0 && bytes >= pixels + pixels / 2)
                       ? kStatusOk
                       : kStatusInvalidArgument;
        case kSubtypeRgb32:
        case kSubtypeArgb32:
            return bytes >= pixels * 4 ? kStatusOk : kStatusInvalidArgument;
        default:
            return kStatusInvalidMediaType;
    }
}

}  // namespace

StatusCode yuy2ToBgra(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                      std::uint8_t* dst) {
    // Zero sides are tested apart because checkRaw lets them through: 0 is even and needs 0 bytes.
    if (width == 0 || height == 0 || checkRaw(kSubtypeYuy2, src.size(), width, height) < 0) {
        return kStatusInvalidArgument;
    }
    // Rows are packed, so the picture is one long run of pixel pairs.
    kernels::yuy2Run(kernels::bestIsa(), src.data(),
                     static_cast<std::size_t>(pixelsOf(width, height)), dst);
    return kStatusOk;
}

StatusCode nv12ToBgra(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                      std::uint8_t* dst) {
    if (width == 0 || height == 0 || checkRaw(kSubtypeNv12, src.size(), width, height) < 0) {
        return kStatusInvalidArgument;
    }
    const std::uint8_t* luma = src.data();
    const std::uint8_t* chroma = luma + pixelsOf(width, height);
    // Halving the row makes rows 4 and 5 share chroma row 2. At 640 x 480, row 5 reads luma from
    // offset 3,200 and chroma from 307,200 + 1,280, and writes from 12,800.
    for (std::uint32_t row = 0; row < height; ++row) {
        kernels::nv12Row(kernels::bestIsa(), luma + static_cast<std::size_t>(row) * width,
                         chroma + static_cast<std::size_t>(row / 2) * width, width,
                         dst + static_cast<std::size_t>(row) * width * 4);
    }
    return kStatusOk;
}

StatusCode rgb32ToBgra(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                       std::uint8_t* dst) {
    // Checking as kSubtypeRgb32 covers ARGB32 too, since checkRaw has one rule for both.
    if (width == 0 || height == 0 || checkRaw(kSubtypeRgb32, src.size(), width, height) < 0) {
        return kStatusInvalidArgument;
    }
    std::memcpy(dst, src.data(), static_cast<std::size_t>(pixelsOf(width, height) * 4));
    return kStatusOk;
}

ConversionResult convertSample(const RawSample& sample, JpegDecoder* decoder,
                               const TickClock& clock) {
    ConversionResult result;
    try {
        if (sample.mode.subtype == kSubtypeMjpeg) {
            if (sample.bytes.empty() ||
                sample.bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
                result.status = kStatusInvalidArgument;
                return result;
            }
            if (decoder == nullptr) {
                result.status = kStatusUnexpected;
                return result;
            }
            JpegDecodeResult decoded = decoder->decode(sample.bytes);
            result.status = decoded.status;
            // A picture of zero width or height comes back with neither frame nor failure, so
            // testing the status alone is not enough: the stamping below would dereference null.
            if (isFailure(decoded.status) || !decoded.frame) {
                return result;
            }
            result.frame = std::move(decoded.frame);
        } else {
            const std::uint32_t width = sample.mode.width;
            const std::uint32_t height = sample.mode.height;
            if (width == 0 || height == 0) {
                result.status = kStatusInvalidArgument;
                return result;
            }
            if (pixelsOf(width, height) * 4 > kMaxFrameBytes) {
                result.status = kStatusOutOfMemory;
                return result;
            }
            result.status = checkRaw(sample.mode.subtype, sample.bytes.size(), width, height);
            if (isFailure(result.status)) {
                return result;
            }
            // The conversion writes every byte, or the frame is dropped.
            auto frame = makeBgraFrameForOverwrite(static_cast<std::int32_t>(width),
                                                   static_cast<std::int32_t>(height));
            result.status =
                convertRaw(sample.mode.subtype, sample.bytes, width, height, frame->pixels.data());
            if (isFailure(result.status)) {
                return result;
            }
            // The result takes the frame only now, so the earlier returns of this branch leave it
            // null.
            result.frame = std::move(frame);
        }
    } catch (const std::bad_alloc&) {
        result.frame.reset();
        result.status = kStatusOutOfMemory;
        return result;
    }
    // Both branches arrive here with a frame in hand. convertedTicks minus arrivalTicks is the
    // wait plus the conversion, provided clock is the one that stamped receiveTicks.
    result.frame->sequence = sample.sequence;
    result.frame->arrivalTicks = sample.receiveTicks;
    result.frame->deviceTimestamp = sample.deviceTimestamp;
    result.frame->convertedTicks = clock();
    return result;
}

}  // namespace lumenfold
