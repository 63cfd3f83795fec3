#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace lumenfold {

/// Wall-clock reading; evidence names, retention and file times use it, tests replace it.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

/// The real wall clock.
WallClock systemWallClock();

/// A wall-clock time broken down in the local time zone.
struct LocalTime {
    int year = 0;
    int month = 0;        ///< 1..12
    int day = 0;          ///< 1..31
    int hour = 0;         ///< 0..23
    int minute = 0;       ///< 0..59
    int second = 0;       ///< 0..60
    int millisecond = 0;  ///< 0..999
};

/// Converts a wall-clock time to local time; all zero when the platform cannot convert it.
LocalTime toLocalTime(std::chrono::system_clock::time_point when);

/// Local date and time to the second, "YYYY-MM-DD hh:mm:ss", as the query list shows it. Takes
/// whole seconds, so that any file time (far past, far future) is read without overflow. Empty
/// when the platform cannot convert it or its year does not fit four digits (the fixed width
/// keeps the texts sortable).
std::string localDateTimeText(std::chrono::sys_seconds when);

/// The same for a wall-clock reading.
std::string localDateTimeText(std::chrono::system_clock::time_point when);

}  // namespace lumenfold
