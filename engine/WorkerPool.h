#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

#include "base/ScanTypes.h"

namespace lumenfold {

/// Starts a thread running body and returns it, or throws (std::system_error when the system
/// refuses a thread, std::bad_alloc, ...) without having started one. Tests replace it to make
/// a start fail.
using ThreadStarter = std::function<std::jthread(std::function<void()> body)>;

/// The product's starter: a std::jthread.
std::jthread startThread(std::function<void()> body);

/// What the workers of one run share: a stop flag and the first read. Thread-safe.
class FirstRead {
  public:
    /// Keeps attempt when no read was kept before and raises the stop flag either way; a later
    /// read is dropped. Returns whether attempt was kept.
    bool offer(DecodeAttempt attempt);
    /// Raises the stop flag without a read (a worker failed and the others need not go on).
    void stop() { stop_.store(true, std::memory_order_release); }
    /// Whether a worker read a number or the run was stopped.
    bool stopped() const { return stop_.load(std::memory_order_acquire); }
    /// The flag the workers' budgets watch.
    const std::atomic<bool>& stopFlag() const { return stop_; }
    /// The kept read, or an empty attempt; for after the workers have ended.
    DecodeAttempt take();

  private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    bool kept_ = false;
    DecodeAttempt read_;
};

/// Runs worker on `workers` threads sharing one FirstRead and waits until every one of them
/// has ended; returns the first read a worker offered, or an empty attempt (also for zero
/// workers). When a thread cannot be started, the calling thread runs worker itself in its
/// place once the threads that did start are running, so the work is done on fewer threads.
/// A worker's exception raises the stop flag and is thrown again here after every worker has
/// ended (the first worker's, when several failed).
DecodeAttempt runFirstRead(std::size_t workers, const std::function<void(FirstRead&)>& worker,
                           const ThreadStarter& start = startThread);

}  // namespace lumenfold
