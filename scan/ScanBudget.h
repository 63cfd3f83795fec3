#pragma once

#include <atomic>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>

#include "base/Ticks.h"

namespace lumenfold {

/// How long a pass may go on: a clock, a deadline on that clock and up to two stop flags that
/// other threads may raise (a worker that read first, the engine when a newer frame read). Passes
/// read the time only through their budget, so a test that gives a pass a fake clock controls every
/// deadline in it. The clock may be called from worker threads at the same time.
class ScanBudget {
  public:
    /// A deadline that never comes: the budget ends only by its stop flag.
    static constexpr Ticks kNoDeadline = std::numeric_limits<Ticks>::max();

    explicit ScanBudget(TickClock clock = nowTicks, Ticks deadline = kNoDeadline,
                        const std::atomic<bool>* stop = nullptr)
        : clock_(std::move(clock)), deadline_(deadline), stop_(stop) {}

    /// The clock's time now.
    Ticks now() const { return clock_(); }
    /// No new step starts at or after it.
    Ticks deadline() const { return deadline_; }
    /// Whether a stop flag is raised (never without one).
    bool stopped() const { return raised(stop_) || raised(alsoStop_); }
    /// Whether a step may start: not stopped and the deadline not reached.
    bool allows() const { return !stopped() && now() < deadline_; }

    /// The same clock and stop flag, ending at the earlier of this deadline and now() + ticks.
    ScanBudget within(Ticks ticks) const {
        const Ticks start = now();
        // Compared as start > deadline - ticks, which cannot overflow for ticks >= 0.
        return derived(start > deadline_ - ticks ? deadline_ : start + ticks);
    }
    /// The same clock and stop flags, ending at deadline.
    ScanBudget until(Ticks deadline) const { return derived(deadline); }
    /// The same clock, deadline and stop flags, and stop as well. A budget watches at most two
    /// flags; a third throws std::logic_error.
    ScanBudget alsoStoppedBy(const std::atomic<bool>& stop) const {
        ScanBudget budget = *this;
        if (budget.stop_ == nullptr) {
            budget.stop_ = &stop;
        } else if (budget.alsoStop_ == nullptr) {
            budget.alsoStop_ = &stop;
        } else {
            throw std::logic_error("scan budget: more than two stop flags");
        }
        return budget;
    }
    const TickClock& clock() const { return clock_; }

  private:
    static bool raised(const std::atomic<bool>* flag) {
        return flag != nullptr && flag->load(std::memory_order_acquire);
    }
    ScanBudget derived(Ticks deadline) const {
        ScanBudget budget = *this;
        budget.deadline_ = deadline;
        return budget;
    }

    TickClock clock_;
    Ticks deadline_;
    const std::atomic<bool>* stop_;
    const std::atomic<bool>* alsoStop_ = nullptr;
};

}  // namespace lumenfold
