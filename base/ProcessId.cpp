/*
 * Gets the process id from the system and widens it to one type for both platforms.
 */
#include "base/ProcessId.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace lumenfold {

long long currentProcessId() {
#if defined(_WIN32)
    return static_cast<long long>(::GetCurrentProcessId());
#else
    return static_cast<long long>(::getpid());
#endif
}

}  // namespace lumenfold
