#include "platform/windows/WindowsProcessProbe.h"

#include <windows.h>

#include <cstdint>

namespace lumenfold {
namespace {

// Slack for the resolution of the start time and of the file's write time.
constexpr auto kClockSlack = std::chrono::seconds(2);
// FILETIME counts 100 ns from 1601-01-01; the Unix epoch is this many of them later.
constexpr std::int64_t kUnixEpochInFileTime = 116'444'736'000'000'000LL;

std::chrono::system_clock::time_point fromFileTime(const FILETIME& time) {
    const std::int64_t ticks =
        static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
    const auto sinceEpoch = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>(
        ticks - kUnixEpochInFileTime);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch));
}

}  // namespace

bool processMayHaveWritten(long long pid, std::chrono::system_clock::time_point lastWrite) {
    if (pid <= 0 || pid > 0xFFFFFFFFLL) {
        return false;  // no process can have such an id
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        // No such process gives an invalid parameter; anything else (no rights) may be alive.
        return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    bool mayHave = true;
    DWORD exitCode = 0;
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (GetExitCodeProcess(process, &exitCode) && exitCode != STILL_ACTIVE) {
        mayHave = false;  // ended, only its handle lives on
    } else if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        mayHave = fromFileTime(created) <= lastWrite + kClockSlack;
    }
    CloseHandle(process);
    return mayHave;
}

}  // namespace lumenfold
