/*
 * Reads a leftover's identity, size and last write, keeps other writers out of it, and stamps the
 * recovered copy. Here the constructor's open already takes the hold; lock() only checks that it
 * succeeded and that the file is still there, then returns its facts. The recovery compares volume
 * serial and file index from before and after the hold, so a name reused in between is left alone.
 */
#include <windows.h>

#include "record/LeftoverFiles.h"

// The recovery's file steps with the Win32 calls. The lock is the share mode: the file is held
// for writing without sharing writes, so a second recovery cannot open it the same way, while
// reads (FFmpeg's salvage), the rename into unreadable/ and the removal still work.
namespace lumenfold::leftover_files {
namespace {

// FILETIME counts 100 ns ticks since 1601.
constexpr std::int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;

std::chrono::system_clock::time_point timeOf(const FILETIME& time) {
    const auto ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    // The epoch shift comes before the cast to the clock's own unit: 116,444,736,010,000,000 ticks
    // leave 10,000,000, which is one second after 1970.
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>(ticks -
                                                                           kTicksFrom1601To1970)));
}

FILETIME fileTimeOf(std::chrono::system_clock::time_point when) {
    const std::int64_t ticks =
        std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
            when.time_since_epoch())
            .count() +
        kTicksFrom1601To1970;
    FILETIME time{};
    // The low half keeps the bottom 32 bits, the high half the rest; timeOf() joins them the same
    // way.
    time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks));
    time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    return time;
}

std::optional<FileFacts> factsOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    // A directory or reparse point, such as a symbolic link, yields no facts, so the recovery
    // leaves it alone.
    if (!::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return std::nullopt;
    }
    FileFacts facts;
    facts.device = info.dwVolumeSerialNumber;
    facts.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    // The halves are widened before the shift, so sizes from 4 GiB up survive: high 1 and low 0
    // give 4,294,967,296 bytes.
    facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    facts.lastWrite = timeOf(info.ftLastWriteTime);
    return facts;
}

HANDLE handleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

std::optional<FileFacts> regularFileFacts(const std::filesystem::path& path) {
    // Asking for attributes only, with all sharing allowed, works even while a recorder has the
    // file open for writing. The reparse flag opens a link itself rather than its target, and
    // factsOf() then rejects it.
    const HANDLE file = ::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<FileFacts> facts = factsOf(file);
    ::CloseHandle(file);
    return facts;
}

// The open fails both when another handle already has write access and when an existing holder
// does not share writing.
LockedLeftover::LockedLeftover(const std::filesystem::path& path)
    : handle_(reinterpret_cast<std::intptr_t>(::CreateFileW(
          path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr))) {}

LockedLeftover::~LockedLeftover() {
    if (handleOf(handle_) != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handleOf(handle_));
    }
}

std::optional<FileFacts> LockedLeftover::lock() {
    const HANDLE file = handleOf(handle_);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;  // a writer or another recovery holds it
    }
    FILE_STANDARD_INFO standard{};
    // Since deletion is shared, another process can mark the file for removal while this handle is
    // open; such a file counts as gone.
    if (!::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
        standard.DeletePending) {
        return std::nullopt;
    }
    return factsOf(file);
}

void setLastWrite(const std::filesystem::path& path, std::chrono::system_clock::time_point when) {
    const HANDLE file = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The caller is not told of a failure; the file then keeps the time it has.
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    // The two null arguments of the call below leave the creation and access times unchanged.
    const FILETIME time = fileTimeOf(when);
    ::SetFileTime(file, nullptr, nullptr, &time);
    ::CloseHandle(file);
}

}  // namespace lumenfold::leftover_files
