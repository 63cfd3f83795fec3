#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace lumenfold {

/// At most one job at a time on a thread of its own: the cleanup, the search and the disk probe.
/// A job gets a stop token; one that ignores it is never interrupted. Every call may come from
/// any thread; start(), replace(), stopAndJoin(), join() and the destructor are serialised and
/// block while the job they wait for runs. A job must not call back into its worker.
class SingleWorker {
  public:
    using Job = std::function<void(std::stop_token)>;

    SingleWorker() = default;
    /// Requests stop of the running job and waits for it.
    ~SingleWorker();
    SingleWorker(const SingleWorker&) = delete;
    SingleWorker& operator=(const SingleWorker&) = delete;

    /// Waits for the running job to end on its own, then starts job. Throws std::system_error
    /// when no thread can be made (the worker is then idle).
    void start(Job job);

    /// Requests stop of the running job, waits for it, then starts job; throws as start().
    void replace(Job job);

    /// Requests stop of the running job and waits for it.
    void stopAndJoin();

    /// Waits for the running job to end on its own.
    void join();

    /// True from a start until its job has returned. What the job wrote before returning is
    /// visible to a caller that saw false.
    bool running() const { return running_.load(std::memory_order_acquire); }

  private:
    void launch(Job job);

    std::mutex mutex_;  // serialises the calls that join; guards thread_
    std::jthread thread_;
    std::atomic<bool> running_{false};
};

}  // namespace lumenfold
