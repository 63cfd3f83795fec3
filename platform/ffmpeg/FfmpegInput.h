#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/Status.h"
#include "capture/MediaServices.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwsContext;

namespace lumenfold::ffmpeg {

/// An opened media file with its best video stream and, when asked for, an opened decoder.
/// Everything is released by the destructor, also after a failed open.
class Input {
  public:
    Input() = default;
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    /// Opens a local file (only the file protocol is allowed, so a name cannot make FFmpeg
    /// reach elsewhere), finds its best video stream and opens a single-threaded decoder
    /// when withDecoder is set. A single image is read by the image demuxer with the name
    /// taken literally (no "%d" sequences). Steps: "avformat_open_input",
    /// "avformat_find_stream_info", "av_find_best_stream", "avcodec_find_decoder",
    /// "avcodec_open2".
    MediaStatus open(const std::filesystem::path& path, bool withDecoder, bool singleImage = false);

    AVFormatContext* format() const { return format_; }
    AVCodecContext* codec() const { return codec_; }
    int stream() const { return stream_; }

    /// The next packet of the video stream into packet (unreferenced by the caller);
    /// AVERROR_EOF at the end, another negative AVERROR on failure.
    int readPacket(AVPacket* packet);

    /// The next decoded picture into frame, draining the decoder at the end of the file;
    /// 0 on success, AVERROR_EOF when every picture has come out, else a negative AVERROR.
    int decodeFrame(AVPacket* packet, AVFrame* frame);

  private:
    void close();

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    int stream_ = -1;
    bool draining_ = false;
};

/// Owning wrappers for the packet, frame and scaler of a reader.
struct PacketDeleter {
    void operator()(AVPacket* packet) const;
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const;
};
struct ScalerDeleter {
    void operator()(SwsContext* scaler) const;
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using AvFramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerDeleter>;

PacketPtr makePacket();
AvFramePtr makeFrame();

/// Converts (and scales when the sizes differ) a decoded picture into packed bytes of the
/// subtype (NV12, YUY2 or RGB32 as B G R A) at width x height; out is resized to fit.
StatusCode convertPicture(const AVFrame& picture, VideoSubtype subtype, std::uint32_t width,
                          std::uint32_t height, ScalerPtr& scaler, std::vector<std::uint8_t>& out);

}  // namespace lumenfold::ffmpeg
