#pragma once

#include <atomic>
#include <functional>
#include <limits>
#include <utility>

#include "base/Ticks.h"

namespace lumenfold {

/// A source of ticks: nowTicks in the product, a fake clock in tests.
using TickClock = std::function<Ticks()>;

/// How long a pass may go on: a clock, a deadline on that clock and a stop flag that another
/// worker may raise. Passes read the time only through their budget, so a test that gives a
/// pass a fake clock controls every deadline in it. The clock may be called from worker
/// threads at the same time.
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
    /// Whether the stop flag is raised (never without one).
    bool stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_acquire); }
    /// Whether a step may start: not stopped and the deadline not reached.
    bool allows() const { return !stopped() && now() < deadline_; }

    /// The same clock and stop flag, ending at the earlier of this deadline and now() + ticks.
    ScanBudget within(Ticks ticks) const {
        const Ticks start = now();
        // Compared as start > deadline - ticks, which cannot overflow for ticks >= 0.
        return ScanBudget(clock_, start > deadline_ - ticks ? deadline_ : start + ticks, stop_);
    }
    /// The same clock and stop flag, ending at deadline.
    ScanBudget until(Ticks deadline) const { return ScanBudget(clock_, deadline, stop_); }
    /// The same clock and deadline with stop as the stop flag (in place of any other).
    ScanBudget stoppedBy(const std::atomic<bool>& stop) const {
        return ScanBudget(clock_, deadline_, &stop);
    }
    const TickClock& clock() const { return clock_; }

  private:
    TickClock clock_;
    Ticks deadline_;
    const std::atomic<bool>* stop_;
};

}  // namespace lumenfold
