#pragma once

#include <memory>

#include "platform/linux/FfmpegH264Encoder.h"
#include "record/Mp4Sink.h"

namespace lumenfold {

/// Samples of encoder delay (priming) before the first real sample of FFmpeg's AAC encoder.
/// The temporary file starts the priming at time zero (a fragmented MP4 cannot begin before
/// zero); the final copy moves it back before zero. Used when a stream does not say.
inline constexpr int kFfmpegAacPriming = 1024;

/// Recordings written with FFmpeg's libraries: H.264 (VA-API or libx264) and FFmpeg's AAC
/// encoder into a fragmented MP4 (a fragment at each key frame, at least every 2 seconds, each
/// flushed to the disk), finished by a stream copy into a regular MP4 with its index in front.
/// Creating one limits FFmpeg's own log (process-wide) to errors.
class FfmpegMp4Backend final : public Mp4Backend {
  public:
    explicit FfmpegMp4Backend(H264EncoderChoice choice = H264EncoderChoice::HardwareFirst,
                              X264Settings x264 = recordingX264Settings());

    std::unique_ptr<Mp4Sink> createSink() override;
    StatusCode copyToFastStart(const std::filesystem::path& from, const std::filesystem::path& to,
                               const Mp4Tags& tags) override;

  private:
    H264EncoderChoice choice_;
    X264Settings x264_;
};

}  // namespace lumenfold
