#include "base/Ticks.h"

#include <chrono>
#include <ratio>

namespace lumenfold {

Ticks nowTicks() {
    using TickDuration = std::chrono::duration<Ticks, std::ratio<1, kTicksPerSecond>>;
    // Integer conversion: exact at any uptime, unlike a double product.
    return std::chrono::duration_cast<TickDuration>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace lumenfold
