#include "record/RecordingController.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <utility>

#include "evidence/StoreLayout.h"
#include "record/ErrorText.h"

namespace lumenfold {
namespace {

// While a file is open the recorder looks at the length limit and the microphone at least
// this often, frames or not.
constexpr auto kOpenFileWait = std::chrono::milliseconds(100);

// The writer's own text for a file that could not be created; used when making the writer
// threw before it could say anything itself.
constexpr std::string_view kWriterCreateFailed = "无法创建 MP4 录像文件：";
// The writer's text for a failed finish; used when finalise threw.
constexpr std::string_view kWriterFinishFailed = "MP4 录像完成失败，已保留临时文件：";

std::uint32_t wholeFrameRate(double requested) {
    // Also catches NaN, which fails every comparison.
    const double rate = requested > 0.0 ? std::clamp(requested, 5.0, 20.0) : 15.0;
    return static_cast<std::uint32_t>(rate);
}

StatusCode statusOfCurrentException() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return kStatusOutOfMemory;
    } catch (...) {
        return kStatusFail;
    }
}

}  // namespace

std::string_view recordingStateText(RecordingState state) {
    switch (state) {
        case RecordingState::Waiting:
            return "等待单号";
        case RecordingState::Starting:
            return "正在启动录像";
        case RecordingState::Recording:
            return "正在录像";
        case RecordingState::Switching:
            return "正在切换新单";
        case RecordingState::Saving:
            return "正在保存录像";
        case RecordingState::Saved:
            return "录像已保存";
        case RecordingState::Interrupted:
            return "录像已中断";
        case RecordingState::Failed:
            return "录像失败";
    }
    return "录像状态未知";
}

bool RecordingStatus::isBusy() const {
    return state == RecordingState::Starting || state == RecordingState::Recording ||
           state == RecordingState::Switching || state == RecordingState::Saving;
}

RecordingController::RecordingController(RecordingWriterFactory writerFactory, TickClock clock)
    : writerFactory_(std::move(writerFactory)), clock_(std::move(clock)) {
    thread_ = std::thread(&RecordingController::threadMain, this);
}

RecordingController::~RecordingController() {
    shutdown();
}

void RecordingController::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (exit_) {
            return;
        }
        exit_ = true;
        want_ = false;
        interrupted_ = true;
        reason_ = recording_text::kProgramExit;
    }
    work_.notify_all();
    // No time limit: an open file is always finished before the process goes on.
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool RecordingController::startRecording(std::string dataDirectory, std::string trackingNumber,
                                         std::uint32_t frameWidth, std::uint32_t frameHeight,
                                         double frameRate, std::uint32_t maxSeconds,
                                         bool watermarkOn, bool watermarkRed,
                                         RecordingOptions options, std::string& error) {
    error.clear();
    // Path safety first, then the data directory: both before anything changes.
    if (!prepareRecordingDataDirectory(std::filesystem::path(dataDirectory), trackingNumber,
                                       error)) {
        return false;
    }
    FramePtr dropped;  // released after the lock
    {
        std::lock_guard lock(mutex_);
        if (want_ && wanted_.trackingNumber == trackingNumber) {
            return true;  // already recording (or about to record) this number
        }
        if (!want_ && active_ && actual_.trackingNumber == trackingNumber) {
            return true;  // being saved: the same number does not start a second file
        }
        RecordingRequest request;
        request.generation = ++generationCounter_;
        request.startTicks = clock_();
        request.maxSeconds = maxSeconds < 2 ? 1 : maxSeconds;
        request.deadlineTicks =
            request.startTicks + static_cast<Ticks>(request.maxSeconds) * kTicksPerSecond;
        request.dataDirectory = std::move(dataDirectory);
        request.trackingNumber = std::move(trackingNumber);
        request.frameWidth = frameWidth;
        request.frameHeight = frameHeight;
        request.frameRate = wholeFrameRate(frameRate);
        request.watermarkOn = watermarkOn;
        request.watermarkRed = watermarkRed;
        request.options = options;

        wanted_ = std::move(request);
        want_ = true;
        dropped = std::move(slot_);
        interrupted_ = false;
        reason_.clear();
        status_.state = active_ ? RecordingState::Switching : RecordingState::Starting;
        status_.trackingNumber = wanted_.trackingNumber;
        status_.message.clear();
        status_.limitReached = false;
    }
    work_.notify_all();
    return true;
}

void RecordingController::changeTrackingNumber(std::string trackingNumber) {
    if (!isPathSafeTrackingNumber(trackingNumber)) {
        return;
    }
    FramePtr dropped;
    {
        std::lock_guard lock(mutex_);
        if (!want_ || wanted_.trackingNumber == trackingNumber) {
            return;
        }
        if (active_ && actual_.generation == wanted_.generation) {
            // The wanted file is being written: finish it and start a new one. The deadline
            // stays that of the last start.
            wanted_.generation = ++generationCounter_;
            wanted_.startTicks = clock_();
            dropped = std::move(slot_);
            status_.state = RecordingState::Switching;
        }
        // Otherwise the file is still being opened and takes the new number.
        wanted_.trackingNumber = trackingNumber;
        status_.trackingNumber = std::move(trackingNumber);
    }
    work_.notify_all();
}

void RecordingController::stopRecording(bool interrupted, std::string reason) {
    {
        std::lock_guard lock(mutex_);
        want_ = false;
        interrupted_ = interrupted;
        reason_ = std::move(reason);
        if (active_) {
            status_.state = RecordingState::Saving;
        }
    }
    work_.notify_all();
}

void RecordingController::pushFrame(FramePtr frame) {
    if (!frame) {
        return;
    }
    FramePtr replaced;
    {
        std::lock_guard lock(mutex_);
        if (!want_ && !active_) {
            return;
        }
        if (slot_ && slot_->sequence != frame->sequence) {
            ++status_.framesHandedOver;
        }
        replaced = std::exchange(slot_, std::move(frame));
    }
    work_.notify_all();
}

bool RecordingController::waitUntilIdle(std::uint32_t timeoutMilliseconds) {
    std::unique_lock lock(mutex_);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    return done_.wait_until(lock, deadline, [this] { return !want_ && !active_; });
}

RecordingStatus RecordingController::readStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::vector<RecordingOutcome> RecordingController::takeOutcomes() {
    std::lock_guard lock(mutex_);
    return std::exchange(outcomes_, {});
}

bool RecordingController::isBusy() const {
    return readStatus().isBusy();
}

bool RecordingController::freshFrameWaiting() const {
    return slot_ && (!lastTaken_ || slot_->sequence != *lastTaken_);
}

bool RecordingController::frameWaiting() const {
    std::lock_guard lock(mutex_);
    // Once nothing is wanted (stopped, limit reached, failed) the slot is never taken again.
    return want_ && !exit_ && freshFrameWaiting();
}

void RecordingController::threadMain() {
    std::unique_ptr<RecordingWriter> writer;  // set exactly while active_

    std::unique_lock lock(mutex_);
    const auto wake = [&] {
        if (exit_) {
            return true;
        }
        if (!active_) {
            return want_;
        }
        return !want_ || wanted_.generation != actual_.generation || freshFrameWaiting();
    };

    for (;;) {
        if (writer) {
            work_.wait_for(lock, kOpenFileWait, wake);
        } else {
            work_.wait(lock, wake);
        }

        // Length limit: stop wanting the file; the next pass finishes it.
        if (writer && active_ && want_ && wanted_.generation == actual_.generation &&
            writer->startTicks() > 0) {
            const Ticks deadline = writer->deadlineTicks();
            if (clock_() >= deadline || (slot_ && slot_->arrivalTicks >= deadline)) {
                want_ = false;
                interrupted_ = false;
                reason_.clear();
                status_.state = RecordingState::Saving;
                status_.limitReached = true;
                continue;
            }
        }

        if (active_ && writer) {
            if (!want_ || wanted_.generation != actual_.generation || exit_) {
                // Finish the file: stopped, switched to another number, or exiting.
                const RecordingRequest finished = actual_;
                status_.state =
                    (!want_ || exit_) ? RecordingState::Saving : RecordingState::Switching;
                const bool interrupted = interrupted_ || exit_;
                const std::string reason = reason_;
                lock.unlock();
                FinaliseResult result;
                try {
                    result = writer->finalise(finished);
                } catch (...) {
                    result = FinaliseResult{
                        false,
                        {},
                        std::string(kWriterFinishFailed) + errorText(statusOfCurrentException())};
                }
                const std::uint64_t frames = writer->framesWritten();
                writer.reset();
                lock.lock();
                active_ = false;
                actual_ = RecordingRequest{};
                status_.framesWritten = frames;
                if (result.ok) {
                    status_.lastSavedPath = result.savedPath;
                    if (interrupted || !result.text.empty()) {
                        status_.state = RecordingState::Interrupted;
                        status_.message = interrupted ? reason : result.text;
                    } else {
                        status_.state = RecordingState::Saved;
                        status_.message.clear();
                    }
                } else {
                    status_.state = RecordingState::Failed;
                    status_.message = result.text;
                }
                outcomes_.push_back(
                    {result.ok, finished.trackingNumber, result.savedPath, status_.message});
                done_.notify_all();
                if (exit_) {
                    break;
                }
                continue;
            }

            if (writer->hasMicrophone()) {
                lock.unlock();
                StatusCode audio = kStatusOk;
                try {
                    audio = writer->pumpAudio();
                } catch (...) {
                    audio = statusOfCurrentException();
                }
                lock.lock();
                if (isFailure(audio)) {
                    want_ = false;
                    interrupted_ = true;
                    reason_ = std::string(recording_text::kMicrophoneStopped) + errorText(audio);
                    continue;
                }
            }

            if (!freshFrameWaiting()) {
                continue;
            }
            FramePtr frame = slot_;  // the UI may replace the slot while this one is encoded
            lastTaken_ = frame->sequence;
            lock.unlock();
            std::string error;
            bool written = false;
            try {
                written = writer->writeFrame(frame, error);
            } catch (...) {
                written = false;
                error = recording_text::kWatermarkFailed;
            }
            frame.reset();
            const std::uint64_t frames = writer->framesWritten();
            lock.lock();
            status_.framesWritten = frames;
            if (!written) {
                want_ = false;
                interrupted_ = true;
                reason_ = std::move(error);
            }
            continue;
        }

        if (want_) {
            const RecordingRequest request = wanted_;
            status_.state = RecordingState::Starting;
            lock.unlock();
            std::unique_ptr<RecordingWriter> opened;
            std::string error;
            bool ok = false;
            try {
                opened = writerFactory_();
                ok = opened && opened->open(request, error);
                if (!opened) {
                    error = std::string(kWriterCreateFailed) + errorText(kStatusFail);
                }
            } catch (...) {
                ok = false;
                error = std::string(kWriterCreateFailed) + errorText(statusOfCurrentException());
            }
            if (!ok) {
                opened.reset();  // the half-built writer closes what it opened
            }
            lock.lock();
            if (ok) {
                writer = std::move(opened);
                actual_ = request;
                // A number changed while the file was opened applies to this file.
                if (wanted_.generation == request.generation) {
                    actual_.trackingNumber = wanted_.trackingNumber;
                }
                active_ = true;
                status_.state = RecordingState::Recording;
                status_.trackingNumber = actual_.trackingNumber;
                status_.framesWritten = 0;
                status_.limitReached = false;
                lastTaken_.reset();
                if (actual_.trackingNumber != request.trackingNumber) {
                    const std::string renamed = actual_.trackingNumber;
                    lock.unlock();
                    writer->setTrackingNumber(renamed);
                    lock.lock();
                }
            } else {
                if (want_ && wanted_.generation == request.generation) {
                    want_ = false;
                }
                status_.state = RecordingState::Failed;
                status_.message = std::move(error);
                outcomes_.push_back({false, request.trackingNumber, {}, status_.message});
                done_.notify_all();
            }
            continue;
        }

        if (exit_) {
            break;
        }
    }
    lock.unlock();
    if (writer) {
        std::cerr << "recording_controller: recorder ended with a file still open\n";
    }
}

}  // namespace lumenfold
