/*
 * Measures how full a volume is, off the calling thread. A directory text is walked up to an
 * ancestor that exists, its space is queried and the used share becomes a whole percent. Each
 * probe step first collects a finished measurement and then may start the next, so a result
 * reaches the caller on a later step than the one that started it.
 */
#include "evidence/DiskUsage.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace lumenfold {

std::optional<DiskSpace> diskSpace(const std::filesystem::path& path) {
    // statvfs's blocks and free blocks on POSIX systems, GetDiskFreeSpaceExW on Windows.
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(path, error);
    if (error) {
        return std::nullopt;
    }
    return DiskSpace{static_cast<std::uint64_t>(space.capacity),
                     static_cast<std::uint64_t>(space.free)};
}

std::filesystem::path nearestExistingPath(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (;;) {
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(current, error);
        if (status.type() != std::filesystem::file_type::not_found) {
            return current;  // exists, or cannot be determined
        }
        std::filesystem::path parent = current.parent_path();
        // A root is its own parent, and a single relative name has an empty one; without this
        // check the loop would not end there.
        if (parent == current || parent.empty()) {
            return current;
        }
        current = std::move(parent);
    }
}

std::optional<int> diskUsedPercent(
    const std::string& directory,
    const std::function<std::optional<DiskSpace>(const std::filesystem::path&)>& space) {
    if (directory.empty()) {
        return std::nullopt;
    }
    const std::optional<DiskSpace> measured = space(nearestExistingPath(directory));
    if (!measured || measured->totalBytes == 0) {
        return std::nullopt;
    }
    const auto total = static_cast<double>(measured->totalBytes);
    const double used = total - static_cast<double>(measured->freeBytes);
    // Truncation makes 999 used bytes of 1000 show as 99.
    return static_cast<int>(used * 100.0 / total);
}

DiskUsageProbe::DiskUsageProbe(Measure measure, Clock clock)
    : measure_(std::move(measure)), clock_(std::move(clock)) {}

DiskUsageProbe::~DiskUsageProbe() {
    join();
}

std::optional<std::optional<int>> DiskUsageProbe::step(const std::string& directory) {
    if (worker_.running()) {
        return std::nullopt;
    }
    std::optional<std::optional<int>> shown;
    if (probing_) {
        // Joining comes first because the probe thread writes result_.
        join();
        shown = result_;
    }
    const std::int64_t now = clock_();
    // The same text is skipped at 4999 ms and probed at 5000; a changed text is probed at once.
    if (probedOnce_ && directory == lastDirectory_ && now - lastStart_ < kReprobeMilliseconds) {
        return shown;
    }
    probedOnce_ = true;
    lastDirectory_ = directory;
    lastStart_ = now;
    try {
        worker_.start([this, directory](const std::stop_token&) {
            try {
                result_ = measure_(directory);
            } catch (...) {
                result_.reset();  // shows "--", as any failed query does
            }
        });
        // Set only after a successful start, so a failed one cannot make the next step report the
        // old result again.
        probing_ = true;
    } catch (const std::system_error&) {
        // No thread: the next step tries again.
        probedOnce_ = false;
    }
    return shown;
}

// Clearing probing_ means a result joined outside step() is not reported later.
void DiskUsageProbe::join() {
    worker_.join();
    probing_ = false;
}

std::int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace lumenfold
