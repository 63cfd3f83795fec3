/*
 * Runs a derived reader's serve on its own thread, one sample request at a time. The first
 * readSample starts the thread, once setTypeBeforeStart has set a type. A request then waits in
 * slot_ until deliver, failWith or endOfStream claims it and calls back; if it was flushed or the
 * reader is stopping, the claim fails and no callback follows.
 */
#include "platform/ffmpeg/ThreadedSourceReader.h"

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include <cerrno>

#include "capture/CaptureStatus.h"

namespace lumenfold {

ThreadedSourceReader::ThreadedSourceReader(std::shared_ptr<SourceReaderCallback> callback,
                                           const char* threadName)
    : callback_(std::move(callback)), threadName_(threadName) {}

ThreadedSourceReader::~ThreadedSourceReader() {
    stopThread();
}

// Derived destructors call this first, while the members serve uses still exist; the base
// destructor's call then finds nothing to join.
void ThreadedSourceReader::stopThread() {
    slot_.stop();
    wakeForStop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

MediaStatus ThreadedSourceReader::setTypeBeforeStart(
    const char* step, const std::function<MediaStatus()>& configure) {
    std::lock_guard lock(startMutex_);
    if (started_) {
        return MediaStatus::failure(step, statusFromErrno(EBUSY));
    }
    const MediaStatus status = configure();
    if (!status.failed()) {
        hasCurrent_ = true;
    }
    return status;
}

StatusCode ThreadedSourceReader::readSample() {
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
            // A failure leaves started_ false, so the next call tries again.
            if (const StatusCode status = startStreaming(); isFailure(status)) {
                return status;
            }
            thread_ = std::thread([this] { run(); });
            started_ = true;
        }
    }
    return slot_.request() ? kStatusOk : kStatusUnexpected;
}

void ThreadedSourceReader::run() {
#if defined(_WIN32)
    // Thread names are a debugging aid; Windows sets them through SetThreadDescription.
#else
    pthread_setname_np(pthread_self(), threadName_);
#endif
    while (slot_.waitForRequest()) {
        if (!serve()) {
            return;
        }
    }
}

bool ThreadedSourceReader::deliver(const SampleView& sample) {
    if (!slot_.claim()) {
        return false;
    }
    // The request is already claimed, so the callback may call readSample for the next one.
    callback_->onReadSample(kStatusOk, 0, &sample);
    return true;
}

void ThreadedSourceReader::failWith(StatusCode status) {
    // Stored before the callback, so a readSample made from inside it sees the failure.
    failed_ = status;
    if (slot_.claim()) {
        callback_->onReadSample(status, 0, nullptr);
    }
}

void ThreadedSourceReader::endOfStream() {
    failed_ = kStatusEndOfStream;
    if (slot_.claim()) {
        callback_->onReadSample(kStatusOk, kReadFlagEndOfStream, nullptr);
    }
}

}  // namespace lumenfold
