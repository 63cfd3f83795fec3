#include "base/ThreadPriority.h"

#include <algorithm>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace lumenfold {

#if defined(__linux__)

namespace {

// On Linux the nice value belongs to each thread (a task with its own id), not the process.
id_t currentThreadId() {
    return static_cast<id_t>(::syscall(SYS_gettid));
}

}  // namespace

int currentThreadNice() {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, currentThreadId());
    return errno == 0 ? nice : 0;
}

bool lowerCurrentThreadForScanning() {
    const int target = std::min(19, currentThreadNice() + kScanNiceSteps);
    return ::setpriority(PRIO_PROCESS, currentThreadId(), target) == 0;
}

#else

int currentThreadNice() {
    return 0;
}

bool lowerCurrentThreadForScanning() {
    return false;
}

#endif

}  // namespace lumenfold
