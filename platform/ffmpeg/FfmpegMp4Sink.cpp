#include <algorithm>
#include <cerrno>
#include <deque>
#include <format>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/FilePublish.h"
#include "platform/ffmpeg/FfmpegMp4Backend.h"
#include "platform/ffmpeg/FfmpegStatus.h"
#include "platform/ffmpeg/FfmpegTags.h"
#include "platform/ffmpeg/FileCalls.h"
#include "record/WriteBehind.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace lumenfold {
namespace {

constexpr AVRational kTickTimeBase{1, 10'000'000};
constexpr int kIoBufferBytes = 64 * 1024;
// A fragment at every key frame (every 2 s) and at the latest after 2 s of video, so a killed
// recording loses at most the last 2 seconds.
constexpr const char* kFragmentFlags = "+frag_keyframe+empty_moov+default_base_moof";
constexpr const char* kMaxFragmentMicroseconds = "2000000";
// Timestamps of the pump that differ by this little from the running sample count are the
// same instant (tick truncation).
constexpr std::int64_t kAudioSlackSamples = 2;
constexpr std::int64_t kMaxAudioGapSamples = 10 * 48'000;

// A received packet on its way to the write thread; NV12 pictures and PCM on their way to the
// encoder thread.
using OwnedPacket = std::shared_ptr<AVPacket>;
using OwnedBuffer = std::shared_ptr<AVBufferRef>;
using OwnedSamples = std::shared_ptr<const std::vector<std::int16_t>>;

// Frames that wait for the encoder thread besides the one it encodes: enough to keep it busy
// while the caller prepares the next; the camera's frames wait in the recorder's queue.
constexpr std::size_t kFramesAhead = 1;

// Three stages, each on its own thread: the caller (the recorder thread, which prepares the
// pictures) hands samples over; the encoder thread (encodes_) runs the H.264 and AAC encoders;
// the write thread (writes_) muxes, writes and flushes the fragments, so a disk that stalls
// holds neither the encoders nor the caller. Ownership: the caller's fields (failure_,
// overflowed_, headerPosted_, finished_) are its own; the encoders and their queues
// (video_, audio_, videoDurations_, audio*) belong to the encoder thread, the muxer and the
// file (format_, io_, fd_, unsyncedBytes_, the streams) to the write thread, each handed back
// to the caller only when its stage has drained (finish, release).
class FfmpegMp4Sink final : public Mp4Sink {
  public:
    FfmpegMp4Sink(H264EncoderChoice choice, X264Settings x264, SinkWriteSettings writes)
        : choice_(choice), x264_(x264), writeSettings_(std::move(writes)) {}
    ~FfmpegMp4Sink() override { release(); }
    FfmpegMp4Sink(const FfmpegMp4Sink&) = delete;
    FfmpegMp4Sink& operator=(const FfmpegMp4Sink&) = delete;

    StatusCode create(const std::filesystem::path& path, const Mp4Tags& tags) override;
    StatusCode addVideoStream(const VideoStreamFormat& format) override;
    StatusCode addAudioStream() override;
    StatusCode beginWriting() override;
    std::uint8_t* pictureBuffer() override;
    StatusCode writeVideo(const std::uint8_t* nv12, Ticks time, Ticks duration) override;
    StatusCode writeAudio(std::span<const std::int16_t> samples, Ticks time,
                          Ticks duration) override;
    StatusCode waitForWrites() override;
    StatusCode finish() override;

  private:
    static int writeBytes(void* opaque, const std::uint8_t* bytes, int size);
    static std::int64_t seekBytes(void* opaque, std::int64_t offset, int whence);

    // Keeps the first failure; every later call reports it again.
    StatusCode fail(StatusCode status) {
        if (!isFailure(failure_)) {
            failure_ = status;
        }
        return failure_;
    }
    StatusCode failAv(int averror) { return fail(statusFromAverror(averror)); }

    // Caller: whether a new sample may be encoded; not once the file writes lag too far.
    bool writesKeepUp();
    // Encoder thread (or the caller once the encoder thread drained).
    StatusCode encodeVideo(AVBufferRef* nv12, Ticks time, Ticks duration);
    StatusCode encodeAudio(const std::vector<std::int16_t>& samples, Ticks time);
    StatusCode flushEncoders();
    StatusCode postVideoPackets();
    StatusCode postAudioPackets();
    StatusCode encodeQueuedAudio(bool includePartial);
    StatusCode postPacket(AVStream* stream, AVRational from);
    // Write thread.
    StatusCode writeHeader();
    StatusCode writePacket(AVPacket& packet, AVStream* stream, AVRational from);
    int syncWrittenFragments();
    void release();

    H264EncoderChoice choice_;
    X264Settings x264_;
    SinkWriteSettings writeSettings_;
    std::filesystem::path path_;
    StatusCode failure_ = kStatusOk;
    bool overflowed_ = false;  ///< a sample was refused because the writes lagged too far
    bool headerPosted_ = false;
    bool finished_ = false;
    std::size_t frameBytes_ = 0;
    AVBufferPool* framePool_ = nullptr;  ///< NV12 pictures handed to the encoder thread
    OwnedBuffer pending_;                ///< the one pictureBuffer gave out
    std::unique_ptr<WriteBehind> encodes_;
    std::unique_ptr<WriteBehind> writes_;
    int fd_ = -1;
    bool unsyncedBytes_ = false;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVPacket* packet_ = nullptr;  ///< the encoders' output, received on the encoder thread
    std::unique_ptr<H264Encoder> video_;
    AVStream* videoStream_ = nullptr;
    std::deque<std::pair<std::int64_t, std::int64_t>> videoDurations_;  ///< pts, duration
    AVCodecContext* audio_ = nullptr;
    AVStream* audioStream_ = nullptr;
    AVFrame* audioFrame_ = nullptr;
    std::vector<float> audioQueue_;   ///< samples not yet encoded
    std::int64_t audioQueuePts_ = 0;  ///< sample number of audioQueue_[0]
};

StatusCode FfmpegMp4Sink::create(const std::filesystem::path& path, const Mp4Tags& tags) {
    path_ = path;
    fd_ = file_calls::openFile(path, file_calls::OpenMode::WriteTruncate);
    if (fd_ < 0) {
        return fail(statusFromErrno(errno));
    }
    encodes_ = std::make_unique<WriteBehind>("mp4-encoder");
    writes_ = std::make_unique<WriteBehind>("mp4-writer");
    packet_ = av_packet_alloc();
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (!packet_ || !buffer) {
        av_free(buffer);
        return fail(statusFromErrno(ENOMEM));
    }
    io_ = avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &writeBytes, &seekBytes);
    if (!io_) {
        av_free(buffer);
        return fail(statusFromErrno(ENOMEM));
    }
    if (const int made = avformat_alloc_output_context2(&format_, nullptr, "mp4", nullptr);
        made < 0) {
        return failAv(made);
    }
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    return setFileTags(format_, tags) ? kStatusOk : fail(statusFromErrno(ENOMEM));
}

StatusCode FfmpegMp4Sink::addVideoStream(const VideoStreamFormat& format) {
    if (isFailure(failure_) || !format_) {
        return fail(kStatusUnexpected);
    }
    if (const StatusCode opened = H264Encoder::open(format, choice_, x264_, video_);
        isFailure(opened)) {
        return fail(opened);
    }
    videoStream_ = avformat_new_stream(format_, nullptr);
    if (!videoStream_) {
        return fail(statusFromErrno(ENOMEM));
    }
    if (const int copied =
            avcodec_parameters_from_context(videoStream_->codecpar, video_->context());
        copied < 0) {
        return failAv(copied);
    }
    videoStream_->time_base = kTickTimeBase;
    videoStream_->avg_frame_rate = video_->context()->framerate;
    videoStream_->sample_aspect_ratio = AVRational{1, 1};
    frameBytes_ = std::size_t{format.width} * format.height * 3 / 2;
    framePool_ = av_buffer_pool_init(frameBytes_, nullptr);
    return framePool_ ? kStatusOk : fail(statusFromErrno(ENOMEM));
}

StatusCode FfmpegMp4Sink::addAudioStream() {
    if (isFailure(failure_) || !format_) {
        return fail(kStatusUnexpected);
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) {
        return fail(statusFromErrno(ENOSYS));
    }
    audio_ = avcodec_alloc_context3(codec);
    audioFrame_ = av_frame_alloc();
    if (!audio_ || !audioFrame_) {
        return fail(statusFromErrno(ENOMEM));
    }
    audio_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio_->sample_rate = static_cast<int>(kAudioSampleRate);
    av_channel_layout_default(&audio_->ch_layout, 1);
    audio_->bit_rate = kAudioBitRate;
    audio_->time_base = AVRational{1, static_cast<int>(kAudioSampleRate)};
    audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int opened = avcodec_open2(audio_, codec, nullptr); opened < 0) {
        return failAv(opened);
    }
    if (audio_->initial_padding != kFfmpegAacPriming) {
        return fail(statusFromErrno(ENOTSUP));  // the final copy would misplace the sound
    }
    audioStream_ = avformat_new_stream(format_, nullptr);
    if (!audioStream_) {
        return fail(statusFromErrno(ENOMEM));
    }
    if (const int copied = avcodec_parameters_from_context(audioStream_->codecpar, audio_);
        copied < 0) {
        return failAv(copied);
    }
    audioStream_->time_base = audio_->time_base;
    return kStatusOk;
}

StatusCode FfmpegMp4Sink::beginWriting() {
    if (isFailure(failure_) || !format_ || !videoStream_ || headerPosted_) {
        return fail(kStatusUnexpected);
    }
    headerPosted_ = true;
    const StatusCode posted = writes_->post(0, [this] { return writeHeader(); });
    return isFailure(posted) ? fail(posted) : kStatusOk;
}

bool FfmpegMp4Sink::writesKeepUp() {
    // Refusing the sample before it is encoded keeps every sample that the encoder took
    // decodable: none goes missing between two that reach the file.
    if (!overflowed_ && writes_->queuedBytes() >= writeSettings_.queueBytes) {
        overflowed_ = true;
    }
    return !overflowed_;
}

StatusCode FfmpegMp4Sink::writeVideo(const std::uint8_t* nv12, Ticks time, Ticks duration) {
    if (isFailure(failure_) || !headerPosted_ || finished_) {
        return fail(kStatusUnexpected);
    }
    if (!writesKeepUp()) {
        return kStatusWriteQueueFull;
    }
    // The caller prepares the next picture while the encoder thread encodes this one.
    if (const StatusCode room = encodes_->waitUntilAtMost(kFramesAhead * frameBytes_);
        isFailure(room)) {
        return fail(room);
    }
    OwnedBuffer picture;
    if (pending_ && nv12 == pending_->data) {
        picture = std::move(pending_);
    } else {
        picture = OwnedBuffer(av_buffer_pool_get(framePool_),
                              [](AVBufferRef* buffer) { av_buffer_unref(&buffer); });
        if (!picture) {
            return fail(statusFromErrno(ENOMEM));
        }
        std::copy_n(nv12, frameBytes_, picture->data);
    }
    const StatusCode posted = encodes_->post(frameBytes_, [this, picture, time, duration] {
        return encodeVideo(picture.get(), time, duration);
    });
    return isFailure(posted) ? fail(posted) : kStatusOk;
}

std::uint8_t* FfmpegMp4Sink::pictureBuffer() {
    if (!framePool_ || isFailure(failure_) || finished_) {
        return nullptr;
    }
    if (!pending_) {
        pending_ = OwnedBuffer(av_buffer_pool_get(framePool_),
                               [](AVBufferRef* buffer) { av_buffer_unref(&buffer); });
    }
    return pending_ ? pending_->data : nullptr;
}

StatusCode FfmpegMp4Sink::writeAudio(std::span<const std::int16_t> samples, Ticks time,
                                     Ticks /*duration*/) {
    if (isFailure(failure_) || !headerPosted_ || finished_ || !audio_) {
        return fail(kStatusUnexpected);
    }
    if (!writesKeepUp()) {
        return kStatusWriteQueueFull;
    }
    OwnedSamples copy;
    try {
        copy = std::make_shared<const std::vector<std::int16_t>>(samples.begin(), samples.end());
    } catch (const std::bad_alloc&) {
        return fail(statusFromErrno(ENOMEM));
    }
    const StatusCode posted = encodes_->post(
        samples.size_bytes(), [this, copy, time] { return encodeAudio(*copy, time); });
    return isFailure(posted) ? fail(posted) : kStatusOk;
}

StatusCode FfmpegMp4Sink::encodeVideo(AVBufferRef* nv12, Ticks time, Ticks duration) {
    videoDurations_.emplace_back(time, duration);
    if (const int sent = video_->send(nv12, time, duration); sent < 0) {
        return statusFromAverror(sent);
    }
    return postVideoPackets();
}

StatusCode FfmpegMp4Sink::encodeAudio(const std::vector<std::int16_t>& samples, Ticks time) {
    const std::int64_t position =
        av_rescale_q_rnd(time, kTickTimeBase, audio_->time_base, AV_ROUND_NEAR_INF);
    // The sound track starts at zero with the picture and the pump's blocks follow each other,
    // so the running sample count is the clock: a gap (sound that began after the first
    // picture, or lost to an overrun) becomes silence, an overlap is dropped.
    const std::int64_t expected = audioQueuePts_ + static_cast<std::int64_t>(audioQueue_.size());
    const std::int64_t difference = position - expected;
    std::size_t skip = 0;
    if (difference > kAudioSlackSamples) {
        audioQueue_.insert(audioQueue_.end(),
                           static_cast<std::size_t>(std::min(difference, kMaxAudioGapSamples)),
                           0.0f);
    } else if (difference < -kAudioSlackSamples) {
        skip = std::min(samples.size(), static_cast<std::size_t>(-difference));
    }
    for (std::size_t i = skip; i < samples.size(); ++i) {
        audioQueue_.push_back(static_cast<float>(samples[i]) / 32768.0f);
    }
    return encodeQueuedAudio(false);
}

StatusCode FfmpegMp4Sink::waitForWrites() {
    if (!encodes_ || !writes_) {
        return fail(kStatusUnexpected);
    }
    if (const StatusCode encoded = encodes_->drain(); isFailure(encoded)) {
        return fail(encoded);
    }
    const StatusCode written = writes_->drain();
    return isFailure(written) ? fail(written) : failure_;
}

StatusCode FfmpegMp4Sink::finish() {
    if (isFailure(failure_) || !headerPosted_ || finished_) {
        return fail(kStatusUnexpected);
    }
    finished_ = true;
    if (const StatusCode encoded = encodes_->drain(); isFailure(encoded)) {
        return fail(encoded);
    }
    // The encoder thread is idle from here on. After an overflow the encoders still give up
    // what they hold: the samples they took belong to the file.
    if (const StatusCode flushed = flushEncoders(); isFailure(flushed)) {
        return fail(flushed);
    }
    if (const StatusCode drained = writes_->drain(); isFailure(drained)) {
        return fail(drained);
    }
    // The write thread is idle from here on; the rest runs here.
    int result = av_write_trailer(format_);
    if (result >= 0) {
        avio_flush(io_);
        result = io_->error;
    }
    if (result >= 0 && file_calls::syncAll(fd_) != 0) {
        result = AVERROR(errno);
    }
    if (result >= 0 && file_calls::closeFile(std::exchange(fd_, -1)) != 0) {
        result = AVERROR(errno);
    }
    return result < 0 ? failAv(result) : kStatusOk;
}

StatusCode FfmpegMp4Sink::flushEncoders() {
    if (const int ended = video_->sendEnd(); ended < 0) {
        return statusFromAverror(ended);
    }
    if (const StatusCode posted = postVideoPackets(); isFailure(posted) || !audio_) {
        return posted;
    }
    if (const StatusCode encoded = encodeQueuedAudio(true); isFailure(encoded)) {
        return encoded;
    }
    if (const int ended = avcodec_send_frame(audio_, nullptr); ended < 0) {
        return statusFromAverror(ended);
    }
    return postAudioPackets();
}

StatusCode FfmpegMp4Sink::postVideoPackets() {
    for (;;) {
        const int received = avcodec_receive_packet(video_->context(), packet_);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return kStatusOk;
        }
        if (received < 0) {
            return statusFromAverror(received);
        }
        // The encoder keeps timestamps but not always durations; the last sample's duration
        // decides how far the file reaches, so it is restored from the frame.
        while (!videoDurations_.empty() && videoDurations_.front().first < packet_->pts) {
            videoDurations_.pop_front();
        }
        if (!videoDurations_.empty() && videoDurations_.front().first == packet_->pts) {
            packet_->duration = videoDurations_.front().second;
            videoDurations_.pop_front();
        }
        if (const StatusCode posted = postPacket(videoStream_, video_->context()->time_base);
            isFailure(posted)) {
            return posted;
        }
    }
}

StatusCode FfmpegMp4Sink::postAudioPackets() {
    for (;;) {
        const int received = avcodec_receive_packet(audio_, packet_);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return kStatusOk;
        }
        if (received < 0) {
            return statusFromAverror(received);
        }
        // The encoder's priming would start before zero, which the fragmented file cannot
        // hold; it starts at zero here and goes back before zero in the final copy.
        packet_->pts += audio_->initial_padding;
        packet_->dts += audio_->initial_padding;
        if (const StatusCode posted = postPacket(audioStream_, audio_->time_base);
            isFailure(posted)) {
            return posted;
        }
    }
}

StatusCode FfmpegMp4Sink::encodeQueuedAudio(bool includePartial) {
    const auto frameSize = static_cast<std::size_t>(audio_->frame_size);
    std::size_t used = 0;
    while (audioQueue_.size() - used >= frameSize ||
           (includePartial && audioQueue_.size() > used)) {
        const std::size_t count = std::min(frameSize, audioQueue_.size() - used);
        av_frame_unref(audioFrame_);
        audioFrame_->format = audio_->sample_fmt;
        audioFrame_->sample_rate = audio_->sample_rate;
        audioFrame_->nb_samples = static_cast<int>(count);
        if (const int copied = av_channel_layout_copy(&audioFrame_->ch_layout, &audio_->ch_layout);
            copied < 0) {
            return statusFromAverror(copied);
        }
        if (const int allocated = av_frame_get_buffer(audioFrame_, 0); allocated < 0) {
            return statusFromAverror(allocated);
        }
        std::copy_n(audioQueue_.data() + used, count,
                    reinterpret_cast<float*>(audioFrame_->data[0]));
        audioFrame_->pts = audioQueuePts_ + static_cast<std::int64_t>(used);
        used += count;
        if (const int sent = avcodec_send_frame(audio_, audioFrame_); sent < 0) {
            return statusFromAverror(sent);
        }
        if (const StatusCode posted = postAudioPackets(); isFailure(posted)) {
            return posted;
        }
    }
    audioQueue_.erase(audioQueue_.begin(), audioQueue_.begin() + static_cast<std::ptrdiff_t>(used));
    audioQueuePts_ += static_cast<std::int64_t>(used);
    return kStatusOk;
}

StatusCode FfmpegMp4Sink::postPacket(AVStream* stream, AVRational from) {
    OwnedPacket owned(av_packet_alloc(), [](AVPacket* packet) { av_packet_free(&packet); });
    if (!owned) {
        av_packet_unref(packet_);
        return statusFromErrno(ENOMEM);
    }
    av_packet_move_ref(owned.get(), packet_);
    const auto bytes = static_cast<std::size_t>(owned->size);
    return writes_->post(bytes,
                         [this, owned, stream, from] { return writePacket(*owned, stream, from); });
}

StatusCode FfmpegMp4Sink::writeHeader() {
    if (writeSettings_.beforeWrite) {
        writeSettings_.beforeWrite();
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", kFragmentFlags, 0);
    av_dict_set(&options, "frag_duration", kMaxFragmentMicroseconds, 0);
    const int written = avformat_write_header(format_, &options);
    av_dict_free(&options);
    if (written < 0) {
        return statusFromAverror(written);
    }
    if (const int synced = syncWrittenFragments(); synced < 0) {
        return statusFromAverror(synced);
    }
    // The new name itself must survive a power cut, not only the fragments written into it.
    syncDirectory(path_.parent_path());
    return kStatusOk;
}

StatusCode FfmpegMp4Sink::writePacket(AVPacket& packet, AVStream* stream, AVRational from) {
    if (writeSettings_.beforeWrite) {
        writeSettings_.beforeWrite();
    }
    // The muxer may have chosen the stream's time base when it wrote the header.
    av_packet_rescale_ts(&packet, from, stream->time_base);
    packet.stream_index = stream->index;
    // Streams are written as their samples come; each stream's own times rise, which is all
    // the fragmented MP4 muxer needs.
    int result = av_write_frame(format_, &packet);
    av_packet_unref(&packet);
    // Flushed once nothing else waits: at once on a healthy disk; on a disk slower to flush
    // than fragments come, one flush takes every fragment written during the last one, so
    // the flushes do not fall further and further behind.
    if (result >= 0 && writes_->queuedWrites() <= 1) {
        result = syncWrittenFragments();
    }
    return statusFromAverror(result);
}

int FfmpegMp4Sink::syncWrittenFragments() {
    // The muxer writes only whole fragments (or the header); once they reach the file they
    // are flushed to the disk, so a power cut keeps them as well.
    if (!unsyncedBytes_) {
        return 0;
    }
    unsyncedBytes_ = false;
    return file_calls::syncData(fd_) == 0 ? 0 : AVERROR(errno);
}

int FfmpegMp4Sink::writeBytes(void* opaque, const std::uint8_t* bytes, int size) {
    auto* self = static_cast<FfmpegMp4Sink*>(opaque);
    int done = 0;
    while (done < size) {
        const long long wrote =
            file_calls::writeSome(self->fd_, bytes + done, static_cast<std::size_t>(size - done));
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return AVERROR(errno);
        }
        done += static_cast<int>(wrote);
    }
    self->unsyncedBytes_ = true;
    return done;
}

std::int64_t FfmpegMp4Sink::seekBytes(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<FfmpegMp4Sink*>(opaque);
    if (whence == AVSEEK_SIZE) {
        const std::int64_t size = file_calls::fileSize(self->fd_);
        return size >= 0 ? size : AVERROR(errno);
    }
    const std::int64_t position = file_calls::seekFile(self->fd_, offset, whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : position;
}

void FfmpegMp4Sink::release() {
    // Samples still queued are encoded and written first (unless a stage failed); they use
    // the encoders, the muxer and the write queue itself, so each queue is drained while its
    // pointer still holds it.
    if (encodes_) {
        static_cast<void>(encodes_->drain());
    }
    encodes_.reset();
    if (writes_) {
        static_cast<void>(writes_->drain());
    }
    writes_.reset();
    pending_.reset();
    av_buffer_pool_uninit(&framePool_);
    video_.reset();
    avcodec_free_context(&audio_);
    av_frame_free(&audioFrame_);
    av_packet_free(&packet_);
    if (format_) {
        avformat_free_context(format_);
        format_ = nullptr;
    }
    if (io_) {
        // What the muxer handed over is written out; a fragment it still holds is not.
        avio_flush(io_);
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0) {
        file_calls::closeFile(fd_);
        fd_ = -1;
    }
}

}  // namespace

FfmpegMp4Backend::FfmpegMp4Backend(H264EncoderChoice choice, X264Settings x264,
                                   SinkWriteSettings writes)
    : choice_(choice), x264_(x264), writes_(std::move(writes)) {
    // libx264 and the muxer would print statistics and notes for every recording.
    av_log_set_level(AV_LOG_ERROR);
}

std::unique_ptr<Mp4Sink> FfmpegMp4Backend::createSink() {
    return std::make_unique<FfmpegMp4Sink>(choice_, x264_, writes_);
}

}  // namespace lumenfold
