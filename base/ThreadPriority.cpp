#include "base/ThreadPriority.h"

#include <algorithm>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#elif defined(_WIN32)
#include <windows.h>
#endif

#include <utility>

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

std::function<void()> withCallersPriority(std::function<void()> body) {
    return body;
}

#elif defined(_WIN32)

// Windows schedules by strict priority levels; one level below normal lets capture and
// recording always run first without starving the scan on a busy machine.
int currentThreadNice() {
    return 0;
}

bool lowerCurrentThreadForScanning() {
    return ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL) != 0;
}

std::function<void()> withCallersPriority(std::function<void()> body) {
    const int priority = ::GetThreadPriority(::GetCurrentThread());
    if (priority == THREAD_PRIORITY_ERROR_RETURN || priority == THREAD_PRIORITY_NORMAL) {
        return body;
    }
    return [priority, body = std::move(body)] {
        ::SetThreadPriority(::GetCurrentThread(), priority);
        body();
    };
}

#else

int currentThreadNice() {
    return 0;
}

bool lowerCurrentThreadForScanning() {
    return false;
}

std::function<void()> withCallersPriority(std::function<void()> body) {
    return body;
}

#endif

}  // namespace lumenfold
