#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace lumenfold {

/// The one outstanding sample request of a reader, shared between the reader's callers
/// (readSample, flush, destruction) and the reader's own thread.
class RequestSlot {
  public:
    /// Marks a request outstanding; false when one already is, or when the reader stops.
    bool request() {
        {
            std::lock_guard lock(mutex_);
            if (outstanding_ || stopping_) {
                return false;
            }
            outstanding_ = true;
        }
        wake_.notify_all();
        return true;
    }

    /// Drops an outstanding request.
    void flush() {
        std::lock_guard lock(mutex_);
        outstanding_ = false;
    }

    /// Ends every wait of the reader's thread for good.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            outstanding_ = false;
        }
        stopSource_.request_stop();
        wake_.notify_all();
    }

    /// Blocks until a request is outstanding (true) or the reader stops (false).
    bool waitForRequest() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return outstanding_ || stopping_; });
        return !stopping_;
    }

    /// Takes the outstanding request for one delivery; false when it was flushed meanwhile
    /// or the reader stops.
    bool claim() {
        std::lock_guard lock(mutex_);
        if (!outstanding_ || stopping_) {
            return false;
        }
        outstanding_ = false;
        return true;
    }

    bool stopping() const {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    /// Signalled by stop, for waits that are not on this slot (pacing).
    std::stop_token stopToken() const { return stopSource_.get_token(); }

  private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool outstanding_ = false;
    bool stopping_ = false;
    std::stop_source stopSource_;
};

}  // namespace lumenfold
