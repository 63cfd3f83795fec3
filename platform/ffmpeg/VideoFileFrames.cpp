// The video-file side of the file camera: FFmpeg demuxing, and decoding for codecs other
// than MJPEG.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cerrno>
#include <new>

#include "capture/CaptureStatus.h"
#include "platform/ffmpeg/FfmpegInput.h"
#include "platform/ffmpeg/FfmpegStatus.h"
#include "platform/ffmpeg/FileFrames.h"

namespace lumenfold {
namespace {

// The caller's rate wins, then avg_frame_rate, then r_frame_rate, and 25/1 when neither is usable.
// FFmpeg leaves a rate it does not know at zero, so both parts must be positive before the cast to
// unsigned. The fraction is kept as it is: 30000/1001 is not rounded to 30.
FrameRate streamRate(const AVStream& stream, FrameRate given) {
    if (given.given()) {
        return given;
    }
    for (const AVRational rate : {stream.avg_frame_rate, stream.r_frame_rate}) {
        if (rate.num > 0 && rate.den > 0) {
            return {static_cast<std::uint32_t>(rate.num), static_cast<std::uint32_t>(rate.den)};
        }
    }
    return {25, 1};
}

/// Raw types for a decoded format, the nearest first.
std::vector<VideoSubtype> rawOrder(AVPixelFormat format, std::uint32_t width,
                                   std::uint32_t height) {
    std::vector<VideoSubtype> order;
    switch (format) {
        case AV_PIX_FMT_YUYV422:
            order = {kSubtypeYuy2, kSubtypeNv12, kSubtypeRgb32};
            break;
        case AV_PIX_FMT_BGRA:
        case AV_PIX_FMT_BGR0:
        case AV_PIX_FMT_RGBA:
        case AV_PIX_FMT_RGB0:
        case AV_PIX_FMT_ARGB:
        case AV_PIX_FMT_ABGR:
        case AV_PIX_FMT_RGB24:
        case AV_PIX_FMT_BGR24:
            order = {kSubtypeRgb32, kSubtypeNv12, kSubtypeYuy2};
            break;
        // AV_PIX_FMT_NONE, which the parameters hold when FFmpeg could not tell the format, lands
        // here too.
        default:
            order = {kSubtypeNv12, kSubtypeYuy2, kSubtypeRgb32};
            break;
    }
    std::vector<VideoSubtype> usable;
    // NV12 shares a chroma pair among 2x2 pixels and YUY2 between two neighbours, so odd sizes
    // rule them out: 1919x1080 leaves only RGB32, 1920x1081 leaves YUY2 and RGB32. RGB32 is never
    // dropped, so the list is never empty, which open relies on when it takes types_.front().
    for (const VideoSubtype subtype : order) {
        const bool evenWidth = width % 2 == 0;
        const bool evenHeight = height % 2 == 0;
        if ((subtype == kSubtypeNv12 && !(evenWidth && evenHeight)) ||
            (subtype == kSubtypeYuy2 && !evenWidth)) {
            continue;
        }
        usable.push_back(subtype);
    }
    return usable;
}

// Two paths behind one interface: an MJPEG stream is handed on packet by packet, undecoded, while
// other codecs are decoded and converted to the selected raw type. open decides between them and
// must succeed before next or rewind is called, because both depend on passThrough_.
class VideoFileFrames final : public FileFrames {
  public:
    VideoFileFrames(std::filesystem::path path, FrameRate rate)
        : path_(std::move(path)), rate_(rate) {}

    MediaStatus open();

    const std::vector<NativeType>& types() const override { return types_; }

    // A bad index leaves the previous selection in place. The choice matters only on the decoding
    // path, where next converts to it; an MJPEG file offers a single type.
    MediaStatus select(std::uint32_t index) override {
        if (index >= types_.size()) {
            return MediaStatus::failure("Select file camera type", kStatusInvalidArgument);
        }
        selected_ = types_[index];
        return MediaStatus::ok();
    }

    StatusCode next(std::vector<std::uint8_t>& out, bool& ended) override;

    MediaStatus rewind() override {
        // Opening again starts at the first frame for every container, unlike seeking.
        return input_.open(path_, !passThrough_);
    }

  private:
    std::filesystem::path path_;
    FrameRate rate_;
    ffmpeg::Input input_;
    bool passThrough_ = false;
    std::vector<NativeType> types_;
    NativeType selected_;
    ffmpeg::PacketPtr packet_ = ffmpeg::makePacket();
    ffmpeg::AvFramePtr picture_ = ffmpeg::makeFrame();
    ffmpeg::ScalerPtr scaler_;
};

MediaStatus VideoFileFrames::open() {
    if (!packet_ || !picture_) {
        return MediaStatus::failure("av_packet_alloc", kStatusOutOfMemory);
    }
    // A first look without a decoder says whether the stream is MJPEG.
    MediaStatus status = input_.open(path_, false);
    if (status.failed()) {
        return status;
    }
    // Both references lead into the format context input_ holds now, so size, rate and pixel
    // format are taken from them before the second open below, and neither is used after it.
    const AVStream& stream = *input_.format()->streams[input_.stream()];
    const AVCodecParameters& parameters = *stream.codecpar;
    passThrough_ = parameters.codec_id == AV_CODEC_ID_MJPEG;
    const auto width = static_cast<std::uint32_t>(parameters.width);
    const auto height = static_cast<std::uint32_t>(parameters.height);
    const FrameRate rate = streamRate(stream, rate_);

    std::vector<VideoSubtype> subtypes;
    if (passThrough_) {
        subtypes = {kSubtypeMjpeg};
    } else {
        subtypes = rawOrder(static_cast<AVPixelFormat>(parameters.format), width, height);
        status = input_.open(path_, true);
        if (status.failed()) {
            return status;
        }
    }
    for (const VideoSubtype subtype : subtypes) {
        NativeType type;
        type.subtype = subtype;
        type.hasFrameSize = true;
        type.width = width;
        type.height = height;
        type.hasFrameRate = true;
        type.rateNumerator = rate.numerator;
        type.rateDenominator = rate.denominator;
        types_.push_back(type);
    }
    selected_ = types_.front();
    return MediaStatus::ok();
}

// Reaching the end of the file is not an error: the answer is kStatusOk with ended set and out
// left untouched, so a caller has to look at ended before using out.
StatusCode VideoFileFrames::next(std::vector<std::uint8_t>& out, bool& ended) {
    ended = false;
    if (passThrough_) {
        const int result = input_.readPacket(packet_.get());
        // AVERROR_EOF is itself negative, so it has to be tested before the general error check.
        if (result == AVERROR_EOF) {
            ended = true;
            return kStatusOk;
        }
        if (result < 0) {
            return statusFromAverror(result, AverrorSide::Reading);
        }
        try {
            out.assign(packet_->data, packet_->data + packet_->size);
        } catch (const std::bad_alloc&) {
            av_packet_unref(packet_.get());
            return kStatusOutOfMemory;
        }
        av_packet_unref(packet_.get());
        return kStatusOk;
    }
    const int result = input_.decodeFrame(packet_.get(), picture_.get());
    if (result == AVERROR_EOF) {
        ended = true;
        return kStatusOk;
    }
    if (result < 0) {
        return statusFromAverror(result, AverrorSide::Reading);
    }
    const StatusCode converted = ffmpeg::convertPicture(
        *picture_, selected_.subtype, selected_.width, selected_.height, scaler_, out);
    // The conversion's status is returned only after this, so the picture's buffers are released
    // whether or not it worked.
    av_frame_unref(picture_.get());
    return converted;
}

}  // namespace

std::unique_ptr<FileFrames> openVideoFile(const std::filesystem::path& path, FrameRate rate,
                                          MediaStatus& status) {
    auto frames = std::make_unique<VideoFileFrames>(path, rate);
    status = frames->open();
    if (status.failed()) {
        // The reason reaches the caller through status; the partly opened object is destroyed
        // here.
        return nullptr;
    }
    return frames;
}

}  // namespace lumenfold
