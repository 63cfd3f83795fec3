/*
 * Runs posted writes one at a time on a single thread, with the queue, byte count and first
 * failure shared under one mutex. Producers wake the thread through work_, and it reports each
 * finished write through done_. A failure is permanent: it empties the queue and is returned by
 * every later post.
 */
#include "record/WriteBehind.h"

#include <pthread.h>

#include <exception>
#include <new>

namespace lumenfold {

WriteBehind::WriteBehind(std::string threadName) : threadName_(std::move(threadName)) {
    thread_ = std::thread(&WriteBehind::run, this);
}

WriteBehind::~WriteBehind() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so that the thread cannot miss it between testing its condition and
        // going to sleep.
        exit_ = true;
    }
    work_.notify_all();
    thread_.join();
}

StatusCode WriteBehind::post(std::size_t bytes, Write write) {
    {
        std::lock_guard lock(mutex_);
        if (isFailure(failure_)) {
            return failure_;
        }
        queue_.emplace_back(bytes, std::move(write));
        queuedBytes_ += bytes;
    }
    work_.notify_one();
    return kStatusOk;
}

StatusCode WriteBehind::drain() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough, since the running write has already been taken off it.
    done_.wait(lock, [this] { return queue_.empty() && !running_; });
    return failure_;
}

StatusCode WriteBehind::waitUntilAtMost(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return queuedBytes_ <= bytes || isFailure(failure_); });
    return failure_;
}

std::size_t WriteBehind::queuedBytes() const {
    std::lock_guard lock(mutex_);
    return queuedBytes_;
}

std::size_t WriteBehind::queuedWrites() const {
    std::lock_guard lock(mutex_);
    return queue_.size() + (running_ ? 1 : 0);
}

void WriteBehind::run() {
    // Linux rejects thread names longer than 15 characters plus the terminator.
    pthread_setname_np(pthread_self(), threadName_.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return exit_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;  // exit_, and everything posted has run
        }
        auto [bytes, write] = std::move(queue_.front());
        queue_.pop_front();
        running_ = true;
        // Released during the write, so that producers can go on posting while the disk is slow.
        lock.unlock();
        StatusCode status = kStatusOk;
        try {
            status = write();
        } catch (const std::bad_alloc&) {
            status = kStatusOutOfMemory;
        } catch (...) {
            status = kStatusFail;
        }
        write = nullptr;  // what the write owned (a packet) goes now, not with the next one
        lock.lock();
        running_ = false;
        // Subtracted only now, so the running write counted until it ended.
        queuedBytes_ -= bytes;
        if (isFailure(status) && !isFailure(failure_)) {
            failure_ = status;
            // The file is broken from here on: what is queued behind is not written.
            for (const auto& queued : queue_) {
                queuedBytes_ -= queued.first;
            }
            queue_.clear();
        }
        done_.notify_all();
    }
}

}  // namespace lumenfold
