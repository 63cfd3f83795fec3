#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/DecodedFrame.h"
#include "base/Status.h"
#include "base/Ticks.h"
#include "capture/JpegDecoder.h"
#include "capture/VideoMode.h"

namespace lumenfold {

/// One camera sample as the reader delivered it, waiting for conversion.
struct RawSample {
    std::uint64_t sequence = 0;         ///< samples received so far, this one included
    Ticks receiveTicks = 0;             ///< capture clock in the reader callback
    std::uint64_t deviceTimestamp = 0;  ///< the device's own time, 0 when it gives none
    VideoMode mode;                     ///< the open mode: subtype and size of the bytes
    std::vector<std::uint8_t> bytes;    ///< the sample's bytes
    bool endOfStream = false;           ///< no sample: the stream ended after the ones before
};

/// Result of converting one sample: a frame, or no frame and a status.
struct ConversionResult {
    std::shared_ptr<DecodedFrame> frame;
    StatusCode status = kStatusOk;
};

/// BT.601 limited-range YUV to one BGRA pixel in integer arithmetic: Y below 16 counts as 16,
/// each channel clamped to 0..255, alpha 255.
inline void yuvToBgra(std::uint8_t y, std::uint8_t u, std::uint8_t v, std::uint8_t* bgra) {
    const int l = (y > 16 ? y - 16 : 0) * 298;
    const auto clamp = [](int value) {
        return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
    };
    bgra[0] = clamp((l + 516 * u - 65920) >> 8);
    bgra[1] = clamp((l - 100 * u - 208 * v + 39552) >> 8);
    bgra[2] = clamp((l + 409 * v - 52224) >> 8);
    bgra[3] = 255;
}

/// Packed YUY2 (Y0 U Y1 V, rows of width * 2 bytes) to BGRA at dst (width * height * 4
/// bytes). kStatusInvalidArgument for a zero or odd width, a zero height or a short source.
StatusCode yuy2ToBgra(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                      std::uint8_t* dst);

/// NV12 (luma rows of width bytes, then interleaved U V rows of width bytes, one per two
/// luma rows) to BGRA. kStatusInvalidArgument for a zero or odd size or a short source.
StatusCode nv12ToBgra(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                      std::uint8_t* dst);

/// 32-bit B G R X/A rows copied unchanged, alpha as delivered. kStatusInvalidArgument for a
/// zero size or a short source.
StatusCode rgb32ToBgra(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                       std::uint8_t* dst);

/// Converts a sample into a new frame carrying the sample's sequence and times. MJPEG goes
/// through the decoder at the JPEG's own size (a null decoder fails); the other formats use
/// the mode's size: kStatusInvalidArgument for a zero side, an odd side where the format
/// needs an even one or a short buffer, kStatusOutOfMemory for a frame above 4 GiB,
/// kStatusInvalidMediaType for a subtype that is not converted. The frame's convertedTicks is
/// read from clock once the pixels are written.
ConversionResult convertSample(const RawSample& sample, JpegDecoder* decoder,
                               const TickClock& clock = nowTicks);

}  // namespace lumenfold
