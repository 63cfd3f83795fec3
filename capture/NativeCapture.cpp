/*
 * Runs a camera session across three threads. open, on the caller's thread, gets a reader, selects
 * the mode, starts the capture thread and requests the first sample. When a sample arrives on a
 * reader thread, onSample copies it into the pending_ mailbox and requests the next; captureLoop
 * takes it out, converts it and publishes the frame to latest_ and the listener. A waiting sample
 * is replaced by a newer one, so slow conversion loses samples instead of queueing them. fail only
 * records the error and stops further requests; close ends the thread and releases the device.
 */
#include "capture/NativeCapture.h"

#include <chrono>
#include <cstdint>
#include <format>
#include <new>
#include <stdexcept>
#include <utility>

#include "capture/CameraEnumeration.h"
#include "capture/CaptureStatus.h"

namespace lumenfold {

/// The reader's view of the session. It outlives neither the session's interest nor the
/// reader: close clears the owner before the reader goes, so later calls touch nothing.
class NativeCapture::ReaderCallback : public SourceReaderCallback {
  public:
    explicit ReaderCallback(NativeCapture* owner) : owner_(owner) {}

    // A call that has already loaded the pointer may still be inside onSample after this, which is
    // why close goes on to destroy the reader and so waits for it.
    void detach() { owner_.store(nullptr); }

    void onReadSample(StatusCode status, std::uint32_t streamFlags,
                      const SampleView* sample) override {
        if (NativeCapture* owner = owner_.load()) {
            owner->onSample(status, streamFlags, sample);
        }
    }

  private:
    std::atomic<NativeCapture*> owner_;
};

namespace {

[[noreturn]] void throwStep(const MediaStatus& status, const char* fallbackStep) {
    throw std::runtime_error(
        stepFailureText(status.step.empty() ? fallbackStep : status.step, status.code));
}

// The rate is compared term by term, so 60/2 does not match 30/1.
bool matches(const NativeType& type, const VideoMode& mode) {
    return type.isVideo && type.subtype == mode.subtype && type.hasFrameSize &&
           type.width == mode.width && type.height == mode.height && type.hasFrameRate &&
           type.rateNumerator == mode.rateNumerator && type.rateDenominator == mode.rateDenominator;
}

}  // namespace

NativeCapture::NativeCapture(CameraDirectory& directory, JpegDecoderFactory decoders,
                             TickClock clock)
    : directory_(directory), decoders_(std::move(decoders)), clock_(std::move(clock)) {
    if (!clock_) {
        clock_ = nowTicks;
    }
}

NativeCapture::~NativeCapture() {
    close();
}

void NativeCapture::open(const CameraInfo& camera, const VideoMode& mode) {
    close();
    samplesReceived_ = 0;
    framesConverted_ = 0;
    samplesDropped_ = 0;
    conversionFailures_ = 0;
    lastError_ = kStatusOk;
    mode_ = mode;
    configuration_.clear();
    {
        std::lock_guard lock(frameMutex_);
        latest_.reset();
    }
    // The close above shut the mailbox, even on a first open, and captureLoop leaves as soon as it
    // finds it closed. Clearing keeps a leftover sample out of the new session.
    pending_.reopen();
    pending_.clear();
    endPending_ = false;
    // A new callback per open: the old one stays detached, so a late call on it cannot reach this
    // session.
    callback_ = std::make_shared<ReaderCallback>(this);

    try {
        std::unique_ptr<SourceReader> reader;
        StatusCode lastFailure = kStatusFail;
        for (const ReaderConfiguration& configuration : kReaderConfigurations) {
            // A failure to open the device itself is not a matter of configuration.
            source_ = openDeviceSource(directory_, camera.symbolicLink);
            MediaStatus status;
            reader = source_->createReader(configuration.settings, callback_, status);
            if (!status.failed() && reader) {
                configuration_ = configuration.name;
                break;
            }
            lastFailure = status.failed() ? status.code : kStatusUnexpected;
            reader.reset();
            source_->shutdown();
            source_.reset();
        }
        if (!reader) {
            throw std::runtime_error(std::format(
                "无法打开摄像头（0x{:08X}）：请关闭正在使用该摄像头的其他程序，并确认当前用户"
                "有权访问 /dev/video* 设备，然后重试。",
                static_cast<std::uint32_t>(lastFailure)));
        }

        std::uint32_t chosen = 0;
        bool found = false;
        for (std::uint32_t index = 0; !found; ++index) {
            NativeType type;
            const MediaStatus got = reader->nativeType(index, type);
            // Tested before failed(), so that running out of types ends in the mode message below
            // and not in a step failure.
            if (got.code == kStatusNoMoreTypes) {
                break;
            }
            if (got.failed()) {
                throwStep(got, "Get selected native media type");
            }
            if (matches(type, mode)) {
                chosen = index;
                found = true;
            }
        }
        if (!found) {
            throw std::runtime_error("Selected camera mode is no longer available");
        }
        const MediaStatus set = reader->setCurrentType(chosen);
        if (set.failed()) {
            throwStep(set, "Set selected native media type");
        }

        {
            std::lock_guard lock(readerMutex_);
            reader_ = std::move(reader);
        }
        // Must be set before the first request: requestSample does nothing and reports success
        // while running_ is false.
        running_ = true;
        captureThread_ = std::thread([this] { captureLoop(); });

        const StatusCode requested = requestSample();
        if (isFailure(requested)) {
            throw std::runtime_error(
                std::format("ReadSample failed: 0x{:08X}", static_cast<std::uint32_t>(requested)));
        }
    } catch (...) {
        close();
        throw;
    }
}

// Copes with a partly opened session, because the steps test what exists. Must not run on the
// capture thread, and so not from the listener, since it joins that thread. Counters, lastError_
// and latest_ keep their values until the next open.
void NativeCapture::close() {
    running_ = false;
    if (callback_) {
        callback_->detach();
    }
    // The reader is moved out under the lock but destroyed outside it: destruction waits for a
    // callback in progress, and that callback may itself be waiting for readerMutex_ in
    // requestSample.
    std::unique_ptr<SourceReader> reader;
    {
        std::lock_guard lock(readerMutex_);
        reader = std::move(reader_);
    }
    if (reader) {
        reader->flush();
        reader.reset();  // waits for a callback in progress
    }
    pending_.close();
    if (captureThread_.joinable()) {
        captureThread_.join();
    }
    if (source_) {
        source_->shutdown();
        source_.reset();
    }
    callback_.reset();
}

void NativeCapture::setFrameListener(FrameListener listener) {
    // captureLoop reads listener_ without a lock. The thread stays joinable after fail, so close
    // is needed even then.
    if (captureThread_.joinable()) {
        throw std::logic_error("the frame listener is set while no camera is open");
    }
    listener_ = std::move(listener);
}

FramePtr NativeCapture::latestFrame() const {
    std::lock_guard lock(frameMutex_);
    return latest_;
}

CaptureStats NativeCapture::stats() const {
    CaptureStats stats;
    stats.samplesReceived = samplesReceived_.load();
    stats.framesConverted = framesConverted_.load();
    stats.samplesDropped = samplesDropped_.load();
    stats.conversionFailures = conversionFailures_.load();
    stats.lastError = lastError_.load();
    stats.readerConfiguration = configuration_;
    return stats;
}

StatusCode NativeCapture::requestSample() {
    if (!running_) {
        return kStatusOk;
    }
    // The reader is owned here alone, so its last release never happens on its own thread
    // (readSample does not wait for callbacks, so holding the lock cannot deadlock).
    std::lock_guard lock(readerMutex_);
    // close may have taken the reader between the test above and the lock.
    if (!reader_) {
        return kStatusOk;
    }
    const StatusCode code = reader_->readSample();
    if (isFailure(code)) {
        fail(code);
    }
    return code;
}

void NativeCapture::onSample(StatusCode status, std::uint32_t streamFlags,
                             const SampleView* sample) {
    if (!running_) {
        return;
    }
    if (isFailure(status)) {
        fail(status);
        return;
    }
    if ((streamFlags & kReadFlagEndOfStream) != 0) {
        // The last samples are still converted before the session reports the end, so a file
        // source's final frame is published. No sample follows this callback: with the slot
        // empty the marker cannot replace one; otherwise the capture thread ends after it.
        endPending_ = true;
        // endPending_ is set before the slot is tested. In the other order the capture thread
        // could take and finish the last sample in between, see no end pending, and the end would
        // never be reported.
        if (!pending_.hasItem()) {
            RawSample end;
            end.endOfStream = true;
            pending_.put(std::move(end));
        }
        return;
    }
    if (sample != nullptr) {
        RawSample raw;
        // Counts from 1, and replaced samples use up numbers too: if 2 is replaced by 3, the
        // frames carry 1 and 3.
        raw.sequence = ++samplesReceived_;
        raw.receiveTicks = clock_();
        raw.deviceTimestamp = sample->deviceTimestamp;
        raw.mode = mode_;
        bool copied = true;
        try {
            raw.bytes.assign(sample->bytes.begin(), sample->bytes.end());
        } catch (const std::bad_alloc&) {
            lastError_ = kStatusOutOfMemory;
            copied = false;
        }
        if (copied && pending_.put(std::move(raw)) == Mailbox<RawSample>::PutResult::Replaced) {
            ++samplesDropped_;
        }
    }
    requestSample();
}

void NativeCapture::captureLoop() {
    std::unique_ptr<JpegDecoder> decoder;
    // Without a factory the decoder stays null: MJPEG samples then fail one by one with
    // kStatusUnexpected, while raw formats still convert.
    if (decoders_) {
        decoder = decoders_();
        if (!decoder) {
            fail(kStatusOutOfMemory);
            return;
        }
    }
    while (true) {
        // The timeout only bounds a wait that close would end anyway.
        std::optional<RawSample> sample = pending_.takeFor(std::chrono::milliseconds(250));
        if (pending_.isClosed()) {
            break;
        }
        if (!sample) {
            continue;
        }
        if (sample->endOfStream) {
            fail(kStatusEndOfStream);
            continue;
        }
        ConversionResult converted = convertSample(*sample, decoder.get(), clock_);
        if (converted.frame) {
            FramePtr frame = std::move(converted.frame);
            {
                // The lock covers the pointer alone, so the listener can call latestFrame.
                std::lock_guard lock(frameMutex_);
                latest_ = frame;
            }
            if (listener_) {
                listener_(frame);
            }
            // Counted after the listener returns, so stats() read inside it does not yet include
            // this frame.
            ++framesConverted_;
        } else if (isFailure(converted.status)) {
            // A sample that cannot be converted is skipped; the camera goes on.
            lastError_ = converted.status;
            ++conversionFailures_;
        }
        // Handles an end that arrived while a sample was still in the slot, when onSample puts no
        // marker.
        if (endPending_ && !pending_.hasItem()) {
            fail(kStatusEndOfStream);
        }
    }
}

// lastError_ goes first, so a thread that sees running_ false finds the reason. Takes no lock, as
// requestSample calls it with readerMutex_ held.
void NativeCapture::fail(StatusCode code) {
    lastError_ = code;
    running_ = false;
}

}  // namespace lumenfold
