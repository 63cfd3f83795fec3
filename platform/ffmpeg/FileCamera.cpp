#include "platform/ffmpeg/FileCamera.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/PathText.h"
#include "capture/CaptureStatus.h"
#include "platform/ffmpeg/FileFrames.h"
#include "platform/ffmpeg/ThreadedSourceReader.h"

namespace lumenfold {
namespace {

class MonotonicPacingClock final : public PacingClock {
  public:
    Ticks now() override { return nowTicks(); }

    bool waitUntil(Ticks deadline, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
            const Ticks left = deadline - nowTicks();
            if (left <= 0) {
                return true;
            }
            const auto wait = std::chrono::microseconds(left / 10 + 1);
            wake_.wait_for(lock, stop, wait, [] { return false; });
        }
        return false;
    }

  private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
};

/// Ticks from the first frame to frame index at rate numerator / denominator.
Ticks frameOffset(std::uint64_t index, std::uint32_t numerator, std::uint32_t denominator) {
    __extension__ using Wide = unsigned __int128;
    const Wide ticks = static_cast<Wide>(index) * denominator * kTicksPerSecond / numerator;
    return static_cast<Ticks>(ticks);
}

}  // namespace

// When the clip started playing, shared by every source the directory opens (resume).
struct FileCameraDirectory::Timeline {
    std::mutex mutex;
    bool started = false;
    Ticks start = 0;
};

namespace {

class FileSourceReader final : public ThreadedSourceReader {
  public:
    FileSourceReader(std::shared_ptr<FileFrames> frames, const FileCameraOptions& options,
                     std::shared_ptr<FileCameraDirectory::Timeline> timeline,
                     std::shared_ptr<SourceReaderCallback> callback)
        : ThreadedSourceReader(std::move(callback), "file-camera"),
          frames_(std::move(frames)),
          wantsPacing_(options.paced),
          loop_(options.loop),
          clock_(options.clock ? options.clock : monotonicPacingClock()),
          timeline_(std::move(timeline)) {}

    ~FileSourceReader() override { stopThread(); }

    MediaStatus nativeType(std::uint32_t index, NativeType& type) override {
        const auto& types = frames_->types();
        if (index >= types.size()) {
            return MediaStatus::failure("Get native media type", kStatusNoMoreTypes);
        }
        type = types[index];
        return MediaStatus::ok();
    }

    MediaStatus setCurrentType(std::uint32_t index) override {
        return setTypeBeforeStart("Select file camera type", [&] {
            const MediaStatus status = frames_->select(index);
            if (!status.failed()) {
                current_ = frames_->types()[index];
            }
            return status;
        });
    }

  private:
    StatusCode startStreaming() override {
        paced_ = wantsPacing_ && current_.rateNumerator != 0 && current_.rateDenominator != 0;
        return kStatusOk;
    }
    bool serve() override;
    // Reads the next frame into bytes_. False when there is none: the failure is reported, or
    // the end of the file is claimed (for a paced clip once the next frame would be due).
    bool takeNextFrame();
    bool startClip(Ticks now);
    StatusCode produce(bool& ended);
    // Frames whose due time lies before elapsed (0 when elapsed is not positive).
    std::uint64_t framesBefore(Ticks elapsed) const {
        if (elapsed <= 0) {
            return 0;
        }
        __extension__ using Wide = unsigned __int128;
        return static_cast<std::uint64_t>(
            static_cast<Wide>(elapsed) * current_.rateNumerator /
            (static_cast<Wide>(current_.rateDenominator) * kTicksPerSecond));
    }
    Ticks dueOffset(std::uint64_t index) const {
        return frameOffset(index, current_.rateNumerator, current_.rateDenominator);
    }

    std::shared_ptr<FileFrames> frames_;
    bool wantsPacing_;
    bool loop_;
    std::shared_ptr<PacingClock> clock_;
    std::shared_ptr<FileCameraDirectory::Timeline> timeline_;  // null: every open starts over

    // Set before streaming starts, read by the reader thread after.
    NativeType current_;
    bool paced_ = false;  // the clip has a rate and is played at it

    // Reader thread only.
    std::vector<std::uint8_t> bytes_;  // the frame in hand
    bool haveFrame_ = false;
    bool clipStarted_ = false;
    Ticks start_ = 0;  // when frame 0 of the clip is due
    std::uint64_t index_ = 0;
};

StatusCode FileSourceReader::produce(bool& ended) {
    StatusCode status = frames_->next(bytes_, ended);
    if (isFailure(status) || !ended || !loop_) {
        return status;
    }
    const MediaStatus rewound = frames_->rewind();
    if (rewound.failed()) {
        return rewound.code;
    }
    // A file without a single frame ends even when looping.
    return frames_->next(bytes_, ended);
}

bool FileSourceReader::takeNextFrame() {
    bool ended = false;
    const StatusCode status = produce(ended);
    if (isFailure(status)) {
        failWith(status);
        return false;
    }
    if (ended) {
        // A paced clip ends when its next frame would be due, as a camera's last frame lasts a
        // frame interval: whoever takes that frame has the interval to do so.
        if (paced_ && clipStarted_ && !clock_->waitUntil(start_ + dueOffset(index_), stopToken())) {
            return false;
        }
        endOfStream();
        return false;
    }
    return true;
}

bool FileSourceReader::serve() {
    if (!haveFrame_) {
        if (!takeNextFrame()) {
            return false;
        }
        haveFrame_ = true;
    }
    Ticks due = clock_->now();
    if (paced_) {
        if (!clipStarted_ && !startClip(due)) {
            return false;
        }
        due = start_ + dueOffset(index_);
        if (!clock_->waitUntil(due, stopToken())) {
            return false;
        }
    }
    // A flushed request keeps the frame for the next one.
    if (!deliver(SampleView{bytes_, static_cast<std::uint64_t>(due)})) {
        return true;
    }
    haveFrame_ = false;
    ++index_;
    return true;
}

// The clip's time starts with its first frame, or stands where an earlier open left it
// (resume). False when the stream ended meanwhile.
bool FileSourceReader::startClip(Ticks now) {
    start_ = now;
    clipStarted_ = true;
    if (timeline_) {
        std::lock_guard lock(timeline_->mutex);
        if (timeline_->started) {
            start_ = timeline_->start;
        } else {
            timeline_->start = start_;
            timeline_->started = true;
        }
    }
    // Resuming: the frames due while no camera was open are gone, as the scene went on
    // meanwhile. The one in hand is frame 0.
    const std::uint64_t skip = framesBefore(now - start_);
    // Their due times have passed: an end among them is claimed at once.
    for (; index_ < skip; ++index_) {
        if (!takeNextFrame()) {
            return false;
        }
    }
    return true;
}

class FileMediaSource final : public MediaSource {
  public:
    FileMediaSource(std::shared_ptr<FileFrames> frames, const FileCameraOptions& options,
                    std::shared_ptr<FileCameraDirectory::Timeline> timeline)
        : frames_(std::move(frames)), options_(options), timeline_(std::move(timeline)) {}

    std::unique_ptr<SourceReader> createReader(const SourceReaderSettings& /*settings*/,
                                               std::shared_ptr<SourceReaderCallback> callback,
                                               MediaStatus& status) override {
        if (!frames_) {
            status = MediaStatus::failure("Create source reader", kStatusUnexpected);
            return nullptr;
        }
        status = MediaStatus::ok();
        return std::make_unique<FileSourceReader>(frames_, options_, timeline_,
                                                  std::move(callback));
    }

    void shutdown() override { frames_.reset(); }

  private:
    std::shared_ptr<FileFrames> frames_;
    FileCameraOptions options_;
    std::shared_ptr<FileCameraDirectory::Timeline> timeline_;
};

}  // namespace

std::shared_ptr<PacingClock> monotonicPacingClock() {
    return std::make_shared<MonotonicPacingClock>();
}

FileCameraDirectory::FileCameraDirectory(FileCameraOptions options) : options_(std::move(options)) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(options_.path, error);
    if (error) {
        absolute = options_.path;
    }
    options_.path = absolute.lexically_normal();
    link_ = "file:" + utf8FromPath(options_.path);
    if (options_.resume) {
        timeline_ = std::make_shared<Timeline>();
    }
}

MediaStatus FileCameraDirectory::listDevices(std::vector<DeviceEntry>& devices) {
    devices.clear();
    DeviceEntry entry;
    std::filesystem::path name = options_.path.filename();
    if (name.empty()) {
        name = options_.path.parent_path().filename();
    }
    if (!name.empty()) {
        entry.friendlyName = utf8FromPath(name);
    }
    entry.symbolicLink = link_;
    devices.push_back(std::move(entry));
    return MediaStatus::ok();
}

MediaStatus FileCameraDirectory::openSource(const std::string& symbolicLink,
                                            std::unique_ptr<MediaSource>& source) {
    source.reset();
    if (symbolicLink != link_) {
        return MediaStatus::failure("Open camera file", statusFromErrno(ENOENT));
    }
    const FrameRate rate{options_.rateNumerator, options_.rateDenominator};
    MediaStatus status;
    std::unique_ptr<FileFrames> frames;
    std::error_code error;
    if (std::filesystem::is_directory(options_.path, error)) {
        frames = openImageFolder(options_.path, rate, status);
    } else {
        frames = openVideoFile(options_.path, rate, status);
    }
    if (status.failed()) {
        return status;
    }
    source = std::make_unique<FileMediaSource>(std::move(frames), options_, timeline_);
    return MediaStatus::ok();
}

}  // namespace lumenfold
