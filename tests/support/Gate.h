#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lumenfold::test {

/// Lets a test hold another thread at a known point: the thread calls pass(), which counts
/// its arrival and waits while the gate is closed.
class Gate {
  public:
    /// Only a net: every wait of a test ends on an event long before.
    static constexpr std::chrono::seconds kSafetyTimeout{10};

    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            closed_ = false;
        }
        changed_.notify_all();
    }
    /// Called by the held thread: counts the arrival and waits while the gate is closed.
    void pass() {
        std::unique_lock lock(mutex_);
        ++arrivals_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !closed_; });
    }
    /// Waits until pass() was called `count` times in all; false after the safety time-out.
    bool waitForArrivals(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kSafetyTimeout, [&] { return arrivals_ >= count; });
    }
    int arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    int arrivals_ = 0;
};

}  // namespace lumenfold::test
