#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/linux/FfmpegMp4Backend.h"
#include "platform/linux/FfmpegStatus.h"
#include "platform/linux/FfmpegTags.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace lumenfold {
namespace {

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

    RemuxContexts c;
    if (const int opened = avformat_open_input(&c.input, from.c_str(), nullptr, nullptr);
        opened < 0) {
        return statusFromAverror(opened);
    }
    if (const int made = avformat_alloc_output_context2(&c.output, nullptr, "mp4", nullptr);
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
        out->time_base = in->time_base;
        out->avg_frame_rate = in->avg_frame_rate;
        out->sample_aspect_ratio = in->sample_aspect_ratio;
        outputIndex[i] = out->index;
    }
    if (const int io = avio_open(&c.output->pb, to.c_str(), AVIO_FLAG_WRITE); io < 0) {
        return statusFromAverror(io);
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    const int header = avformat_write_header(c.output, &options);
    av_dict_free(&options);
    if (header < 0) {
        return statusFromAverror(header);
    }
    for (;;) {
        const int read = av_read_frame(c.input, c.packet);
        if (read == AVERROR_EOF) {
            break;
        }
        if (read < 0) {
            return statusFromAverror(read);
        }
        const int index = outputIndex[static_cast<std::size_t>(c.packet->stream_index)];
        if (index < 0) {
            av_packet_unref(c.packet);
            continue;
        }
        av_packet_rescale_ts(c.packet, c.input->streams[c.packet->stream_index]->time_base,
                             c.output->streams[index]->time_base);
        c.packet->stream_index = index;
        c.packet->pos = -1;
        if (const int written = av_interleaved_write_frame(c.output, c.packet); written < 0) {
            return statusFromAverror(written);
        }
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
