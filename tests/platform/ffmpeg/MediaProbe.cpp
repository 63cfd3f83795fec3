/*
 * Opens a media file with FFmpeg and reports what is in it, as a summary of streams and packets,
 * as decoded pictures or as decoded sound. Each of the three entry points opens the file anew and
 * returns a default result if that fails. The decoding ones pick the best stream of their kind,
 * feed its packets to the decoder, drain it after each packet and flush it at the end. Input and
 * Decoder own the FFmpeg objects, so early returns release them.
 */
#include "tests/platform/ffmpeg/MediaProbe.h"

#include <algorithm>
#include <cstring>
#include <fstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

namespace lumenfold::test {
namespace {

// Closing also works when the open failed, because avformat_open_input then leaves the pointer
// null and avformat_close_input accepts that.
struct Input {
    AVFormatContext* format = nullptr;
    ~Input() { avformat_close_input(&format); }
};

// Declared after Input by its users, so it is destroyed first. The FFmpeg free functions accept
// null members, which covers a decoder that was not fully set up.
struct Decoder {
    AVCodecContext* context = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    ~Decoder() {
        avcodec_free_context(&context);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
};

bool openInput(const std::filesystem::path& file, Input& input) {
    return avformat_open_input(&input.format, file.c_str(), nullptr, nullptr) >= 0 &&
           avformat_find_stream_info(input.format, nullptr) >= 0;
}

// avcodec_alloc_context3 accepts a null codec, so the codec can be checked afterwards. On failure
// the context stays with the Decoder, which frees it.
bool openDecoder(const AVStream* stream, Decoder& decoder) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    decoder.context = avcodec_alloc_context3(codec);
    return codec && decoder.context &&
           avcodec_parameters_to_context(decoder.context, stream->codecpar) >= 0 &&
           avcodec_open2(decoder.context, codec, nullptr) >= 0;
}

// Walks the file by box headers: a 4-byte big-endian size, which includes the header, then a
// 4-byte type. A size of 32 at offset 0 puts the next header at 32. A box that claims to run past
// the end of the file is still listed and ends the walk.
std::vector<std::string> readTopLevelBoxes(const std::filesystem::path& file) {
    std::vector<std::string> types;
    std::ifstream in(file, std::ios::binary);
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(in.tellg());
    std::uint64_t offset = 0;
    while (offset + 8 <= size) {
        unsigned char header[16] = {};
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(header), 8);
        // The first byte is widened before the shift; as an int, a value of 128 or more shifted by
        // 24 would reach the sign bit.
        std::uint64_t boxSize =
            (std::uint64_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        types.emplace_back(reinterpret_cast<char*>(header) + 4, 4);
        // Size 1 means that the real size follows the type as 64 bits; size 0 means that the box
        // reaches to the end of the file.
        if (boxSize == 1) {
            in.read(reinterpret_cast<char*>(header) + 8, 8);
            boxSize = 0;
            for (int i = 8; i < 16; ++i) {
                boxSize = (boxSize << 8) | header[i];
            }
        } else if (boxSize == 0) {
            boxSize = size - offset;
        }
        // A size smaller than its own header would stall the walk, at 0 for good, so it ends here.
        if (boxSize < 8) {
            break;
        }
        offset += boxSize;
    }
    return types;
}

// The string is built with an explicit length, so zero bytes in the packet don't end the search.
// The setting is in kbit/s: " bitrate=2500" gives 2500000. The 9 skips the searched text,
// including the space that keeps longer option names ending in "bitrate" from matching.
std::int64_t x264BitRate(const AVPacket* packet) {
    const std::string bytes(reinterpret_cast<const char*>(packet->data),
                            static_cast<std::size_t>(packet->size));
    const auto at = bytes.find(" bitrate=");
    return at == std::string::npos ? 0 : std::atoll(bytes.c_str() + at + 9) * 1000;
}

}  // namespace

ProbedFile probeFile(const std::filesystem::path& file) {
    ProbedFile probed;
    Input input;
    if (!openInput(file, input)) {
        return probed;
    }
    probed.opened = true;
    probed.topLevelBoxes = readTopLevelBoxes(file);
    // An unknown duration leaves 0; a known one is in microseconds, so 2500000 becomes 2.5 s.
    if (input.format->duration != AV_NOPTS_VALUE) {
        probed.durationSeconds = static_cast<double>(input.format->duration) / AV_TIME_BASE;
    }
    const AVDictionaryEntry* tag = nullptr;
    while ((tag = av_dict_iterate(input.format->metadata, tag))) {
        probed.tags[tag->key] = tag->value;
    }
    // Streams are added in index order, so that a packet's stream_index also finds its entry in
    // probed.streams.
    for (unsigned i = 0; i < input.format->nb_streams; ++i) {
        const AVStream* stream = input.format->streams[i];
        ProbedStream s;
        s.video = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        s.codec = avcodec_get_name(stream->codecpar->codec_id);
        s.width = stream->codecpar->width;
        s.height = stream->codecpar->height;
        s.frameRate = av_q2d(stream->avg_frame_rate);
        s.sampleRate = stream->codecpar->sample_rate;
        s.channels = stream->codecpar->ch_layout.nb_channels;
        probed.streams.push_back(s);
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input.format, packet) >= 0) {
        ProbedStream& s = probed.streams[static_cast<std::size_t>(packet->stream_index)];
        const AVStream* stream = input.format->streams[packet->stream_index];
        // x264 puts its settings in front of the first picture, so this check has to come before
        // the packet count goes up.
        if (s.video && s.packets == 0) {
            s.bitRateSetting = x264BitRate(packet);
        }
        ++s.packets;
        // Packets come in decoding order, and with reordered pictures the last one read need not
        // end last, hence the maximum.
        s.endSeconds = std::max(s.endSeconds, static_cast<double>(packet->pts + packet->duration) *
                                                  av_q2d(stream->time_base));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return probed;
}

DecodedVideo decodeVideo(const std::filesystem::path& file, std::size_t keepPictures) {
    DecodedVideo decoded;
    Input input;
    if (avformat_open_input(&input.format, file.c_str(), nullptr, nullptr) < 0) {
        return decoded;
    }
    const int index = av_find_best_stream(input.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    Decoder decoder;
    if (index < 0 || !openDecoder(input.format->streams[index], decoder)) {
        return decoded;
    }
    const AVRational timeBase = input.format->streams[index]->time_base;
    // Takes every picture the decoder has ready. All are counted, but pixels are copied only for
    // the first keepPictures.
    const auto take = [&] {
        while (avcodec_receive_frame(decoder.context, decoder.frame) >= 0) {
            if (decoded.pictures.size() < keepPictures) {
                DecodedPicture picture;
                picture.width = decoder.frame->width;
                picture.height = decoder.frame->height;
                // Converts to ticks of 100 ns: pts 1000 at a time base of 1/20000 is 50 ms, or
                // 500000 ticks.
                picture.ptsTicks =
                    av_rescale_q(decoder.frame->pts, timeBase, AVRational{1, 10'000'000});
                // Rows are copied one by one because linesize may include padding; the output has
                // none, as lumaAt, uAt and vAt expect.
                const auto copyPlane = [&](int plane, int w, int h,
                                           std::vector<std::uint8_t>& out) {
                    out.resize(static_cast<std::size_t>(w * h));
                    for (int row = 0; row < h; ++row) {
                        std::memcpy(
                            out.data() + row * w,
                            decoder.frame->data[plane] + row * decoder.frame->linesize[plane],
                            static_cast<std::size_t>(w));
                    }
                };
                copyPlane(0, picture.width, picture.height, picture.y);
                copyPlane(1, picture.width / 2, picture.height / 2, picture.u);
                copyPlane(2, picture.width / 2, picture.height / 2, picture.v);
                decoded.pictures.push_back(std::move(picture));
            }
            ++decoded.frames;
        }
    };
    while (av_read_frame(input.format, decoder.packet) >= 0) {
        if (decoder.packet->stream_index == index) {
            const int sent = avcodec_send_packet(decoder.context, decoder.packet);
            av_packet_unref(decoder.packet);
            if (sent < 0) {
                break;
            }
            take();
        } else {
            av_packet_unref(decoder.packet);
        }
    }
    // A null packet starts the flush, which releases pictures held back for reordering. It also
    // runs after a refused packet.
    avcodec_send_packet(decoder.context, nullptr);
    take();
    return decoded;
}

DecodedAudio decodeAudio(const std::filesystem::path& file) {
    DecodedAudio decoded;
    Input input;
    if (avformat_open_input(&input.format, file.c_str(), nullptr, nullptr) < 0) {
        return decoded;
    }
    const int index = av_find_best_stream(input.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    Decoder decoder;
    if (index < 0 || !openDecoder(input.format->streams[index], decoder)) {
        return decoded;
    }
    const AVRational timeBase = input.format->streams[index]->time_base;
    bool first = true;
    const auto take = [&] {
        while (avcodec_receive_frame(decoder.context, decoder.frame) >= 0) {
            if (first) {
                decoded.firstSeconds = static_cast<double>(decoder.frame->pts) * av_q2d(timeBase);
                first = false;
            }
            // Expects float samples. In the planar layout of FFmpeg's AAC decoder, data[0] is the
            // first channel, so further channels are left out.
            const auto* samples = reinterpret_cast<const float*>(decoder.frame->data[0]);
            decoded.samples.insert(decoded.samples.end(), samples,
                                   samples + decoder.frame->nb_samples);
        }
    };
    while (av_read_frame(input.format, decoder.packet) >= 0) {
        if (decoder.packet->stream_index == index) {
            // Unlike in decodeVideo, a refused packet does not end the reading.
            avcodec_send_packet(decoder.context, decoder.packet);
            take();
        }
        av_packet_unref(decoder.packet);
    }
    avcodec_send_packet(decoder.context, nullptr);
    take();
    return decoded;
}

}  // namespace lumenfold::test
