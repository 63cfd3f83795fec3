#include "platform/linux/ProcessProbe.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>

namespace lumenfold {
namespace {

// Slack for the tick resolution of the start time and the clocks read one after the other.
constexpr auto kClockSlack = std::chrono::seconds(2);
// starttime is field 22 of /proc/PID/stat; counting from the state (field 3), the 20th.
constexpr int kStartTimeAfterState = 19;

struct ProcessStat {
    char state = '?';
    unsigned long long startTicks = 0;  ///< since boot, in clock ticks
};

bool readProcessStat(long long pid, ProcessStat& stat) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!in || !std::getline(in, text)) {
        return false;
    }
    // The command name in parentheses may hold spaces and parentheses itself.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream fields(text.substr(close + 1));
    fields >> stat.state;
    std::string skipped;
    for (int i = 0; i < kStartTimeAfterState - 1 && fields; ++i) {
        fields >> skipped;
    }
    fields >> stat.startTicks;
    return static_cast<bool>(fields);
}

std::chrono::nanoseconds clockReading(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

bool processMayHaveWritten(long long pid, std::chrono::system_clock::time_point lastWrite) {
    if (pid <= 0 || pid > INT_MAX) {
        return false;  // no process can have such an id
    }
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        return false;
    }
    ProcessStat stat;
    if (!readProcessStat(pid, stat)) {
        // Gone since the signal check, or its details are hidden from us.
        return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
    }
    if (stat.state == 'Z' || stat.state == 'X') {
        return false;  // dead, not yet reaped: it writes nothing any more
    }
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0) {
        return true;
    }
    // The boot clock counts the time since boot including suspend, as the start time does.
    const auto bootedAt = clockReading(CLOCK_REALTIME) - clockReading(CLOCK_BOOTTIME);
    const auto startedAt =
        bootedAt + std::chrono::nanoseconds(static_cast<long long>(stat.startTicks) *
                                            (1'000'000'000LL / ticksPerSecond));
    const auto written =
        std::chrono::duration_cast<std::chrono::nanoseconds>(lastWrite.time_since_epoch());
    return startedAt <= written + kClockSlack;
}

}  // namespace lumenfold
