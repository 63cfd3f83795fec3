#include "record/Mp4Writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <format>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/FilePublish.h"
#include "base/PathText.h"
#include "evidence/EvidenceTexts.h"
#include "evidence/StoreLayout.h"
#include "record/ErrorText.h"
#include "record/WriterTexts.h"

namespace lumenfold {
namespace {

constexpr std::uint32_t kMinFrameRate = 5;
constexpr std::uint32_t kMaxFrameRate = 20;
constexpr std::uintmax_t kMinimumFileBytes = 4096;
// Names taken by other writers between choosing a name and renaming onto it; each retry picks
// the next free name, so this bound is only reached by a file system that keeps refusing.
constexpr int kMaxNameAttempts = 100;

std::string withCode(std::string_view prefix, StatusCode code) {
    return std::string(prefix) + errorText(code);
}

std::string text(std::string_view value) {
    return std::string(value);
}

FinaliseResult failed(std::string message) {
    return {false, {}, std::move(message)};
}

void logLine(const std::string& line) {
    std::fprintf(stderr, "mp4_writer: %s\n", line.c_str());
}

}  // namespace

Mp4Writer::Mp4Writer(Mp4WriterEnvironment environment) : environment_(std::move(environment)) {}

Mp4Writer::~Mp4Writer() {
    if (microphone_) {
        microphone_->close();
    }
    microphone_.reset();
    sink_.reset();
}

bool Mp4Writer::open(const RecordingRequest& request, std::string& error) {
    if (request.frameWidth == 0 || request.frameHeight == 0) {
        error = text(writer_text::kFrameSizeInvalid);
        return false;
    }
    output_ = recordingOutputSize(request.frameWidth, request.frameHeight);

    temporaryPath_ =
        tempRecordingPath(request.dataDirectory, request.generation, error, environment_.wallClock);
    if (temporaryPath_.empty()) {
        return false;
    }

    frameWidth_ = request.frameWidth;
    frameHeight_ = request.frameHeight;
    trackingNumber_ = request.trackingNumber;
    watermarkOn_ = request.watermarkOn;
    watermarkRed_ = request.watermarkRed;
    frameRate_ = std::clamp(request.frameRate, kMinFrameRate, kMaxFrameRate);
    frameDuration_ = kTicksPerSecond / frameRate_;

    const bool mirror = request.options.mirror;
    const bool flip = request.options.flip;
    maps_ = mirroredAndFlipped(scaleMaps(frameWidth_, frameHeight_, output_), mirror, flip);
    if (auto zoom = zoomMaps(frameWidth_, frameHeight_, output_, request.options)) {
        zoomMaps_ = mirroredAndFlipped(std::move(*zoom), mirror, flip);
        zoomTicks_ = millisecondsToTicks(request.options.zoomMilliseconds);
    }

    // The recording started at the request, a moment before this wall-clock reading.
    const Ticks sinceRequest = std::max<Ticks>(0, environment_.clock() - request.startTicks);
    tags_.title = trackingNumber_;
    tags_.creationTime =
        environment_.wallClock() - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                       std::chrono::nanoseconds(sinceRequest * 100));

    sink_ = environment_.backend ? environment_.backend->createSink() : nullptr;
    if (!sink_) {
        error = withCode(writer_text::kCreateFileFailed, kStatusUnexpected);
        return false;
    }
    if (const StatusCode created = sink_->create(temporaryPath_, tags_); isFailure(created)) {
        sink_.reset();
        error = withCode(writer_text::kCreateFileFailed, created);
        return false;
    }
    const VideoStreamFormat format{output_.width, output_.height, frameRate_,
                                   recordingBitRate(output_, request.options.highQuality)};
    if (const StatusCode added = sink_->addVideoStream(format); isFailure(added)) {
        sink_.reset();
        error = withCode(writer_text::kEncoderStartFailed, added);
        return false;
    }

    if (request.options.recordAudio) {
        microphone_ = std::make_unique<MicrophoneCapture>(
            environment_.makeMicrophone ? environment_.makeMicrophone() : nullptr,
            environment_.clock);
        if (const StatusCode opened = microphone_->open(*sink_); isFailure(opened)) {
            error = withCode(writer_text::kMicrophoneOpenFailed, opened);
            return false;
        }
    }

    if (const StatusCode begun = sink_->beginWriting(); isFailure(begun)) {
        sink_.reset();
        error = withCode(writer_text::kEncoderStartFailed, begun);
        return false;
    }
    if (microphone_) {
        if (const StatusCode started = microphone_->start(); isFailure(started)) {
            sink_.reset();
            error = withCode(writer_text::kEncoderStartFailed, started);
            return false;
        }
    }

    startTicks_ = request.startTicks;
    deadlineTicks_ = request.deadlineTicks;
    return true;
}

bool Mp4Writer::writeFrame(const FramePtr& frame, std::string& error) {
    if (!sink_ || !frame) {
        return true;
    }
    const Ticks t = frame->arrivalTicks;
    if (t < startTicks_ || t >= deadlineTicks_ || frame->width <= 0 || frame->height <= 0 ||
        frame->pixels.empty()) {
        return true;
    }
    // The maps were built for the size at open; a frame of another size (or one short of
    // pixels) would be read out of bounds, so it is not used.
    if (static_cast<std::uint32_t>(frame->width) != frameWidth_ ||
        static_cast<std::uint32_t>(frame->height) != frameHeight_ ||
        frame->stride < frame->width * 4 ||
        frame->pixels.size() <
            static_cast<std::size_t>(frame->stride) * static_cast<std::size_t>(frame->height)) {
        return true;
    }
    // Pacing by a due time that advances one frame duration per written frame: the file gets
    // its frame rate (or the camera's, when lower) evenly spread, whatever the camera rate. A
    // frame up to half a frame early is taken, so camera jitter costs no frame.
    if (framesWritten_ > 0 && t < nextDueTicks_ - frameDuration_ / 2) {
        return true;
    }

    // The picture is built where the sink can take it without a copy, when it offers a place.
    std::uint8_t* picture = sink_->pictureBuffer();
    if (!picture) {
        try {
            nv12_.resize(std::size_t{output_.width} * output_.height * 3 / 2);
        } catch (const std::bad_alloc&) {
            error = withCode(writer_text::kPrepareFrameFailed, kStatusOutOfMemory);
            return false;
        }
        picture = nv12_.data();
    }

    if (firstFrameTicks_ == 0) {
        firstFrameTicks_ = t;
    }
    const bool zoomed = zoomTicks_ > 0 && t - firstFrameTicks_ < zoomTicks_;
    convertToNv12(frame->pixels.data(), static_cast<std::size_t>(frame->stride),
                  zoomed ? zoomMaps_ : maps_, picture);
    if (watermarkOn_) {
        if (!environment_.overlay) {
            throw std::logic_error("watermark requested without an overlay");
        }
        environment_.overlay(picture, output_.width, output_.height, trackingNumber_,
                             watermarkRed_);
    }

    Ticks sampleTime = std::max<Ticks>(0, t - firstFrameTicks_);
    if (sampleTime <= lastSampleTime_) {
        sampleTime = lastSampleTime_ + 1;
    }
    const Ticks duration = std::min(deadlineTicks_ - t, frameDuration_);
    if (const StatusCode written = sink_->writeVideo(picture, sampleTime, duration);
        isFailure(written)) {
        error = written == kStatusWriteQueueFull
                    ? text(writer_text::kDiskTooSlow)
                    : withCode(writer_text::kWriteFrameFailed, written);
        return false;
    }
    // A frame more than half a frame late (the camera fell behind or stalled) starts the
    // clock again from itself, so what follows comes at the frame rate, not in a burst.
    const bool late = framesWritten_ == 0 || t > nextDueTicks_ + frameDuration_ / 2;
    nextDueTicks_ = (late ? t : nextDueTicks_) + frameDuration_;
    lastSampleTime_ = sampleTime;
    ++framesWritten_;
    return true;
}

StatusCode Mp4Writer::pumpAudio() {
    if (!microphone_ || !sink_) {
        return kStatusOk;
    }
    return microphone_->pump(*sink_, firstFrameTicks_, deadlineTicks_, false);
}

void Mp4Writer::setTrackingNumber(const std::string& trackingNumber) {
    trackingNumber_ = trackingNumber;
}

StatusCode Mp4Writer::waitForWrites() {
    return sink_ ? sink_->waitForWrites() : kStatusOk;
}

void Mp4Writer::endCapture() {
    if (!microphone_) {
        return;
    }
    if (sink_) {
        const Ticks limit = std::min(deadlineTicks_, environment_.clock());
        if (const StatusCode tail = microphone_->pump(*sink_, firstFrameTicks_, limit, true);
            isFailure(tail)) {
            audioWarning_ = withCode(writer_text::kAudioTailFailed, tail);
        }
    }
    microphone_->close();
    microphone_.reset();
}

FinaliseResult Mp4Writer::finalise(const RecordingRequest& actual) {
    endCapture();
    std::string warning = std::move(audioWarning_);

    if (!sink_ || framesWritten_ == 0) {
        sink_.reset();
        return failed(text(writer_text::kNothingWritten));
    }
    const StatusCode finished = sink_->finish();
    sink_.reset();
    if (isFailure(finished)) {
        return failed(withCode(writer_text::kFinishFailed, finished));
    }

    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(temporaryPath_, ec);
    if (ec || size < kMinimumFileBytes) {
        return failed(text(writer_text::kFileInvalid));
    }
    return moveIntoPlace(actual, std::move(warning));
}

FinaliseResult Mp4Writer::moveIntoPlace(const RecordingRequest& actual, std::string warning) {
    std::filesystem::path target =
        finalVideoPath(actual.dataDirectory, actual.trackingNumber, environment_.wallClock);
    if (target.empty()) {
        return failed(text(evidence_text::kVideoFolderFailed));
    }

    // The regular file is built next to its final name and appears there in one rename, so a
    // reader never sees a half-written video and a crash leaves no file under an evidence name.
    const std::filesystem::path staging =
        target.parent_path() / ("." + utf8FromPath(temporaryPath_.filename()) + ".tmp");
    Mp4Tags tags = tags_;
    tags.title = actual.trackingNumber;
    StatusCode status = environment_.backend->copyToFastStart(temporaryPath_, staging, tags);
    if (!isFailure(status)) {
        status = syncFile(staging);
    }
    for (int attempt = 1; !isFailure(status); ++attempt) {
        status = renameWithoutReplacing(staging, target);
        if (status != statusFromErrno(EEXIST) || attempt >= kMaxNameAttempts) {
            break;
        }
        // Another recording took the name since it was chosen: take the next free one.
        target =
            finalVideoPath(actual.dataDirectory, actual.trackingNumber, environment_.wallClock);
        status = target.empty() ? kStatusFail : kStatusOk;
    }
    if (isFailure(status)) {
        logLine(
            std::format("moving {} failed: {}", utf8FromPath(temporaryPath_), errorText(status)));
        std::error_code ignored;
        std::filesystem::remove(staging, ignored);
        return failed(text(writer_text::kMoveFailed));
    }
    syncDirectory(target.parent_path());

    std::error_code removeError;
    if (!std::filesystem::remove(temporaryPath_, removeError) || removeError) {
        logLine(std::format("temporary file {} not removed", utf8FromPath(temporaryPath_)));
    }
    return {true, utf8FromPath(target), std::move(warning)};
}

}  // namespace lumenfold
