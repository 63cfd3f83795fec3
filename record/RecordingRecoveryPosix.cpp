/*
 * Reads a leftover's identity, size and last write, holds it under an advisory lock, and stamps
 * the recovered copy. The recovery takes the facts by path first and again from the locked
 * descriptor, going on only when device and inode agree, so a name reused in between is left
 * alone. Closing the descriptor in the destructor drops the lock.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "record/LeftoverFiles.h"

// The recovery's file steps with the POSIX calls: flock for the lock, utimensat for the time.
namespace lumenfold::leftover_files {
namespace {

FileFacts factsOf(const struct stat& info) {
    FileFacts facts;
    facts.device = static_cast<std::uint64_t>(info.st_dev);
    facts.inode = static_cast<std::uint64_t>(info.st_ino);
    facts.size = static_cast<std::uint64_t>(info.st_size);
    facts.lastWrite = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) +
            std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    return facts;
}

}  // namespace

std::optional<FileFacts> regularFileFacts(const std::filesystem::path& path) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return factsOf(info);
}

// A failed open, including one on a symbolic link, leaves a negative handle, which lock() reports
// as nullopt.
LockedLeftover::LockedLeftover(const std::filesystem::path& path)
    : handle_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)) {}

LockedLeftover::~LockedLeftover() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

std::optional<FileFacts> LockedLeftover::lock() {
    const int fd = static_cast<int>(handle_);
    struct stat info{};
    // A lock held elsewhere fails at once instead of waiting. Link count 0 means the file was
    // removed after it was opened.
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &info) != 0 ||
        !S_ISREG(info.st_mode) || info.st_nlink == 0) {
        return std::nullopt;
    }
    return factsOf(info);
}

void setLastWrite(const std::filesystem::path& path, std::chrono::system_clock::time_point when) {
    // Rounding down keeps the nanoseconds non-negative before 1970: -0.25 s becomes -1 s plus
    // 750,000,000 ns.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
    const timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(seconds.time_since_epoch().count()),
         static_cast<long>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(when - seconds).count())}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace lumenfold::leftover_files
