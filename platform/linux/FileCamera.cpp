/*
 * Plays a video file or a folder of images as if it were a camera. The directory lists the path as
 * one device, and openSource opens it as fresh frames that the media source passes to its reader.
 * The first readSample starts the reader's thread, which answers requests through the callback
 * and, when pacing is on, holds a frame back until it is due. A type must be selected before that
 * first request. With resume set, successive opens share one Timeline, so a new reader skips what
 * would have played meanwhile.
 */
#include "platform/linux/FileCamera.h"

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "capture/CaptureStatus.h"
#include "platform/linux/FileFrames.h"
#include "platform/linux/RequestSlot.h"

namespace lumenfold {
namespace {

class MonotonicPacingClock final : public PacingClock {
  public:
    Ticks now() override { return nowTicks(); }

    // Returns true once the deadline has passed and false on a stop, which wins even over a past
    // deadline. Nothing notifies wake_ and the predicate is constantly false, so only the timeout
    // or the stop token ends a wait.
    bool waitUntil(Ticks deadline, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
            const Ticks left = deadline - nowTicks();
            if (left <= 0) {
                return true;
            }
            // Ten ticks make a microsecond. The added one keeps a short remainder from becoming a
            // zero wait that spins: 5 ticks give 1 microsecond, 25 give 3.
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
    // A large index or denominator can push the product past 64 bits. Working from the full index
    // and dividing last keeps rounding errors from adding up: frame 30 at 30000/1001 falls at
    // exactly 1.001 s. The numerator must not be zero.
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

class FileSourceReader final : public SourceReader {
  public:
    FileSourceReader(std::shared_ptr<FileFrames> frames, const FileCameraOptions& options,
                     std::shared_ptr<FileCameraDirectory::Timeline> timeline,
                     std::shared_ptr<SourceReaderCallback> callback)
        : frames_(std::move(frames)),
          paced_(options.paced),
          loop_(options.loop),
          clock_(options.clock ? options.clock : monotonicPacingClock()),
          timeline_(std::move(timeline)),
          callback_(std::move(callback)) {}

    // The thread uses the slot, the frames and the callback, so it has to finish before those
    // members go. The slot is stopped first because the thread would otherwise go on waiting and
    // the join would hang.
    ~FileSourceReader() override {
        slot_.stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    MediaStatus nativeType(std::uint32_t index, NativeType& type) override {
        const auto& types = frames_->types();
        if (index >= types.size()) {
            return MediaStatus::failure("Get native media type", kStatusNoMoreTypes);
        }
        type = types[index];
        return MediaStatus::ok();
    }

    // The type is fixed once the thread runs, because loop() reads current_ without a lock.
    // startMutex_ keeps a selection from slipping in while readSample starts the thread.
    MediaStatus setCurrentType(std::uint32_t index) override {
        std::lock_guard lock(startMutex_);
        if (started_) {
            return MediaStatus::failure("Select file camera type", statusFromErrno(EBUSY));
        }
        const MediaStatus status = frames_->select(index);
        if (!status.failed()) {
            current_ = frames_->types()[index];
            hasCurrent_ = true;
        }
        return status;
    }

    StatusCode readSample() override {
        if (!callback_) {
            return kStatusUnexpected;
        }
        if (const StatusCode failed = failed_.load(); isFailure(failed)) {
            return failed;
        }
        {
            std::lock_guard lock(startMutex_);
            if (!started_) {
                if (!hasCurrent_) {
                    return kStatusInvalidMediaType;
                }
                // started_ is set after the thread exists, so if creating it throws, the next call
                // tries again.
                thread_ = std::thread([this] { loop(); });
                started_ = true;
            }
        }
        return slot_.request() ? kStatusOk : kStatusUnexpected;
    }

    void flush() override { slot_.flush(); }

  private:
    void loop();
    StatusCode produce(bool& ended);
    // Frames whose due time lies before elapsed (0 when elapsed is not positive).
    std::uint64_t framesBefore(Ticks elapsed) const {
        if (elapsed <= 0) {
            return 0;
        }
        // Rounds down to whole frame intervals: 2.01 s at 25/1 gives 50, so frame 50, due at 2.00
        // s, is the one kept.
        __extension__ using Wide = unsigned __int128;
        return static_cast<std::uint64_t>(
            static_cast<Wide>(elapsed) * current_.rateNumerator /
            (static_cast<Wide>(current_.rateDenominator) * kTicksPerSecond));
    }
    void failWith(StatusCode status) {
        // Stored before the callback runs, so that a readSample made from inside the callback
        // already sees the failure.
        failed_ = status;
        if (slot_.claim()) {
            callback_->onReadSample(status, 0, nullptr);
        }
    }

    std::shared_ptr<FileFrames> frames_;
    bool paced_;
    bool loop_;
    std::shared_ptr<PacingClock> clock_;
    std::shared_ptr<FileCameraDirectory::Timeline> timeline_;  // null: every open starts over
    std::shared_ptr<SourceReaderCallback> callback_;

    std::mutex startMutex_;
    bool started_ = false;
    bool hasCurrent_ = false;
    NativeType current_;

    RequestSlot slot_;
    std::atomic<StatusCode> failed_{kStatusOk};
    std::thread thread_;
    std::vector<std::uint8_t> bytes_;  // reader thread only
};

// Puts the next frame into bytes_ or reports the end through ended. In loop mode an end leads to
// one rewind and one more read, whose result is final.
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

void FileSourceReader::loop() {
    pthread_setname_np(pthread_self(), "file-camera");
    // A zero in either part of the rate would mean a division by zero in the schedule, so such a
    // clip plays unpaced.
    const bool paced = paced_ && current_.rateNumerator != 0 && current_.rateDenominator != 0;
    bool haveFrame = false;
    bool started = false;
    Ticks start = 0;
    // Counts frames delivered or skipped. A rewind does not reset it, so due times keep rising
    // while a clip loops.
    std::uint64_t index = 0;
    while (slot_.waitForRequest()) {
        if (!haveFrame) {
            bool ended = false;
            const StatusCode status = produce(ended);
            if (isFailure(status)) {
                failWith(status);
                return;
            }
            if (ended) {
                // A paced clip ends when its next frame would be due, as a camera's last frame
                // lasts a frame interval: whoever takes that frame has the interval to do so.
                if (paced && started &&
                    !clock_->waitUntil(start + frameOffset(index, current_.rateNumerator,
                                                           current_.rateDenominator),
                                       slot_.stopToken())) {
                    return;
                }
                // For a paced clip of three frames at 25/1, index is 3 here and the end comes 120
                // ms after start. A clip that gave no frame has no start and ends at once.
                failed_ = kStatusEndOfStream;
                if (slot_.claim()) {
                    callback_->onReadSample(kStatusOk, kReadFlagEndOfStream, nullptr);
                }
                return;
            }
            haveFrame = true;
        }
        Ticks due = clock_->now();
        if (paced) {
            if (!started) {
                start = due;
                started = true;
                if (timeline_) {
                    std::lock_guard lock(timeline_->mutex);
                    if (timeline_->started) {
                        start = timeline_->start;
                    } else {
                        timeline_->start = start;
                        timeline_->started = true;
                    }
                }
                // Resuming: the frames due while no camera was open are gone, as the scene
                // went on meanwhile. The one in hand is frame 0.
                const std::uint64_t skip = framesBefore(due - start);
                // At 25/1, opening again 2.01 s after the shared start gives a skip of 50: fifty
                // reads replace frame 0 and leave frame 50 in bytes_. A looping clip rewinds
                // inside produce as needed; one that is already over ends the stream.
                for (; index < skip; ++index) {
                    bool ended = false;
                    const StatusCode status = produce(ended);
                    if (isFailure(status)) {
                        failWith(status);
                        return;
                    }
                    if (ended) {
                        failed_ = kStatusEndOfStream;
                        if (slot_.claim()) {
                            callback_->onReadSample(kStatusOk, kReadFlagEndOfStream, nullptr);
                        }
                        return;
                    }
                }
            }
            due = start + frameOffset(index, current_.rateNumerator, current_.rateDenominator);
            // A late frame is not dropped: with the monotonic clock a past due time returns at
            // once, and the sample still carries its scheduled time.
            if (!clock_->waitUntil(due, slot_.stopToken())) {
                return;
            }
        }
        // A flushed request keeps the frame for the next one.
        if (!slot_.claim()) {
            continue;
        }
        const SampleView view{bytes_, static_cast<std::uint64_t>(due)};
        callback_->onReadSample(kStatusOk, 0, &view);
        haveFrame = false;
        ++index;
    }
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

    // Drops only the source's own reference. Readers already made keep the frames, while
    // createReader fails from here on.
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
    // Works on the text alone, so the path need not exist and symbolic links stay unresolved. With
    // /data as working directory, clips/../a.mp4 gives the link file:/data/a.mp4.
    options_.path = absolute.lexically_normal();
    link_ = "file:" + options_.path.string();
    if (options_.resume) {
        timeline_ = std::make_shared<Timeline>();
    }
}

MediaStatus FileCameraDirectory::listDevices(std::vector<DeviceEntry>& devices) {
    devices.clear();
    DeviceEntry entry;
    std::filesystem::path name = options_.path.filename();
    if (name.empty()) {
        // A trailing slash leaves the file name empty, so /data/shots/ is named after its parent
        // path and becomes shots. For / both are empty and the friendly name keeps its default.
        name = options_.path.parent_path().filename();
    }
    if (!name.empty()) {
        entry.friendlyName = name.string();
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
    // With an error code passed, a path that cannot be examined counts as no folder instead of
    // throwing, and goes to openVideoFile.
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
