/*
 * Runs one job at a time on a single std::jthread. start(), replace() and the stopping calls go
 * through mutex_, and the old thread is joined before launch() puts a new one in thread_.
 */
#include "base/SingleWorker.h"

#include <utility>

namespace lumenfold {

SingleWorker::~SingleWorker() {
    stopAndJoin();
}

void SingleWorker::start(Job job) {
    const std::lock_guard lock(mutex_);
    if (thread_.joinable()) {
        thread_.join();
    }
    launch(std::move(job));
}

void SingleWorker::replace(Job job) {
    const std::lock_guard lock(mutex_);
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    launch(std::move(job));
}

void SingleWorker::stopAndJoin() {
    const std::lock_guard lock(mutex_);
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void SingleWorker::join() {
    const std::lock_guard lock(mutex_);
    if (thread_.joinable()) {
        thread_.join();
    }
}

void SingleWorker::launch(Job job) {
    // Set before the thread exists: a short job could otherwise store false first and have it
    // overwritten by true, leaving running() true with no job.
    running_.store(true, std::memory_order_relaxed);
    try {
        thread_ = std::jthread([this, job = std::move(job)](std::stop_token stop) {
            job(std::move(stop));
            running_.store(false, std::memory_order_release);
        });
    } catch (...) {
        running_.store(false, std::memory_order_relaxed);
        throw;
    }
}

}  // namespace lumenfold
