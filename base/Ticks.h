#pragma once

#include <cstdint>
#include <functional>

namespace lumenfold {

/// Signed count of 100 ns ticks of the monotonic clock.
using Ticks = std::int64_t;

inline constexpr Ticks kTicksPerSecond = 10'000'000;
inline constexpr Ticks kTicksPerMillisecond = 10'000;

/// Monotonic time of the scan, capture and recording paths, in 100 ns ticks.
Ticks nowTicks();

/// A source of ticks: nowTicks in the product, a fake clock in tests. The station hands one
/// clock to capture, scan and recording, so that their times and timers agree.
using TickClock = std::function<Ticks()>;

/// Converts milliseconds to ticks.
constexpr Ticks millisecondsToTicks(std::int64_t ms) {
    return ms * kTicksPerMillisecond;
}

/// Whole milliseconds of a tick difference (truncated toward zero).
constexpr std::int64_t ticksToMilliseconds(Ticks ticks) {
    return ticks / kTicksPerMillisecond;
}

}  // namespace lumenfold
