#pragma once

#include <atomic>
#include <cerrno>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/WorkerPool.h"

namespace lumenfold {

/// A thread starter whose n-th start (1-based) fails as the system does when it is out of
/// threads; the others start real threads. Counts the starts tried.
class FailingStarter {
  public:
    explicit FailingStarter(int failingStart) : failingStart_(failingStart) {}

    ThreadStarter starter() {
        return [this](std::function<void()> body) {
            if (++attempts_ == failingStart_) {
                throw std::system_error(EAGAIN, std::generic_category(), "thread start");
            }
            return std::jthread(std::move(body));
        };
    }
    int attempts() const { return attempts_.load(); }

  private:
    int failingStart_;
    std::atomic<int> attempts_{0};
};

}  // namespace lumenfold
