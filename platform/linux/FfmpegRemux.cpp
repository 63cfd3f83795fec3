#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/linux/FfmpegMp4Backend.h"
#include "platform/linux/FfmpegStatus.h"
#include "platform/linux/FfmpegTags.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace lumenfold {
namespace {

constexpr int kAacFrameSamples = 1024;

// Owns the contexts of one copy; closes whatever was opened.
struct RemuxContexts {
    AVFormatContext* input = nullptr;
    AVFormatContext* output = nullptr;
    AVPacket* packet = nullptr;

    ~RemuxContexts() {
        av_packet_free(&packet);
        avformat_close_input(&input);
        if (output) {
            avio_closep(&output->pb);
            avformat_free_context(output);
        }
    }
};

}  // namespace

StatusCode FfmpegMp4Backend::copyToFastStart(const std::filesystem::path& from,
                                             const std::filesystem::path& to, const Mp4Tags& tags) {
    // Claim the name first: the copy never writes over a file that is already there.
    const int claim = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (claim < 0) {
        return statusFromErrno(errno);
    }
    ::close(claim);

    // "file:" keeps a path from ever being read as another protocol.
    const std::string input = "file:" + from.string();
    const std::string output = "file:" + to.string();
    RemuxContexts c;
    if (const int opened = avformat_open_input(&c.input, input.c_str(), nullptr, nullptr);
        opened < 0) {
        return statusFromAverror(opened);
    }
    // The output's name is where the fast-start pass reopens the file to move the index.
    if (const int made = avformat_alloc_output_context2(&c.output, nullptr, "mp4", output.c_str());
        made < 0) {
        return statusFromAverror(made);
    }
    c.packet = av_packet_alloc();
    if (!c.packet || !setFileTags(c.output, tags)) {
        return statusFromErrno(ENOMEM);
    }
    std::vector<int> outputIndex(c.input->nb_streams, -1);
    for (unsigned i = 0; i < c.input->nb_streams; ++i) {
        const AVStream* in = c.input->streams[i];
        const AVMediaType type = in->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
            continue;
        }
        AVStream* out = avformat_new_stream(c.output, nullptr);
        if (!out) {
            return statusFromErrno(ENOMEM);
        }
        if (const int copied = avcodec_parameters_copy(out->codecpar, in->codecpar); copied < 0) {
            return statusFromAverror(copied);
        }
        out->codecpar->codec_tag = 0;
        if (out->codecpar->codec_id == AV_CODEC_ID_AAC && out->codecpar->frame_size == 0) {
            out->codecpar->frame_size = kAacFrameSamples;  // the container does not keep it
        }
        out->time_base = in->time_base;
        out->avg_frame_rate = in->avg_frame_rate;
        out->sample_aspect_ratio = in->sample_aspect_ratio;
        outputIndex[i] = out->index;
    }
    if (const int io = avio_open(&c.output->pb, output.c_str(), AVIO_FLAG_WRITE); io < 0) {
        return statusFromAverror(io);
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    const int header = avformat_write_header(c.output, &options);
    av_dict_free(&options);
    if (header < 0) {
        return statusFromAverror(header);
    }

    // The temporary file starts the AAC priming at zero; here it goes before zero, where an
    // edit list hides it, so that sound and picture start together at 0.
    std::vector<std::int64_t> shift(c.input->nb_streams, 0);
    for (unsigned i = 0; i < c.input->nb_streams; ++i) {
        const AVCodecParameters* parameters = c.input->streams[i]->codecpar;
        if (parameters->codec_id == AV_CODEC_ID_AAC) {
            const int priming =
                parameters->initial_padding > 0 ? parameters->initial_padding : kFfmpegAacPriming;
            shift[i] = av_rescale_q(priming, AVRational{1, parameters->sample_rate},
                                    c.input->streams[i]->time_base);
        }
    }
    // Each stream's latest packet waits for the next one: the demuxer does not report the
    // sample durations of a fragmented file, the distance to the next sample is the duration.
    std::vector<AVPacket*> pending(c.input->nb_streams, nullptr);
    const auto write = [&](AVPacket* packet) {
        const auto stream = static_cast<std::size_t>(packet->stream_index);
        const int index = outputIndex[stream];
        if (packet->pts != AV_NOPTS_VALUE) {
            packet->pts -= shift[stream];
        }
        if (packet->dts != AV_NOPTS_VALUE) {
            packet->dts -= shift[stream];
        }
        av_packet_rescale_ts(packet, c.input->streams[stream]->time_base,
                             c.output->streams[index]->time_base);
        packet->stream_index = index;
        packet->pos = -1;
        return av_interleaved_write_frame(c.output, packet);
    };
    // Takes over packet's content.
    const auto submit = [&](AVPacket* packet) {
        AVPacket*& previous = pending[static_cast<std::size_t>(packet->stream_index)];
        int written = 0;
        if (previous) {
            if (packet->dts != AV_NOPTS_VALUE && previous->dts != AV_NOPTS_VALUE &&
                packet->dts > previous->dts) {
                previous->duration = packet->dts - previous->dts;
            }
            written = write(previous);
        } else if (!(previous = av_packet_alloc())) {
            return AVERROR(ENOMEM);
        }
        av_packet_move_ref(previous, packet);
        return written;
    };

    int result = 0;
    for (;;) {
        const int read = av_read_frame(c.input, c.packet);
        if (read == AVERROR_EOF) {
            break;
        }
        if (read < 0) {
            result = read;
            break;
        }
        if (outputIndex[static_cast<std::size_t>(c.packet->stream_index)] < 0) {
            av_packet_unref(c.packet);
            continue;
        }
        if (const int submitted = submit(c.packet); submitted < 0) {
            result = submitted;
            break;
        }
    }
    // The last sample of each stream ends where the stream does: after a full read the
    // demuxer's stream duration is the end of the last fragment's last sample.
    for (std::size_t stream = 0; stream < pending.size() && result >= 0; ++stream) {
        AVPacket* last = pending[stream];
        if (!last) {
            continue;
        }
        const std::int64_t end = c.input->streams[stream]->duration;
        if (end != AV_NOPTS_VALUE && last->dts != AV_NOPTS_VALUE && end > last->dts) {
            last->duration = end - last->dts;
        }
        result = write(last);
    }
    for (AVPacket*& packet : pending) {
        av_packet_free(&packet);
    }
    if (result < 0) {
        return statusFromAverror(result);
    }
    if (const int trailer = av_write_trailer(c.output); trailer < 0) {
        return statusFromAverror(trailer);
    }
    if (const int closed = avio_closep(&c.output->pb); closed < 0) {
        return statusFromAverror(closed);
    }
    return kStatusOk;
}

}  // namespace lumenfold
