/*
 * Makes test clips, JPEGs and PPM images that show one four-block pattern, and measures decoded
 * frames against the same pattern. framePattern is the single source of its colours: fillFrame and
 * patternBgra paint them, and showsPattern and patternIndex look for them again, with blockBgra
 * turning a block into the pixel to expect. writeClip drives libavcodec and libavformat through a
 * Muxer, which owns their objects for the length of one clip. Failures while writing or encoding
 * are thrown as std::runtime_error, so a test does not go on with half a file.
 */
#include "tests/platform/linux/TestMedia.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "capture/FrameConversion.h"

namespace lumenfold::test {
namespace {

// FFmpeg reports errors as negative numbers. Zero and positive results pass, which matters for
// avformat_write_header, where a positive value is also a success.
void check(int result, const char* what) {
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof text);
        throw std::runtime_error(std::string(what) + ": " + text);
    }
}

/// Block (quadrant) of a pixel.
int blockOf(int x, int y, int width, int height) {
    // Blocks count 0 top left, 1 top right, 2 bottom left, 3 bottom right, the order of
    // framePattern's array. In a 64x48 picture, pixel (31, 24) is in block 2 and (32, 23) in block
    // 1.
    return (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
}

/// JPEG's full-range YCbCr of a BGRA pixel, so that a decoded JPEG shows that pixel again.
Yuv fullRange(std::array<std::uint8_t, 4> bgra) {
    const double b = bgra[0];
    const double g = bgra[1];
    const double r = bgra[2];
    const auto byte = [](double value) {
        // Adding 0.5 before the cast rounds to nearest. The clamp keeps 255.3 at 255, where the
        // cast of an out-of-range value would be undefined.
        return static_cast<std::uint8_t>(std::clamp(value + 0.5, 0.0, 255.0));
    };
    // The weights of each chroma line add up to zero, so a gray pixel gets exactly 128 in both and
    // only its luma carries information.
    return {byte(0.299 * r + 0.587 * g + 0.114 * b),
            byte(128 - 0.168736 * r - 0.331264 * g + 0.5 * b),
            byte(128 + 0.5 * r - 0.418688 * g - 0.081312 * b)};
}

void fillFrame(AVFrame& frame, int k) {
    const auto pattern = framePattern(k);
    const int w = frame.width;
    const int h = frame.height;
    switch (frame.format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    Yuv block = pattern[blockOf(x, y, w, h)];
                    if (frame.format == AV_PIX_FMT_YUVJ420P) {
                        // framePattern's values are limited range, but YUVJ420P stores full range.
                        // Going through BGRA rescales them, so the decoded clip shows the same
                        // colours as the other formats.
                        block = fullRange(blockBgra(block));
                    }
                    frame.data[0][y * frame.linesize[0] + x] = block.y;
                    // Each 2x2 group of pixels shares one U and one V, written once from its
                    // top-left pixel. At 64x48 the chroma planes are 32x24, and pixel (10, 6)
                    // fills chroma position (5, 3).
                    if (x % 2 == 0 && y % 2 == 0) {
                        frame.data[1][(y / 2) * frame.linesize[1] + x / 2] = block.u;
                        frame.data[2][(y / 2) * frame.linesize[2] + x / 2] = block.v;
                    }
                }
            }
            break;
        case AV_PIX_FMT_YUYV422:
            for (int y = 0; y < h; ++y) {
                std::uint8_t* row = frame.data[0] + y * frame.linesize[0];
                // Two neighbouring pixels share four bytes, Y U Y V, so the pair starting at x = 6
                // begins at byte 12. Both lumas are taken from the left pixel of the pair.
                for (int x = 0; x < w; x += 2) {
                    const Yuv block = pattern[blockOf(x, y, w, h)];
                    row[x * 2] = block.y;
                    row[x * 2 + 1] = block.u;
                    row[x * 2 + 2] = block.y;
                    row[x * 2 + 3] = block.v;
                }
            }
            break;
        case AV_PIX_FMT_BGRA: {
            const Bytes bgra = patternBgra(k, w, h);
            for (int y = 0; y < h; ++y) {
                // Copied row by row because FFmpeg may align its rows, making linesize larger than
                // w * 4.
                std::copy_n(bgra.data() + y * w * 4, w * 4, frame.data[0] + y * frame.linesize[0]);
            }
            break;
        }
        default:
            throw std::runtime_error("pattern: unsupported pixel format");
    }
}

// Owns everything FFmpeg allocates for one clip, so that an exception from any step of writeClip
// still frees it. Members that were not reached yet stay null, which the free functions accept.
struct Muxer {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;

    ~Muxer() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        // format is null when the output context could not be made, and formats flagged
        // AVFMT_NOFILE do not use a pb opened by the caller. The file is closed before its context
        // is freed, since the context holds the pointer to it.
        if (format != nullptr && (format->oformat->flags & AVFMT_NOFILE) == 0) {
            avio_closep(&format->pb);
        }
        avformat_free_context(format);
    }

    // Hands the encoder one frame, or null to announce the end, then writes every packet it has
    // ready. One frame may yield no packet or several, so the loop runs until the encoder wants
    // more input (EAGAIN) or is finished (EOF).
    void drain(bool flush) {
        check(avcodec_send_frame(codec, flush ? nullptr : frame), "avcodec_send_frame");
        while (true) {
            const int result = avcodec_receive_packet(codec, packet);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
                return;
            }
            check(result, "avcodec_receive_packet");
            // avformat_write_header may replace the stream's time base, so timestamps are
            // converted from the encoder's. At 20 frames per second, pts 3 becomes 150 in a stream
            // that counts milliseconds.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            check(av_interleaved_write_frame(format, packet), "av_interleaved_write_frame");
        }
    }
};

}  // namespace

std::array<Yuv, 4> framePattern(int k) {
    // Gray runs from 40 at k = 0 to 216 at k = 11 and starts again at 40 for k = 12, so frames
    // twelve apart look the same.
    return {{{static_cast<std::uint8_t>(40 + 16 * (k % 12)), 128, 128},
             {81, 90, 240},
             {145, 54, 34},
             {41, 240, 110}}};
}

std::array<std::uint8_t, 4> blockBgra(Yuv block) {
    std::array<std::uint8_t, 4> pixel{};
    yuvToBgra(block.y, block.u, block.v, pixel.data());
    return pixel;
}

Bytes patternBgra(int k, int width, int height) {
    const auto pattern = framePattern(k);
    Bytes bgra(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto pixel = blockBgra(pattern[blockOf(x, y, width, height)]);
            std::copy(pixel.begin(), pixel.end(), bgra.begin() + (y * width + x) * 4);
        }
    }
    return bgra;
}

void writeClip(const std::filesystem::path& file, const ClipSpec& spec) {
    // Declared before the first call that can throw, so its destructor cleans up on every way out.
    Muxer muxer;
    const std::string name = file.string();
    // With no format given, FFmpeg picks the container from the file name's ending.
    // ClipSpec::extension is not read here, so the caller's path must already carry it.
    check(avformat_alloc_output_context2(&muxer.format, nullptr, nullptr, name.c_str()),
          "avformat_alloc_output_context2");
    const AVCodec* encoder = avcodec_find_encoder_by_name(spec.encoder);
    if (encoder == nullptr) {
        throw std::runtime_error(std::string("no encoder ") + spec.encoder);
    }
    muxer.stream = avformat_new_stream(muxer.format, nullptr);
    muxer.codec = avcodec_alloc_context3(encoder);
    muxer.frame = av_frame_alloc();
    muxer.packet = av_packet_alloc();
    if (muxer.stream == nullptr || muxer.codec == nullptr || muxer.frame == nullptr ||
        muxer.packet == nullptr) {
        throw std::runtime_error("out of memory");
    }
    AVCodecContext& codec = *muxer.codec;
    codec.width = spec.width;
    codec.height = spec.height;
    codec.pix_fmt = av_get_pix_fmt(spec.pixelFormat);
    codec.time_base = {1, spec.rate};
    codec.framerate = {spec.rate, 1};
    if (std::string(spec.encoder) == "mjpeg") {
        // Asks for a fixed quantiser instead of a bit rate. Quality is counted in lambda units,
        // hence the factor for quantiser 2, and each frame gets the same value below.
        codec.flags |= AV_CODEC_FLAG_QSCALE;
        codec.global_quality = FF_QP2LAMBDA * 2;
        codec.color_range = AVCOL_RANGE_JPEG;
    }
    // Some containers, Matroska among them, keep the codec's headers in the file header instead of
    // in the packets. The encoder must know this before it is opened.
    if ((muxer.format->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        codec.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    check(avcodec_open2(&codec, encoder, nullptr), "avcodec_open2");
    // Copied only after opening, because avcodec_open2 fills in fields such as the extradata that
    // the container header needs.
    check(avcodec_parameters_from_context(muxer.stream->codecpar, &codec),
          "avcodec_parameters_from_context");
    muxer.stream->time_base = codec.time_base;
    muxer.stream->avg_frame_rate = {spec.rate, 1};
    check(avio_open(&muxer.format->pb, name.c_str(), AVIO_FLAG_WRITE), "avio_open");
    check(avformat_write_header(muxer.format, nullptr), "avformat_write_header");

    AVFrame& frame = *muxer.frame;
    frame.format = codec.pix_fmt;
    frame.width = spec.width;
    frame.height = spec.height;
    check(av_frame_get_buffer(&frame, 0), "av_frame_get_buffer");
    for (int k = 0; k < spec.frames; ++k) {
        // The encoder may still hold a reference to the previous picture. This call then gives the
        // frame a buffer of its own, so painting frame k cannot change frame k - 1.
        check(av_frame_make_writable(&frame), "av_frame_make_writable");
        fillFrame(frame, k);
        frame.pts = k;
        frame.quality = codec.global_quality;
        muxer.drain(false);
    }
    // Flushes packets the encoder has held back. They must be written before the trailer, which
    // completes the file.
    muxer.drain(true);
    check(av_write_trailer(muxer.format), "av_write_trailer");
}

Bytes encodeJpeg(const Bytes& bgra, int width, int height, int quality, bool subsample) {
    tjhandle handle = tjInitCompress();
    // A null pointer with size 0 lets TurboJPEG allocate the output itself, which is why it goes
    // back through tjFree.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int result = tjCompress2(handle, bgra.data(), width, width * 4, height, TJPF_BGRA, &jpeg,
                                   &size, subsample ? TJSAMP_420 : TJSAMP_444, quality, 0);
    Bytes out;
    if (result == 0) {
        out.assign(jpeg, jpeg + size);
    }
    tjFree(jpeg);
    tjDestroy(handle);
    // Checked after both releases, so throwing leaks nothing; out is still empty when the
    // compression failed.
    if (out.empty()) {
        throw std::runtime_error("tjCompress2 failed");
    }
    return out;
}

void writePpm(const std::filesystem::path& file, const Bytes& bgra, int width, int height) {
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    // Turns B, G, R, A into R, G, B and drops alpha. The bound skips an incomplete last pixel.
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
        const char rgb[3] = {static_cast<char>(bgra[i + 2]), static_cast<char>(bgra[i + 1]),
                             static_cast<char>(bgra[i])};
        out.write(rgb, 3);
    }
    // A stream keeps its error state, so this one check also catches a failed open or header.
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

int colourDistance(const DecodedFrame& frame, int x, int y, std::array<std::uint8_t, 4> expected) {
    // The caller must keep x and y inside the frame. With a stride of 256, pixel (16, 12) starts
    // at byte 12 * 256 + 64 = 3136.
    const std::uint8_t* p =
        frame.pixels.data() + static_cast<std::size_t>(y) * frame.stride + x * 4;
    int worst = 0;
    for (int c = 0; c < 3; ++c) {
        worst = std::max(worst, std::abs(int(p[c]) - int(expected[c])));
    }
    return worst;
}

int patternIndex(const DecodedFrame& frame, int tolerance) {
    // The lowest matching k wins, so the tolerance has to stay well below the gap between
    // neighbouring grays. Frame 13 is reported as 1.
    for (int k = 0; k < 12; ++k) {
        if (colourDistance(frame, frame.width / 4, frame.height / 4,
                           blockBgra(framePattern(k)[0])) <= tolerance) {
            return k;
        }
    }
    return -1;
}

bool showsPattern(const DecodedFrame& frame, int k, int tolerance) {
    const auto pattern = framePattern(k);
    for (int block = 0; block < 4; ++block) {
        // Samples block centres, away from the borders where subsampling and compression mix
        // colours. For block 3 at 64x48 this is (48, 36).
        const int x = (block % 2 == 0 ? 1 : 3) * frame.width / 4;
        const int y = (block < 2 ? 1 : 3) * frame.height / 4;
        if (colourDistance(frame, x, y, blockBgra(pattern[block])) > tolerance) {
            return false;
        }
    }
    return true;
}

int openDescriptors() {
    // The listing includes the descriptor that the iterator itself has open, so compare two
    // results of this function rather than reading one as an exact number.
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

}  // namespace lumenfold::test
