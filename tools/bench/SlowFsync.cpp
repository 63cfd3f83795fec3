// libslowfsync.so: an LD_PRELOAD shim that stands in for a slow disk. Every fsync(2) and
// fdatasync(2) of the process first sleeps LUMENFOLD_SLOW_FSYNC_MS milliseconds (unset or 0:
// no delay), then does the real call. For example the whole station on a disk that takes half a
// second per flush:
//
//   export LUMENFOLD_SLOW_FSYNC_MS=500
//   LD_PRELOAD=build/release/tools/bench/libslowfsync.so lumenfold-replay --data DIR CLIP
//
// Only for measurements; nothing in the product loads it.

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

using SyncCall = int (*)(int);

long delayMilliseconds() {
    static const long delay = [] {
        const char* value = std::getenv("LUMENFOLD_SLOW_FSYNC_MS");
        return value ? std::strtol(value, nullptr, 10) : 0L;
    }();
    return delay;
}

int slowly(const char* name, int fd) {
    if (const long milliseconds = delayMilliseconds(); milliseconds > 0) {
        timespec left{milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    const auto real = reinterpret_cast<SyncCall>(::dlsym(RTLD_NEXT, name));
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd);
}

}  // namespace

extern "C" int fsync(int fd) {
    return slowly("fsync", fd);
}

extern "C" int fdatasync(int fd) {
    return slowly("fdatasync", fd);
}
