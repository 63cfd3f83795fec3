#include "platform/ffmpeg/FfmpegH264Encoder.h"

#include <cerrno>
#include <format>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include "platform/ffmpeg/FfmpegStatus.h"
#include "platform/ffmpeg/FileCalls.h"

namespace lumenfold {
namespace {

constexpr AVRational kTickTimeBase{1, 10'000'000};
constexpr int kKeyFrameSeconds = 2;  // the temporary file is cut into fragments at key frames
constexpr int kFirstRenderNode = 128;
constexpr int kRenderNodes = 8;

void configureCommon(AVCodecContext* context, const VideoStreamFormat& format) {
    context->width = static_cast<int>(format.width);
    context->height = static_cast<int>(format.height);
    context->time_base = kTickTimeBase;
    context->framerate = AVRational{static_cast<int>(format.frameRate), 1};
    context->sample_aspect_ratio = AVRational{1, 1};
    context->field_order = AV_FIELD_PROGRESSIVE;
    context->gop_size = kKeyFrameSeconds * static_cast<int>(format.frameRate);
    context->max_b_frames = 0;
    context->bit_rate = format.bitRate;
    // The frames carry BT.601 limited-range values; without the tag HD players assume BT.709.
    context->color_range = AVCOL_RANGE_MPEG;
    context->colorspace = AVCOL_SPC_SMPTE170M;
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

bool renderNodeOpens(const std::string& path) {
#if defined(_WIN32)
    static_cast<void>(path);
    return false;  // VA-API render nodes are Linux devices
#else
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
#endif
}

}  // namespace

X264Settings recordingX264Settings() {
    // superfast: 1080p20 at 8 Mbit/s runs about 2.3x real time on one core (ultrafast 5.4x,
    // veryfast 1.6x), so two frame threads keep real time with the scan engine on the other
    // core; ultrafast would give up CABAC, deblocking and sub-pixel motion, which costs
    // legibility of the label at the same bit rate. zerolatency: no look-ahead, no B-frames,
    // no macroblock tree, so every frame leaves the encoder at once and a killed recording
    // loses no more than its current fragment. Two threads, because the machine has other
    // work (capture, scan engine, preview) and more threads add memory and latency for little.
    return X264Settings{};
}

StatusCode H264Encoder::open(const VideoStreamFormat& format, H264EncoderChoice choice,
                             const X264Settings& x264, std::unique_ptr<H264Encoder>& encoder) {
    std::unique_ptr<H264Encoder> made(new H264Encoder());

    if (choice == H264EncoderChoice::HardwareFirst) {
        const AVCodec* vaapi = avcodec_find_encoder_by_name("h264_vaapi");
        for (int node = kFirstRenderNode; vaapi && node < kFirstRenderNode + kRenderNodes; ++node) {
            const std::string path = std::format("/dev/dri/renderD{}", node);
            if (!renderNodeOpens(path)) {
                continue;
            }
            AVBufferRef* device = nullptr;
            if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, path.c_str(), nullptr, 0) <
                0) {
                continue;
            }
            AVBufferRef* frames = av_hwframe_ctx_alloc(device);
            av_buffer_unref(&device);
            if (!frames) {
                continue;
            }
            auto* framesContext = reinterpret_cast<AVHWFramesContext*>(frames->data);
            framesContext->format = AV_PIX_FMT_VAAPI;
            framesContext->sw_format = AV_PIX_FMT_NV12;
            framesContext->width = static_cast<int>(format.width);
            framesContext->height = static_cast<int>(format.height);
            framesContext->initial_pool_size = 8;
            AVCodecContext* context = avcodec_alloc_context3(vaapi);
            if (av_hwframe_ctx_init(frames) < 0 || !context) {
                avcodec_free_context(&context);
                av_buffer_unref(&frames);
                continue;
            }
            configureCommon(context, format);
            context->pix_fmt = AV_PIX_FMT_VAAPI;
            context->hw_frames_ctx = av_buffer_ref(frames);
            if (!context->hw_frames_ctx || avcodec_open2(context, vaapi, nullptr) < 0) {
                avcodec_free_context(&context);
                av_buffer_unref(&frames);
                continue;
            }
            made->context_ = context;
            made->hardwareFrames_ = frames;
            made->name_ = "h264_vaapi";
            break;
        }
    }

    if (!made->context_) {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) {
            return statusFromErrno(ENOSYS);
        }
        AVCodecContext* context = avcodec_alloc_context3(codec);
        if (!context) {
            return statusFromErrno(ENOMEM);
        }
        made->context_ = context;
        made->name_ = "libx264";
        configureCommon(context, format);
        context->pix_fmt = AV_PIX_FMT_NV12;
        context->thread_count = x264.threads;
        context->thread_type = x264.frameThreads ? FF_THREAD_FRAME : FF_THREAD_SLICE;
        av_opt_set(context->priv_data, "preset", x264.preset, 0);
        av_opt_set(context->priv_data, "tune", x264.tune, 0);
        if (const int opened = avcodec_open2(context, codec, nullptr); opened < 0) {
            return statusFromAverror(opened);
        }
    }

    made->frame_ = av_frame_alloc();
    if (!made->frame_) {
        return statusFromErrno(ENOMEM);
    }
    made->width_ = static_cast<int>(format.width);
    made->height_ = static_cast<int>(format.height);
    encoder = std::move(made);
    return kStatusOk;
}

H264Encoder::~H264Encoder() {
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    av_buffer_unref(&hardwareFrames_);
}

int H264Encoder::send(AVBufferRef* nv12, std::int64_t pts, std::int64_t duration) {
    // The frame describes the caller's buffer; the encoder takes its own reference (libx264
    // copies the picture while it is sent, VA-API uploads it below).
    av_frame_unref(frame_);
    frame_->format = AV_PIX_FMT_NV12;
    frame_->width = width_;
    frame_->height = height_;
    frame_->buf[0] = av_buffer_ref(nv12);
    if (!frame_->buf[0]) {
        return AVERROR(ENOMEM);
    }
    frame_->data[0] = nv12->data;
    frame_->data[1] =
        nv12->data + static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    frame_->linesize[0] = width_;
    frame_->linesize[1] = width_;
    frame_->pts = pts;
    frame_->duration = duration;
    if (!hardwareFrames_) {
        return avcodec_send_frame(context_, frame_);
    }
    AVFrame* surface = av_frame_alloc();
    if (!surface) {
        return AVERROR(ENOMEM);
    }
    int result = av_hwframe_get_buffer(hardwareFrames_, surface, 0);
    if (result >= 0) {
        result = av_hwframe_transfer_data(surface, frame_, 0);
    }
    if (result >= 0) {
        result = av_frame_copy_props(surface, frame_);
    }
    if (result >= 0) {
        result = avcodec_send_frame(context_, surface);
    }
    av_frame_free(&surface);
    return result;
}

int H264Encoder::sendEnd() {
    return avcodec_send_frame(context_, nullptr);
}

}  // namespace lumenfold
