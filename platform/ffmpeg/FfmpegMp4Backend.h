#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/ffmpeg/FfmpegH264Encoder.h"
#include "record/Mp4Sink.h"

namespace lumenfold {

/// Samples of encoder delay (priming) before the first real sample of FFmpeg's AAC encoder.
/// The temporary file starts the priming at time zero (a fragmented MP4 cannot begin before
/// zero); the final copy moves it back before zero. Used when a stream does not say.
inline constexpr int kFfmpegAacPriming = 1024;

/// Encoded bytes that may wait for the disk before a recording is refused further samples:
/// about 30 seconds at the highest recording rate (8 Mbit/s of video and 96 kbit/s of sound),
/// far longer than a healthy disk ever stalls on a flush, and little memory beside the camera
/// frames the recorder holds.
inline constexpr std::size_t kRecordingWriteQueueBytes = 32 * 1024 * 1024;

/// How a backend's sinks hand their file writes to the write thread.
struct SinkWriteSettings {
    /// Queued bytes at which the sink refuses further samples (kStatusWriteQueueFull).
    std::size_t queueBytes = kRecordingWriteQueueBytes;
    /// Runs on the write thread before each write into the file; empty in the product. Tests
    /// hold the thread here to stand in for a disk that stalls.
    std::function<void()> beforeWrite;
};

/// Recordings written with FFmpeg's libraries: H.264 (VA-API or libx264) and FFmpeg's AAC
/// encoder into a fragmented MP4 (a fragment at each key frame, at least every 2 seconds, each
/// flushed to the disk), finished by a stream copy into a regular MP4 with its index in front.
/// Each sink runs its encoders on a thread of its own (a picture ahead of it at most, so the
/// caller prepares the next one meanwhile) and muxes and writes on another, with up to
/// SinkWriteSettings::queueBytes waiting between the two. Creating one limits FFmpeg's own
/// log (process-wide) to errors.
class FfmpegMp4Backend final : public Mp4Backend {
  public:
    explicit FfmpegMp4Backend(H264EncoderChoice choice = H264EncoderChoice::HardwareFirst,
                              X264Settings x264 = recordingX264Settings(),
                              SinkWriteSettings writes = {});

    std::unique_ptr<Mp4Sink> createSink() override;
    StatusCode copyToFastStart(const std::filesystem::path& from, const std::filesystem::path& to,
                               const Mp4Tags& tags) override;

  private:
    H264EncoderChoice choice_;
    X264Settings x264_;
    SinkWriteSettings writes_;
};

}  // namespace lumenfold
