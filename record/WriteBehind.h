#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/Status.h"

namespace lumenfold {

/// File writes done behind the producer's back: the producer (an encoder) posts each write
/// with its size in bytes and goes on at once; a thread of its own runs the writes in the
/// order they came. A disk that stalls holds only that thread. Nothing is ever dropped to
/// make room: the producer watches queuedBytes() and decides itself what is too much. The
/// first write that fails ends the queue; later writes are dropped and the producer learns
/// of the failure at its next post or drain.
///
/// Threads: every member may be called from any thread; drain, waitUntilAtMost and the
/// destructor not from a write itself. The writes run on the write thread, in the order they
/// were posted. Everything shared is guarded by mutex_.
class WriteBehind {
  public:
    /// One write; its status ends the queue when it is a failure.
    using Write = std::function<StatusCode()>;

    /// Starts the write thread under the given name (at most 15 characters). Throws
    /// std::system_error when the thread cannot be started.
    explicit WriteBehind(std::string threadName);
    /// Runs what is still queued (unless a write failed) and ends the thread.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    /// Queues a write of `bytes` bytes. The first failure of an earlier write when there was
    /// one (this write is then dropped), else kStatusOk.
    StatusCode post(std::size_t bytes, Write write);

    /// Waits until every posted write has run; the first failure, else kStatusOk.
    StatusCode drain();

    /// Waits until at most `bytes` bytes of writes are queued (the one running included): the
    /// producer's way to stay no more than that far ahead. The first failure, else kStatusOk.
    StatusCode waitUntilAtMost(std::size_t bytes);

    /// Bytes of the writes posted and not yet done (the one running included).
    std::size_t queuedBytes() const;

    /// Writes posted and not yet done (the one running included); a write that asks learns
    /// whether others wait behind it.
    std::size_t queuedWrites() const;

  private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable work_;  // the write thread waits on it
    std::condition_variable done_;  // drain waits on it
    std::deque<std::pair<std::size_t, Write>> queue_;
    std::size_t queuedBytes_ = 0;
    bool running_ = false;  // a write taken from the queue is running
    bool exit_ = false;
    StatusCode failure_ = kStatusOk;
    std::string threadName_;
    std::thread thread_;
};

}  // namespace lumenfold
