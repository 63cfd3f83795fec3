#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/DecodedFrame.h"
#include "base/Status.h"

namespace lumenfold {

/// Result of decoding one JPEG: a frame, or no frame and a status. A picture of zero width
/// or height gives neither frame nor failure.
struct JpegDecodeResult {
    std::shared_ptr<DecodedFrame> frame;  ///< BGRA at the JPEG's own size; only pixels filled
    StatusCode status = kStatusOk;
};

/// Decodes MJPEG samples straight into BGRA frames (the platform's JPEG library). One per
/// capture thread; not shared between threads.
class JpegDecoder {
  public:
    virtual ~JpegDecoder() = default;

    /// Decodes one JPEG; the frame gets the picture's own size and nothing else is set.
    virtual JpegDecodeResult decode(std::span<const std::uint8_t> jpeg) = 0;
};

/// Makes a decoder on the capture thread; null when it cannot (out of memory).
using JpegDecoderFactory = std::function<std::unique_ptr<JpegDecoder>()>;

}  // namespace lumenfold
