#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "base/Ticks.h"
#include "platform/ffmpeg/FileCamera.h"

namespace lumenfold::replay {

/// Pacing of the fast replay: the file camera's next frame is released only when the replay
/// says the station has taken the previous one, and time is the due time of the newest
/// released frame. So every frame still crosses one poll tick, and the station's clock (vote
/// window, duplicate interval, photo delay, length limit) runs on the clip's own time.
class HandOverClock final : public PacingClock {
  public:
    /// start: the time of the first frame; above 0 so that no state reads as "never".
    explicit HandOverClock(Ticks start = kTicksPerSecond) : now_(start) {}

    Ticks now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    bool waitUntil(Ticks deadline, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        if (!wake_.wait(lock, stop, [this] { return released_ > 0; })) {
            return false;
        }
        --released_;
        if (deadline > now_) {
            now_ = deadline;
        }
        return true;
    }

    /// Lets the file camera deliver one more frame.
    void release() {
        {
            std::lock_guard lock(mutex_);
            ++released_;
        }
        wake_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
    Ticks now_;
    std::uint32_t released_ = 0;
};

}  // namespace lumenfold::replay
