#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace lumenfold {

/// Newest-wins one-slot hand-off between threads: put replaces an item still waiting, take
/// returns the newest item or nothing. Used for every one-item slot (frames to the scan
/// engine, samples to the converter, frames to the recorder). All members are thread-safe.
template <typename T>
class Mailbox {
  public:
    /// Outcome of put.
    enum class PutResult {
        Stored,    ///< the slot was empty
        Replaced,  ///< an item nobody had taken yet was dropped for this one
        Closed,    ///< the mailbox is closed; the item was dropped
    };

    /// Stores value, replacing an item still waiting, and wakes one waiting taker.
    PutResult put(T value) {
        PutResult result = PutResult::Stored;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return PutResult::Closed;
            }
            if (item_) {
                result = PutResult::Replaced;
            }
            item_ = std::move(value);
        }
        wake_.notify_one();
        return result;
    }

    /// The waiting item, leaving the slot empty; nothing when the slot is empty.
    std::optional<T> take() {
        std::lock_guard lock(mutex_);
        return takeLocked();
    }

    /// Waits up to timeout for an item (or for close) and takes it.
    template <typename Rep, typename Period>
    std::optional<T> takeFor(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, timeout, [this] { return item_.has_value() || closed_; });
        return takeLocked();
    }

    /// Whether an item waits in the slot.
    bool hasItem() const {
        std::lock_guard lock(mutex_);
        return item_.has_value();
    }

    /// Drops a waiting item.
    void clear() {
        std::lock_guard lock(mutex_);
        item_.reset();
    }

    /// Drops a waiting item, refuses later puts and wakes every waiting taker.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            item_.reset();
        }
        wake_.notify_all();
    }

    /// Accepts puts again after close (for an object that is opened again).
    void reopen() {
        std::lock_guard lock(mutex_);
        closed_ = false;
    }

    /// Whether close was called and not undone by reopen.
    bool isClosed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

  private:
    std::optional<T> takeLocked() {
        std::optional<T> out = std::move(item_);
        item_.reset();
        return out;
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<T> item_;
    bool closed_ = false;
};

}  // namespace lumenfold
