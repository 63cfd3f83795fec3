/*
 * Runs photo jobs one after another on a single thread that the first take() starts. The owner's
 * thread queues jobs and collects results, and one mutex guards the queue, the results and both
 * flags. The photo thread holds that mutex only to move a job out or a result in, so the slow work
 * between the two does not block the owner.
 */
#include "station/PhotoTaker.h"

#include <exception>
#include <format>
#include <utility>

namespace lumenfold {

FramePtr choosePhotoFrame(const PhotoJob& job) {
    if (!job.readFrame) {
        return job.latestFrame;
    }
    // When both pointers name the same frame the cheap read is skipped, because either choice
    // gives the same picture.
    if (job.latestFrame && job.latestFrame != job.readFrame && job.quickRead &&
        job.quickRead(*job.latestFrame).text == job.trackingNumber) {
        return job.latestFrame;
    }
    return job.readFrame;
}

PhotoTaker::PhotoTaker(PngEncoderFactory encoders, WallClock wallClock)
    : encoders_(std::move(encoders)), wallClock_(std::move(wallClock)) {}

PhotoTaker::~PhotoTaker() {
    {
        // Set under the mutex, so the photo thread cannot miss it between testing its wait
        // condition and falling asleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void PhotoTaker::take(PhotoJob job) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) {
        thread_ = std::thread(&PhotoTaker::threadMain, this);
    }
    jobs_.push_back(std::move(job));
    wake_.notify_all();
}

std::vector<PhotoResult> PhotoTaker::takeResults() {
    std::lock_guard lock(mutex_);
    return std::exchange(results_, {});
}

bool PhotoTaker::busy() const {
    std::lock_guard lock(mutex_);
    return working_ || !jobs_.empty();
}

void PhotoTaker::threadMain() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            return;  // stopping, and every photo asked for is taken
        }
        PhotoJob job = std::move(jobs_.front());
        jobs_.pop_front();
        // Set before the lock is released; otherwise busy() could see an empty queue and report
        // idle while this job is still in hand.
        working_ = true;
        lock.unlock();
        PhotoResult result;
        result.trackingNumber = job.trackingNumber;
        try {
            result.outcome = takePhoto(choosePhotoFrame(job), job.dataDirectory, job.trackingNumber,
                                       encoders_, wallClock_);
        } catch (const std::exception&) {
            // Out of memory for the cheap read or the encoder: the photo failed, the next may not.
            result.outcome.error = std::string(photo_text::kSaveFailed);
            result.outcome.statusText = std::vformat(photo_text::kFailedStatus,
                                                     std::make_format_args(result.outcome.error));
        }
        lock.lock();
        // The flag is cleared and the result stored under one lock, so an owner that sees busy()
        // turn false finds the result waiting.
        working_ = false;
        results_.push_back(std::move(result));
    }
}

}  // namespace lumenfold
