/*
 * Turns queued camera frames into one video file per tracking number, with two worker threads
 * sharing their state under mutex_. Commands set or clear want_ and wanted_; recorderMain compares
 * them with actual_, opens, writes and ends files, and passes each ended one through ended_ to
 * finisherMain, which finalises it and adds its outcome. A generation number ties a request to its
 * frames, its file and the published status, so late results of an older file do not overwrite the
 * state of a newer one. Opening, writing and finalising run with the lock off.
 */
#include "record/RecordingController.h"

#include <pthread.h>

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
#include "record/Mp4Sink.h"
#include "record/WriterTexts.h"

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

// Limits the rate to 5 to 20 frames per second, with 15 for zero, negative and NaN requests. The
// cast cuts off the fraction: 3.0 gives 5, 12.9 gives 12, 30.0 gives 20 and 0.0 gives 15.
std::uint32_t wholeFrameRate(double requested) {
    // Also catches NaN, which fails every comparison.
    const double rate = requested > 0.0 ? std::clamp(requested, 5.0, 20.0) : 15.0;
    return static_cast<std::uint32_t>(rate);
}

// Why a recording stops when its sound could not be written.
std::string audioFailureText(StatusCode status) {
    // This status gets the disk text alone; blaming the microphone would mislead the user.
    if (status == kStatusWriteQueueFull) {
        return std::string(writer_text::kDiskTooSlow);
    }
    return std::string(recording_text::kMicrophoneStopped) + errorText(status);
}

// Sorts the exception being handled into a status by rethrowing it. Call it only from inside a
// catch block: with no exception being handled, the bare throw ends the program through
// std::terminate.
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

// The count of ended files matters as well as the state: when an open fails while the file before
// it is still being finalised, the state is already Failed but the recorder is still busy.
bool RecordingStatus::isBusy() const {
    return state == RecordingState::Starting || state == RecordingState::Recording ||
           state == RecordingState::Switching || state == RecordingState::Saving ||
           filesFinishing > 0;
}

RecordingController::RecordingController(RecordingWriterFactory writerFactory, TickClock clock)
    : writerFactory_(std::move(writerFactory)), clock_(std::move(clock)) {
    finisherThread_ = std::thread(&RecordingController::finisherMain, this);
    try {
        recorderThread_ = std::thread(&RecordingController::recorderMain, this);
    } catch (...) {
        {
            // The destructor does not run when the constructor throws, and destroying a joinable
            // std::thread ends the program. The finisher is therefore told to leave and joined
            // here; its queue is still empty, so it has nothing to finish first.
            std::lock_guard lock(mutex_);
            finisherExit_ = true;
        }
        finisher_.notify_all();
        finisherThread_.join();
        throw;
    }
}

RecordingController::~RecordingController() {
    shutdown();
}

void RecordingController::shutdown() {
    {
        std::lock_guard lock(mutex_);
        // exit_ is tested and set under one lock, so a single caller goes on to join the threads.
        // A second caller returns without waiting for them.
        if (exit_) {
            return;
        }
        stopWantingLocked(true, std::string(recording_text::kProgramExit));
        exit_ = true;
    }
    work_.notify_all();
    // No time limit: every ended file is finished before the process goes on.
    if (recorderThread_.joinable()) {
        // The recorder must have ended before finisherExit_ is set. Until then it may still hand
        // over the open file, and a finisher that saw the flag with an empty ended_ would leave
        // without finalising it.
        recorderThread_.join();
    }
    {
        std::lock_guard lock(mutex_);
        finisherExit_ = true;
    }
    finisher_.notify_all();
    if (finisherThread_.joinable()) {
        finisherThread_.join();
    }
}

bool RecordingController::startRecording(RecordingStart start, std::string& error) {
    error.clear();
    // Path safety first, then the data directory: both before anything changes.
    if (!prepareRecordingDataDirectory(std::filesystem::path(start.dataDirectory),
                                       start.trackingNumber, error)) {
        return false;
    }
    std::vector<FramePtr> dropped;  // released after the lock
    {
        std::lock_guard lock(mutex_);
        if (exit_) {
            return true;
        }
        if (want_ && wanted_.trackingNumber == start.trackingNumber) {
            return true;  // already recording (or about to record) this number
        }
        if (!want_) {
            // Being saved: the same number does not start a second file.
            const bool ending = active_ && actual_.trackingNumber == start.trackingNumber;
            // Only the newest ended file is compared, and a failed open does not count, so the
            // same number can be tried again straight after one.
            const bool finishing = !ended_.empty() && ended_.back().opened &&
                                   ended_.back().actual.trackingNumber == start.trackingNumber;
            if (ending || finishing) {
                return true;
            }
        }
        RecordingRequest request;
        request.generation = ++generationCounter_;
        request.startTicks = clock_();
        // A limit of 0 or 1 becomes one second, so the deadline lies after the start. A limit of
        // 600 puts it 600 * kTicksPerSecond after startTicks.
        request.maxSeconds = start.maxSeconds < 2 ? 1 : start.maxSeconds;
        request.deadlineTicks =
            request.startTicks + static_cast<Ticks>(request.maxSeconds) * kTicksPerSecond;
        request.dataDirectory = std::move(start.dataDirectory);
        request.trackingNumber = std::move(start.trackingNumber);
        request.frameWidth = start.frameWidth;
        request.frameHeight = start.frameHeight;
        request.frameRate = wholeFrameRate(start.frameRate);
        request.watermarkOn = start.watermarkOn;
        request.watermarkRed = start.watermarkRed;
        request.options = start.options;

        wanted_ = std::move(request);
        want_ = true;
        interrupted_ = false;
        reason_.clear();
        // Frames offered for a recording that never opened are nobody's.
        dropFramesLocked(
            [this](const QueuedFrame& queued) {
                // Frames of the open file stay, because it still writes them before it ends. With
                // file 4 open, 5 asked for but not opened and 6 asked for now, frames tagged 5 go
                // and those tagged 4 remain.
                return !active_ || queued.generation != actual_.generation;
            },
            dropped);
        // From here on the recorder and the finisher leave the state, message and frame count
        // alone when they deal with an older file. Its end still reaches the caller through
        // outcomes_.
        statusGeneration_ = wanted_.generation;
        lastOffered_.reset();  // a frame offered again is new to the new file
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
    {
        std::lock_guard lock(mutex_);
        if (!want_ || exit_ || wanted_.trackingNumber == trackingNumber) {
            return;
        }
        // wanted_ is edited in place, so the new file keeps the data directory, frame size, rate
        // and options of the running one. The new generation is what makes the recorder end the
        // open file.
        if (active_ && actual_.generation == wanted_.generation) {
            // The wanted file is being written: it ends and a new one starts, which gets a
            // length limit of its own. Frames offered so far still go to the ending file.
            wanted_.generation = ++generationCounter_;
            wanted_.startTicks = clock_();
            wanted_.deadlineTicks =
                wanted_.startTicks + static_cast<Ticks>(wanted_.maxSeconds) * kTicksPerSecond;
            statusGeneration_ = wanted_.generation;
            lastOffered_.reset();
            status_.state = RecordingState::Switching;
            status_.message.clear();
            status_.limitReached = false;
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
        if (exit_) {
            return;
        }
        stopWantingLocked(interrupted, std::move(reason));
    }
    work_.notify_all();
    // A request cancelled before the recorder took it up leaves the controller idle at once. The
    // recorder has nothing to do for it and would not signal done_, so waiters are woken here.
    done_.notify_all();
}

// Needs mutex_ held by the caller. It only changes the wish and the status; the open file is ended
// later by the recorder, which reads interrupted_ and reason_ after writing the frames still
// queued for it.
void RecordingController::stopWantingLocked(bool interrupted, std::string reason) {
    const bool wasWanted = want_;
    want_ = false;
    interrupted_ = interrupted;
    reason_ = std::move(reason);
    if (active_) {
        // The open file ends; a switch to another number that had not opened yet is off, so
        // the status goes back to the open file.
        statusGeneration_ = actual_.generation;
        status_.state = RecordingState::Saving;
        status_.trackingNumber = actual_.trackingNumber;
    } else if (opening_ || !wasWanted) {
        // A file being opened is finished empty once it is open; a stop after the end changes
        // nothing.
    } else if (!ended_.empty() && ended_.back().opened) {
        // The wanted file never opened; the file that ended before it is still being saved.
        statusGeneration_ = ended_.back().actual.generation;
        status_.state = RecordingState::Saving;
        status_.trackingNumber = ended_.back().actual.trackingNumber;
    } else {
        // The recorder will not look at this request any more, so the state has to be put back
        // here.
        status_.state = RecordingState::Waiting;
    }
}

void RecordingController::pushFrame(FramePtr frame) {
    if (!frame) {
        return;
    }
    std::vector<FramePtr> dropped;  // released after the lock
    {
        std::lock_guard lock(mutex_);
        // A frame offered twice in a row is queued once. An empty lastOffered_ equals no sequence,
        // which lets the first frame of a new recording through.
        if (!want_ || exit_ || lastOffered_ == frame->sequence) {
            return;
        }
        lastOffered_ = frame->sequence;
        // The size is read before the frame is moved away. The tag is the wanted generation, not
        // the actual one, so frames arriving during a switch wait for the new file while the old
        // one is still being written.
        frameBytes_ += frame->pixels.size();
        frames_.push_back({std::move(frame), wanted_.generation});
        // The encoder fell behind by more than the queue holds: the oldest frame goes.
        while (frames_.size() > 1 &&
               (frames_.back().frame->arrivalTicks - frames_.front().frame->arrivalTicks >
                    kFrameQueueTicks ||
                frameBytes_ > kFrameQueueBytes)) {
            // The newest frame stays whatever its size, as the loop needs at least two. With
            // arrivals at 0.0, 0.5 and 1.1 seconds the span of 1.1 exceeds the one second allowed
            // and the first frame goes; the other two span 0.6 and stay. A span of exactly one
            // second is kept.
            frameBytes_ -= frames_.front().frame->pixels.size();
            dropped.push_back(std::move(frames_.front().frame));
            frames_.pop_front();
            ++status_.framesHandedOver;
        }
    }
    work_.notify_all();
}

// Needs mutex_ held. Matching frames are moved to the caller's list instead of being released
// here, so that freeing large pixel buffers does not hold up the other threads.
void RecordingController::dropFramesLocked(const std::function<bool(const QueuedFrame&)>& which,
                                           std::vector<FramePtr>& dropped) {
    for (auto it = frames_.begin(); it != frames_.end();) {
        if (which(*it)) {
            frameBytes_ -= it->frame->pixels.size();
            dropped.push_back(std::move(it->frame));
            it = frames_.erase(it);
        } else {
            ++it;
        }
    }
}

// Tells whether the oldest queued frame has no file left to go to. With file 4 open, a front frame
// tagged 3 is stale, while one tagged 5 waits for the next file. After a stop during opening the
// frames are kept too, since that file can still write them.
bool RecordingController::staleFrontLocked() const {
    if (frames_.empty()) {
        return false;
    }
    const std::uint64_t generation = frames_.front().generation;
    if (active_) {
        return generation < actual_.generation;
    }
    return !want_ ? !opening_ : generation < wanted_.generation;
}

// The finisher leaves an entry in ended_ until its file is finalised, so an empty queue means
// finished, not merely picked up.
bool RecordingController::idleLocked() const {
    return !want_ && !opening_ && !active_ && ended_.empty();
}

bool RecordingController::waitUntilIdle(std::uint32_t timeoutMilliseconds) {
    std::unique_lock lock(mutex_);
    // The end time is fixed once, so wake-ups that find work left do not extend the wait.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    return done_.wait_until(lock, deadline, [this] { return idleLocked(); });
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

bool RecordingController::frameWaiting() const {
    std::lock_guard lock(mutex_);
    // Once nothing is wanted (stopped, limit reached, failed) no frame is taken any more.
    return want_ && !exit_ && !frames_.empty();
}

void RecordingController::recorderMain() {
    pthread_setname_np(pthread_self(), "recorder");
    std::unique_ptr<RecordingWriter> writer;  // set exactly while active_
    std::vector<FramePtr> dropped;            // released after the lock

    std::unique_lock lock(mutex_);
    const auto frameForOpenFile = [&] {
        return !frames_.empty() && frames_.front().generation == actual_.generation;
    };
    const auto fileEnds = [&] {
        return exit_ || !want_ || wanted_.generation != actual_.generation || fileFailure_;
    };
    // Evaluated with the lock held. Without an open file a current frame alone is no reason to
    // wake, but stale frames are, so that their memory is given back.
    const auto wake = [&] {
        if (staleFrontLocked()) {
            return true;
        }
        if (!active_) {
            return exit_ || want_;
        }
        return fileEnds() || (!fileFailure_ && frameForOpenFile());
    };

    for (;;) {
        if (!dropped.empty()) {
            // Done before the wait, which has no time limit when no file is open and would keep
            // the pixels in memory.
            lock.unlock();
            dropped.clear();
            lock.lock();
        }
        if (writer) {
            work_.wait_for(lock, kOpenFileWait, wake);
        } else {
            work_.wait(lock, wake);
        }
        // Generations do not fall along the queue, so testing the front until it is current
        // removes every stale frame.
        while (staleFrontLocked()) {
            frameBytes_ -= frames_.front().frame->pixels.size();
            dropped.push_back(std::move(frames_.front().frame));
            frames_.pop_front();
        }

        if (writer) {
            // Length limit: stop wanting the file; frames from the limit on are not written,
            // those before it still are.
            if (want_ && wanted_.generation == actual_.generation && !fileFailure_ &&
                writer->startTicks() > 0) {
                // The limit is reached by the clock or by the newest queued frame, whichever comes
                // first. A frame that arrived exactly at the deadline is already too late; one
                // tick earlier it is still written.
                const Ticks deadline = writer->deadlineTicks();
                const bool frameAtLimit = !frames_.empty() &&
                                          frames_.back().generation == actual_.generation &&
                                          frames_.back().frame->arrivalTicks >= deadline;
                if (clock_() >= deadline || frameAtLimit) {
                    want_ = false;
                    interrupted_ = false;
                    reason_.clear();
                    dropFramesLocked(
                        [&](const QueuedFrame& queued) {
                            return queued.frame->arrivalTicks >= deadline;
                        },
                        dropped);
                    if (actual_.generation == statusGeneration_) {
                        status_.state = RecordingState::Saving;
                        status_.limitReached = true;
                    }
                    done_.notify_all();
                    // The next passes find want_ false, write the frames left for this file and
                    // then end it.
                    continue;
                }
            }

            if (!fileFailure_ && writer->hasMicrophone()) {
                // The lock is off during the call, so commands can change the wanted state
                // meanwhile; fileEnds is therefore evaluated afresh further down.
                lock.unlock();
                StatusCode audio = kStatusOk;
                try {
                    audio = writer->pumpAudio();
                } catch (...) {
                    audio = statusOfCurrentException();
                }
                lock.lock();
                if (isFailure(audio)) {
                    fileFailure_ = audioFailureText(audio);
                    continue;
                }
            }

            // Frames offered to the open file are written before it ends.
            if (!fileFailure_ && frameForOpenFile()) {
                // The writer is used by this thread alone while the file is open, so encoding
                // needs no lock and pushFrame can go on queueing. One frame is written per pass,
                // which lets the sound and the length limit be checked between frames.
                FramePtr frame = std::move(frames_.front().frame);
                frameBytes_ -= frame->pixels.size();
                frames_.pop_front();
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
                // After a switch the old file may still be writing its last frames; its count must
                // not appear under the new number.
                if (actual_.generation == statusGeneration_) {
                    status_.framesWritten = frames;
                }
                if (!written) {
                    fileFailure_ = std::move(error);
                }
                continue;
            }

            if (fileEnds()) {
                // The file ends: stopped, switched to another number, failed or exiting. Its
                // input stops here (the microphone is free for the next file); the finisher
                // does the rest.
                bool interrupted = false;
                std::string reason;
                if (fileFailure_) {
                    interrupted = true;
                    reason = std::move(*fileFailure_);
                    fileFailure_.reset();
                    // A failed file is no longer wanted, unless another number already is.
                    if (want_ && wanted_.generation == actual_.generation) {
                        want_ = false;
                    }
                    dropFramesLocked(
                        [&](const QueuedFrame& queued) {
                            return queued.generation == actual_.generation;
                        },
                        dropped);
                } else if (!want_ || exit_) {
                    // A stop brings its own reason, and exiting counts as an interruption. A plain
                    // switch to another number enters neither branch, so the old file ends
                    // normally with an empty reason.
                    interrupted = interrupted_ || exit_;
                    reason = reason_;
                }
                if (actual_.generation == statusGeneration_) {
                    status_.state = RecordingState::Saving;
                }
                lock.unlock();
                // An exception here is only logged; the file still goes to the finisher, which
                // would otherwise have nothing to finalise or report.
                try {
                    writer->endCapture();
                } catch (...) {
                    std::cerr << "recording_controller: ending the capture failed\n";
                }
                lock.lock();
                ended_.push_back(
                    {std::move(writer), true, actual_, interrupted, std::move(reason)});
                status_.filesFinishing = static_cast<std::uint32_t>(ended_.size());
                // The file joins ended_ and stops being active under one lock, so waitUntilIdle
                // cannot see a moment with neither. The move above also emptied the local writer,
                // which makes the next pass take the path without an open file.
                active_ = false;
                actual_ = RecordingRequest{};
                finisher_.notify_one();
                continue;
            }
            continue;
        }

        // Reached only without an open writer, so a file still open at exit has been handed to the
        // finisher first.
        if (exit_) {
            break;
        }
        if (want_) {
            // A copy, because commands may replace wanted_ while the file is opened with the lock
            // off. opening_ tells them, and idleLocked, that this is going on.
            const RecordingRequest request = wanted_;
            if (request.generation == statusGeneration_) {
                status_.state = RecordingState::Starting;
            }
            opening_ = true;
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
            opening_ = false;
            // Read after locking again: a start during the open may have moved the status on to a
            // newer request.
            const bool current = request.generation == statusGeneration_;
            if (ok) {
                writer = std::move(opened);
                actual_ = request;
                // A number changed while the file was opened applies to this file.
                if (wanted_.generation == request.generation) {
                    actual_.trackingNumber = wanted_.trackingNumber;
                }
                active_ = true;
                if (current) {
                    // want_ is false here when a stop came during the open. The file then ends on
                    // the following passes, so it is shown as being saved.
                    status_.state = want_ ? RecordingState::Recording : RecordingState::Saving;
                    status_.trackingNumber = actual_.trackingNumber;
                    status_.framesWritten = 0;
                    status_.limitReached = false;
                }
                if (actual_.trackingNumber != request.trackingNumber) {
                    // The number is copied while locked, since the writer is called without the
                    // lock. active_ is already true, so a further change of number starts a new
                    // file instead of renaming this one.
                    const std::string renamed = actual_.trackingNumber;
                    lock.unlock();
                    writer->setTrackingNumber(renamed);
                    lock.lock();
                }
            } else {
                // If generation 3 fails to open after 4 was asked for, want_ stays set and the
                // next pass opens 4.
                if (want_ && wanted_.generation == request.generation) {
                    want_ = false;
                }
                dropFramesLocked(
                    [&](const QueuedFrame& queued) {
                        return queued.generation == request.generation;
                    },
                    dropped);
                if (current) {
                    status_.state = RecordingState::Failed;
                    // The status takes its copy first, because error is moved into the ended entry
                    // below.
                    status_.message = error;
                }
                // Reported behind the files that ended before it.
                ended_.push_back({nullptr, false, request, false, std::move(error)});
                status_.filesFinishing = static_cast<std::uint32_t>(ended_.size());
                finisher_.notify_one();
            }
            done_.notify_all();
            continue;
        }
    }
    lock.unlock();
    if (writer) {
        std::cerr << "recording_controller: recorder ended with a file still open\n";
    }
}

void RecordingController::finisherMain() {
    pthread_setname_np(pthread_self(), "rec-finisher");
    std::unique_lock lock(mutex_);
    for (;;) {
        // The exit flag alone does not end the thread: the loop goes on until ended_ is empty.
        finisher_.wait(lock, [this] { return finisherExit_ || !ended_.empty(); });
        if (ended_.empty()) {
            break;  // told to end, and everything is finished
        }
        EndedFile& next = ended_.front();
        // The writer and the values are taken out for use without the lock, but the entry stays at
        // the front. That keeps the file counted as finishing and lets startRecording recognise
        // its number.
        std::unique_ptr<RecordingWriter> writer = std::move(next.writer);
        const bool opened = next.opened;
        const RecordingRequest finished = next.actual;
        const bool interrupted = next.interrupted;
        const std::string reason = next.reason;
        lock.unlock();
        // For a failed open nothing replaces this result, so the stored reason becomes the text of
        // the outcome.
        FinaliseResult result{false, {}, reason};
        std::uint64_t frames = 0;
        if (opened) {
            try {
                result = writer->finalise(finished);
            } catch (...) {
                result = FinaliseResult{
                    false,
                    {},
                    std::string(kWriterFinishFailed) + errorText(statusOfCurrentException())};
            }
            frames = writer->framesWritten();
            // Destroyed with the lock off and before the entry is removed, so the writer is gone
            // by the time the controller counts as idle.
            writer.reset();
        }
        lock.lock();
        ended_.pop_front();
        status_.filesFinishing = static_cast<std::uint32_t>(ended_.size());
        if (!opened) {
            // The status said so when the open failed; only the outcome waited.
            outcomes_.push_back({false, finished.trackingNumber, {}, result.text});
            done_.notify_all();
            continue;
        }
        // A failed finalise gives Failed with its text. A saved file is Saved only if it was not
        // interrupted and has no warning text; otherwise it is Interrupted, and the reason of the
        // interruption takes precedence over the warning.
        RecordingState state = RecordingState::Failed;
        std::string message = result.text;
        if (result.ok) {
            status_.lastSavedPath = result.savedPath;
            if (interrupted || !result.text.empty()) {
                state = RecordingState::Interrupted;
                message = interrupted ? reason : result.text;
            } else {
                state = RecordingState::Saved;
            }
        }
        if (finished.generation == statusGeneration_) {
            status_.state = state;
            status_.message = message;
            status_.trackingNumber = finished.trackingNumber;
            status_.framesWritten = frames;
        }
        // Added under the same lock that removed the entry, so a caller returning from
        // waitUntilIdle finds the outcome in takeOutcomes.
        outcomes_.push_back({result.ok, finished.trackingNumber, result.savedPath, message});
        done_.notify_all();
    }
}

}  // namespace lumenfold
