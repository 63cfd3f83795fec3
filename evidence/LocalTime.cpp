/*
 * Turns clock readings and file times into local calendar fields and fixed-width text. Both
 * conversions go through one helper around the platform's C call; when that refuses a time, the
 * caller gets an all-zero struct or an empty string, not an exception.
 */
#include "evidence/LocalTime.h"

#include <ctime>
#include <format>

namespace lumenfold {
namespace {

bool localTime(std::time_t t, std::tm& tm) {
#if defined(_WIN32)
    return localtime_s(&tm, &t) == 0;
#else
    return localtime_r(&t, &tm) != nullptr;
#endif
}

}  // namespace

WallClock systemWallClock() {
    return [] { return std::chrono::system_clock::now(); };
}

LocalTime toLocalTime(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // floor, not a cast: times before 1970 must still give 0..999 milliseconds.
    const auto wholeSeconds = floor<seconds>(when);
    // One millisecond before 1970 floors to second -1, which leaves 999 here; a cast would give
    // second 0 and -1.
    const auto millis = duration_cast<milliseconds>(when - wholeSeconds).count();
    const std::time_t t = system_clock::to_time_t(wholeSeconds);
    std::tm tm{};
    if (!localTime(t, tm)) {
        return {};
    }
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1,           tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec,         static_cast<int>(millis)};
}

std::string localDateTimeText(std::chrono::sys_seconds when) {
    const std::time_t t = when.time_since_epoch().count();
    std::tm tm{};
    if (!localTime(t, tm)) {
        return {};
    }
    // Widened before adding, because tm_year is an int and a far-future file time can bring it
    // close to its maximum.
    const long long year = tm.tm_year + 1900LL;
    if (year < 0 || year > 9999) {
        return {};
    }
    return std::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", year, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string localDateTimeText(std::chrono::system_clock::time_point when) {
    return localDateTimeText(std::chrono::floor<std::chrono::seconds>(when));
}

}  // namespace lumenfold
