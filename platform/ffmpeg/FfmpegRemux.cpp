#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/PathText.h"
#include "platform/ffmpeg/FfmpegLeftoverMedia.h"
#include "platform/ffmpeg/FfmpegMp4Backend.h"
#include "platform/ffmpeg/FfmpegStatus.h"
#include "platform/ffmpeg/FfmpegTags.h"
#include "platform/ffmpeg/FileCalls.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/parseutils.h>
}

namespace lumenfold {
namespace {

constexpr int kAacFrameSamples = 1024;
constexpr int kReadBufferBytes = 64 * 1024;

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

// How far a file killed in the middle of a write can be read: up to the end of its last whole
// top-level box. A box cut off at the end is left out (a cut index would make the demuxer give
// up on the whole file), except a cut media-data box: its samples up to the cut are whole and
// the copy stops at the first one that is not.
std::int64_t readableLength(int fd, std::int64_t fileSize) {
    std::int64_t position = 0;
    while (fileSize - position >= 8) {
        std::array<std::uint8_t, 16> header{};
        const long long got = file_calls::readAt(fd, header.data(), header.size(), position);
        if (got < 8) {
            break;
        }
        std::uint64_t size = (std::uint64_t{header[0]} << 24) | (std::uint64_t{header[1]} << 16) |
                             (std::uint64_t{header[2]} << 8) | header[3];
        const bool mediaData = std::memcmp(header.data() + 4, "mdat", 4) == 0;
        if (size == 0) {
            return fileSize;  // the last box runs to the end of the file
        }
        if (size == 1) {
            if (got < 16) {
                break;
            }
            size = 0;
            for (std::size_t i = 8; i < 16; ++i) {
                size = (size << 8) | header[i];
            }
            if (size < 16) {
                break;
            }
        } else if (size < 8) {
            break;  // not a box: what follows cannot be read either
        }
        if (size > static_cast<std::uint64_t>(fileSize - position)) {
            return mediaData ? fileSize : position;
        }
        position += static_cast<std::int64_t>(size);
    }
    return position;
}

// A temporary recording read through a window that ends where readableLength says, so that a
// cut-off tail looks like the end of the file. Remembers a real read error of the disk.
class LeftoverReader {
  public:
    explicit LeftoverReader(const std::filesystem::path& path)
        : fd_(file_calls::openFile(path, file_calls::OpenMode::Read)) {
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        const std::int64_t size = file_calls::fileSize(fd_);
        if (size < 0) {
            error_ = errno;
            return;
        }
        length_ = readableLength(fd_, size);
    }
    ~LeftoverReader() {
        if (format_) {
            avformat_close_input(&format_);
        }
        if (io_) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
        if (fd_ >= 0) {
            file_calls::closeFile(fd_);
        }
    }
    LeftoverReader(const LeftoverReader&) = delete;
    LeftoverReader& operator=(const LeftoverReader&) = delete;

    // Opens the demuxer on the window; an AVERROR on failure.
    int open() {
        if (error_ != 0) {
            return AVERROR(error_);
        }
        auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBufferBytes));
        if (!buffer) {
            return AVERROR(ENOMEM);
        }
        io_ =
            avio_alloc_context(buffer, kReadBufferBytes, 0, this, &readBytes, nullptr, &seekBytes);
        format_ = avformat_alloc_context();
        if (!io_ || !format_) {
            if (!io_) {
                av_free(buffer);
            }
            return AVERROR(ENOMEM);
        }
        format_->pb = io_;
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        const AVInputFormat* mp4 = av_find_input_format("mp4");
        const int opened = avformat_open_input(&format_, nullptr, mp4, nullptr);
        if (opened < 0) {
            format_ = nullptr;  // freed by the failed open
        }
        return opened;
    }

    AVFormatContext* format() const { return format_; }
    // Hands the demuxer over (it keeps reading through this object, which must outlive it).
    AVFormatContext* release() { return std::exchange(format_, nullptr); }
    // errno of a failed read of the disk, 0 when every read worked.
    int readError() const { return error_; }

  private:
    static int readBytes(void* opaque, std::uint8_t* buffer, int size) {
        auto* self = static_cast<LeftoverReader*>(opaque);
        const std::int64_t left = self->length_ - self->position_;
        if (left <= 0) {
            return AVERROR_EOF;
        }
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(size, left));
        for (;;) {
            const long long got = file_calls::readAt(self->fd_, buffer, wanted, self->position_);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                self->error_ = errno;
                return AVERROR(errno);
            }
            if (got == 0) {
                return AVERROR_EOF;  // the file shrank meanwhile
            }
            self->position_ += got;
            return static_cast<int>(got);
        }
    }

    static std::int64_t seekBytes(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<LeftoverReader*>(opaque);
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE:
                return self->length_;
            case SEEK_SET:
                break;
            case SEEK_CUR:
                offset += self->position_;
                break;
            case SEEK_END:
                offset += self->length_;
                break;
            default:
                return AVERROR(EINVAL);
        }
        if (offset < 0) {
            return AVERROR(EINVAL);
        }
        self->position_ = offset;
        return offset;
    }

    int fd_ = -1;
    int error_ = 0;
    std::int64_t length_ = 0;
    std::int64_t position_ = 0;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
};

// How the copy treats the input's end.
enum class CopyMode {
    Finished,  ///< a finished temporary file: every read error fails the copy
    Salvage,   ///< a cut-off one: the first unreadable or damaged sample ends the copy
};

// Copies the streams of the opened input (taken over) into a new fast-start MP4 at `to`, whose
// name the caller has claimed. readError says whether a failed read was the disk's fault.
StatusCode copyStreams(RemuxContexts& c, const std::filesystem::path& to, const Mp4Tags& tags,
                       CopyMode mode, const std::function<int()>& readError,
                       std::uint64_t& videoFrames) {
    videoFrames = 0;
    // The output's name is where the fast-start pass reopens the file to move the index; "file:"
    // keeps a path from ever being read as another protocol.
    const std::string output = "file:" + utf8FromPath(to);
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
    std::vector<std::int64_t> lastDuration(c.input->nb_streams, 0);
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
        const bool video = c.output->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        const int written = av_interleaved_write_frame(c.output, packet);
        if (written >= 0 && video) {
            ++videoFrames;
        }
        return written;
    };
    // Takes over packet's content.
    const auto submit = [&](AVPacket* packet) {
        const auto stream = static_cast<std::size_t>(packet->stream_index);
        AVPacket*& previous = pending[stream];
        int written = 0;
        if (previous) {
            if (packet->dts != AV_NOPTS_VALUE && previous->dts != AV_NOPTS_VALUE &&
                packet->dts > previous->dts) {
                previous->duration = packet->dts - previous->dts;
                lastDuration[stream] = previous->duration;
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
        if (mode == CopyMode::Salvage) {
            if (readError() != 0) {
                av_packet_unref(c.packet);
                result = AVERROR(readError());
                break;
            }
            if (read < 0 || (c.packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
                // The end, or the cut-off or damaged tail of a killed recording: what came
                // before stays.
                av_packet_unref(c.packet);
                break;
            }
        } else if (read == AVERROR_EOF) {
            break;
        } else if (read < 0) {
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
    // demuxer's stream duration is the end of the last fragment's last sample. In a salvaged
    // file that end may belong to samples that were lost, so there the last sample lasts as
    // long as the one before it.
    for (std::size_t stream = 0; stream < pending.size() && result >= 0; ++stream) {
        AVPacket* last = pending[stream];
        if (!last) {
            continue;
        }
        const std::int64_t end = c.input->streams[stream]->duration;
        if (mode == CopyMode::Salvage && lastDuration[stream] > 0) {
            last->duration = lastDuration[stream];
        } else if (end != AV_NOPTS_VALUE && last->dts != AV_NOPTS_VALUE && end > last->dts) {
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

// Claims the name of the copy: it never writes over a file that is already there.
StatusCode claim(const std::filesystem::path& to) {
    const int fd = file_calls::openFile(to, file_calls::OpenMode::CreateExclusive);
    if (fd < 0) {
        return statusFromErrno(errno);
    }
    file_calls::closeFile(fd);
    return kStatusOk;
}

}  // namespace

StatusCode FfmpegMp4Backend::copyToFastStart(const std::filesystem::path& from,
                                             const std::filesystem::path& to, const Mp4Tags& tags) {
    if (const StatusCode claimed = claim(to); isFailure(claimed)) {
        return claimed;
    }
    // "file:" keeps a path from ever being read as another protocol.
    const std::string input = "file:" + utf8FromPath(from);
    RemuxContexts c;
    if (const int opened = avformat_open_input(&c.input, input.c_str(), nullptr, nullptr);
        opened < 0) {
        return statusFromAverror(opened);
    }
    std::uint64_t frames = 0;
    return copyStreams(c, to, tags, CopyMode::Finished, [] { return 0; }, frames);
}

std::optional<LeftoverTags> FfmpegLeftoverMedia::readTags(const std::filesystem::path& file) {
    LeftoverReader reader(file);
    if (reader.open() < 0) {
        return std::nullopt;
    }
    LeftoverTags tags;
    const AVDictionary* metadata = reader.format()->metadata;
    if (const AVDictionaryEntry* title = av_dict_get(metadata, "title", nullptr, 0)) {
        tags.title = title->value;
    }
    if (const AVDictionaryEntry* creation = av_dict_get(metadata, "creation_time", nullptr, 0)) {
        std::int64_t microseconds = 0;
        // A zero time is what the muxer writes when it was given none.
        if (av_parse_time(&microseconds, creation->value, 0) == 0 && microseconds > 0) {
            tags.creationTime = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::microseconds(microseconds)));
        }
    }
    return tags;
}

StatusCode FfmpegLeftoverMedia::salvageToFastStart(const std::filesystem::path& from,
                                                   const std::filesystem::path& to,
                                                   const Mp4Tags& tags,
                                                   std::uint64_t& videoFrames) {
    videoFrames = 0;
    LeftoverReader reader(from);
    if (const int opened = reader.open(); opened < 0) {
        // A header that reads from the disk but makes no sense is the file's fault.
        return reader.readError() != 0 ? statusFromErrno(reader.readError())
                                       : statusFromErrno(EINVAL);
    }
    if (const StatusCode claimed = claim(to); isFailure(claimed)) {
        return claimed;
    }
    // Destroyed before the reader that the demuxer reads through.
    RemuxContexts c;
    c.input = reader.release();
    return copyStreams(
        c, to, tags, CopyMode::Salvage, [&reader] { return reader.readError(); }, videoFrames);
}

RecordingRecovery makeFfmpegRecordingRecovery(WriterProbe writerMayBeRunning) {
    RecoveryServices services;
    services.media = std::make_shared<FfmpegLeftoverMedia>();
    services.writerMayBeRunning = std::move(writerMayBeRunning);
    return [services](const std::filesystem::path& dataDirectory) {
        return recoverInterruptedRecordings(dataDirectory, services);
    };
}

}  // namespace lumenfold
