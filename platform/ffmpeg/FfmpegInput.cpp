/*
 * Reads the best video stream of a local media file through FFmpeg, as raw packets or as decoded
 * pictures, and converts pictures to packed bytes. A successful Input::open comes first, and
 * decodeFrame also needs it to have been called with withDecoder set. decodeFrame pulls its input
 * through readPacket, so both advance the same file position and a packet read directly never
 * reaches the decoder. convertPicture does not touch Input; its scaler lives in the caller's
 * pointer so that successive pictures can reuse it.
 */
#include "platform/ffmpeg/FfmpegInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <new>

#include "base/PathText.h"
#include "capture/CaptureStatus.h"
#include "platform/ffmpeg/FfmpegStatus.h"

namespace lumenfold::ffmpeg {

Input::~Input() {
    close();
}

// Works on a half-opened object too, since both FFmpeg calls accept null and reset the pointer.
// Clearing draining_ matters when open runs again: a stale true would end decoding before the new
// file's first packet is read.
void Input::close() {
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
    stream_ = -1;
    draining_ = false;
}

MediaStatus Input::open(const std::filesystem::path& path, bool withDecoder, bool singleImage) {
    close();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const AVInputFormat* forced = nullptr;
    if (singleImage) {
        forced = av_find_input_format("image2");
        av_dict_set(&options, "pattern_type", "none", 0);
    }
    // The explicit protocol keeps a name such as "http:..." or "pipe:..." a file name.
    const std::string url = "file:" + utf8FromPath(path);
    int result = avformat_open_input(&format_, url.c_str(), forced, &options);
    av_dict_free(&options);
    // FFmpeg has already freed the context when opening fails, so there is nothing for close to
    // release here, unlike at the later steps.
    if (result < 0) {
        format_ = nullptr;
        return MediaStatus::failure("avformat_open_input",
                                    statusFromAverror(result, AverrorSide::Reading));
    }
    result = avformat_find_stream_info(format_, nullptr);
    if (result < 0) {
        close();
        return MediaStatus::failure("avformat_find_stream_info",
                                    statusFromAverror(result, AverrorSide::Reading));
    }
    // No decoder is asked for in this call, so a stream whose codec has no decoder is still chosen
    // and fails only at avcodec_find_decoder, or not at all for a packet-only reader.
    result = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (result < 0) {
        close();
        return MediaStatus::failure("av_find_best_stream", kStatusUnsupportedMedia);
    }
    stream_ = result;
    const AVCodecParameters* parameters = format_->streams[stream_]->codecpar;
    if (parameters->width <= 0 || parameters->height <= 0) {
        close();
        return MediaStatus::failure("av_find_best_stream", kStatusUnsupportedMedia);
    }
    // codec_ stays null on this path, so only readPacket may follow.
    if (!withDecoder) {
        return MediaStatus::ok();
    }
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (decoder == nullptr) {
        close();
        return MediaStatus::failure("avcodec_find_decoder", kStatusUnsupportedMedia);
    }
    codec_ = avcodec_alloc_context3(decoder);
    if (codec_ == nullptr) {
        close();
        return MediaStatus::failure("avcodec_alloc_context3", kStatusOutOfMemory);
    }
    // Hands the decoder the container's codec data before it opens. If the copy fails, the open is
    // skipped and the error is reported under the avcodec_open2 step.
    result = avcodec_parameters_to_context(codec_, parameters);
    if (result >= 0) {
        // One thread: the file camera stands in for a device and must not compete with the
        // scan engine for cores.
        codec_->thread_count = 1;
        result = avcodec_open2(codec_, decoder, nullptr);
    }
    if (result < 0) {
        close();
        return MediaStatus::failure("avcodec_open2",
                                    statusFromAverror(result, AverrorSide::Reading));
    }
    return MediaStatus::ok();
}

int Input::readPacket(AVPacket* packet) {
    while (true) {
        const int result = av_read_frame(format_, packet);
        if (result < 0) {
            return result;
        }
        if (packet->stream_index == stream_) {
            return 0;
        }
        // av_read_frame does not release what the packet already holds, so a skipped packet of
        // another stream would leak without this.
        av_packet_unref(packet);
    }
}

// Asks the decoder before feeding it, because one packet may yield no picture yet or several. The
// packet is only scratch space and is empty again after each send.
int Input::decodeFrame(AVPacket* packet, AVFrame* frame) {
    while (true) {
        int result = avcodec_receive_frame(codec_, frame);
        if (result != AVERROR(EAGAIN)) {
            return result;
        }
        if (draining_) {
            return AVERROR_EOF;
        }
        result = readPacket(packet);
        // A null packet starts the drain: pictures the decoder held back for reordering come out
        // of the following receives, over as many calls as needed.
        if (result == AVERROR_EOF) {
            draining_ = true;
            result = avcodec_send_packet(codec_, nullptr);
        } else if (result >= 0) {
            result = avcodec_send_packet(codec_, packet);
            av_packet_unref(packet);
        }
        if (result < 0 && result != AVERROR(EAGAIN) && result != AVERROR_EOF) {
            return result;
        }
    }
}

void PacketDeleter::operator()(AVPacket* packet) const {
    av_packet_free(&packet);
}

void FrameDeleter::operator()(AVFrame* frame) const {
    av_frame_free(&frame);
}

void ScalerDeleter::operator()(SwsContext* scaler) const {
    sws_freeContext(scaler);
}

// Null when the allocation fails, as with makeFrame; the caller has to check.
PacketPtr makePacket() {
    return PacketPtr(av_packet_alloc());
}

AvFramePtr makeFrame() {
    return AvFramePtr(av_frame_alloc());
}

StatusCode convertPicture(const AVFrame& picture, VideoSubtype subtype, std::uint32_t width,
                          std::uint32_t height, ScalerPtr& scaler, std::vector<std::uint8_t>& out) {
    AVPixelFormat target = AV_PIX_FMT_NONE;
    switch (subtype) {
        case kSubtypeNv12:
            target = AV_PIX_FMT_NV12;
            break;
        case kSubtypeYuy2:
            target = AV_PIX_FMT_YUYV422;
            break;
        case kSubtypeRgb32:
        case kSubtypeArgb32:
            target = AV_PIX_FMT_BGRA;
            break;
        default:
            return kStatusInvalidMediaType;
    }
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    // Alignment 1 means rows without padding: 640x480 takes 460,800 bytes as NV12, 614,400 as YUY2
    // and 1,228,800 as BGRA.
    const int bytes = av_image_get_buffer_size(target, w, h, 1);
    if (bytes < 0) {
        return statusFromAverror(bytes, AverrorSide::Reading);
    }
    try {
        out.resize(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        return kStatusOutOfMemory;
    }
    // The call takes over the old scaler, returning it if the sizes and formats still match and
    // freeing it otherwise. Hence release rather than get, which would leave the pointer to free
    // it a second time.
    SwsContext* context = sws_getCachedContext(
        scaler.release(), picture.width, picture.height, static_cast<AVPixelFormat>(picture.format),
        w, h, target, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
        nullptr);
    scaler.reset(context);
    if (context == nullptr) {
        return kStatusUnsupportedMedia;
    }
    // Unused planes stay null. For NV12 at 640x480 the second plane, the chroma, starts at byte
    // 307,200 of out.
    std::uint8_t* planes[4] = {};
    int strides[4] = {};
    const int filled = av_image_fill_arrays(planes, strides, out.data(), target, w, h, 1);
    if (filled < 0) {
        return statusFromAverror(filled, AverrorSide::Reading);
    }
    const int rows =
        sws_scale(context, picture.data, picture.linesize, 0, picture.height, planes, strides);
    return rows == h ? kStatusOk : kStatusUnsupportedMedia;
}

}  // namespace lumenfold::ffmpeg
