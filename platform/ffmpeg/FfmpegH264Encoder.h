#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/Status.h"
#include "record/Mp4Sink.h"

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;

namespace lumenfold {

/// Which H.264 encoders may be tried.
enum class H264EncoderChoice {
    HardwareFirst,  ///< VA-API when a render node opens and its driver encodes H.264, else libx264
    SoftwareOnly,   ///< libx264 only
};

/// libx264 settings; the ffmpeg program baseline of the benchmark uses the same values.
struct X264Settings {
    const char* preset = "superfast";  ///< see kX264Preset in the .cpp for the reasons
    const char* tune = "zerolatency";
    int threads = 2;
    bool frameThreads = true;  ///< frame-parallel threads; false: slice threads
};

/// The settings the recorder uses.
X264Settings recordingX264Settings();

/// One open H.264 encoder fed with packed NV12 frames (stride = width), timestamps in 100 ns
/// ticks (time base 1/10,000,000), no B-frames, a key frame at least every 2 seconds, global
/// headers for MP4. Packets are taken with avcodec_receive_packet on context().
class H264Encoder {
  public:
    /// Opens an encoder for the format; a failure status when none opens.
    static StatusCode open(const VideoStreamFormat& format, H264EncoderChoice choice,
                           const X264Settings& x264, std::unique_ptr<H264Encoder>& encoder);
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    AVCodecContext* context() const { return context_; }

    /// Encoder name ("libx264", "h264_vaapi").
    const std::string& name() const { return name_; }

    /// Sends one packed NV12 picture (stride = width) without copying it: the encoder holds a
    /// reference to the buffer as long as it needs it. An FFmpeg status (AVERROR(EAGAIN)
    /// cannot occur when every packet is received after each send).
    int send(AVBufferRef* nv12, std::int64_t pts, std::int64_t duration);

    /// Sends the end of the stream; the remaining packets follow.
    int sendEnd();

  private:
    H264Encoder() = default;

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;  ///< the picture being sent, over the caller's buffer
    int width_ = 0;
    int height_ = 0;
    AVBufferRef* hardwareFrames_ = nullptr;  ///< VA-API surfaces; null for libx264
    std::string name_;
};

}  // namespace lumenfold
