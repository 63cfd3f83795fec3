#pragma once

#include <memory>

#include "capture/JpegDecoder.h"

namespace lumenfold {

/// MJPEG samples to BGRA with libjpeg-turbo (TurboJPEG API), written straight into the new
/// frame. Corrupt data and truncated pictures (the decoder reaching the end of the data
/// early) give kStatusBadImage; benign warnings such as padding after the picture do not.
class TurboJpegDecoder final : public JpegDecoder {
  public:
    /// A decoder, or null when TurboJPEG cannot make one (out of memory).
    static std::unique_ptr<TurboJpegDecoder> create();
    ~TurboJpegDecoder() override;
    TurboJpegDecoder(const TurboJpegDecoder&) = delete;
    TurboJpegDecoder& operator=(const TurboJpegDecoder&) = delete;

    JpegDecodeResult decode(std::span<const std::uint8_t> jpeg) override;

  private:
    explicit TurboJpegDecoder(void* handle) : handle_(handle) {}
    void renew();
    void* handle_;
};

/// A factory for the capture session: one TurboJpegDecoder per capture thread.
JpegDecoderFactory turboJpegDecoderFactory();

}  // namespace lumenfold
