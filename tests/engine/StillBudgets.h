#pragma once

#include "base/Ticks.h"
#include "scan/ScanBudget.h"

namespace lumenfold {

// A clock that stands still (and is safe to call from the workers): a budget on it allows
// every step or none, however slow the machine.
inline Ticks stillClock() {
    return 0;
}
inline ScanBudget openBudget() {
    return ScanBudget(stillClock);
}
inline ScanBudget spentBudget() {
    return ScanBudget(stillClock, 0);
}

}  // namespace lumenfold
