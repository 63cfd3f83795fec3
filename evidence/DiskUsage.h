#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/SingleWorker.h"

// How full the data directory's disk is, for the settings window's indicator.
namespace lumenfold {

/// Total and free bytes of a volume.
struct DiskSpace {
    std::uint64_t totalBytes = 0;
    /// Everything not in use, the blocks kept for the super-user included.
    std::uint64_t freeBytes = 0;
};

/// The real query (statvfs); nothing when it fails.
std::optional<DiskSpace> diskSpace(const std::filesystem::path& path);

/// The path itself when it exists, else the nearest ancestor that does. Stops at a root, and
/// at a path whose existence cannot be determined (a refused lookup) to ask about that one.
std::filesystem::path nearestExistingPath(const std::filesystem::path& path);

/// Used share of the volume holding directory (or its nearest existing ancestor) in whole
/// percent, truncated; nothing for an empty text, a failed query or a volume of size 0.
std::optional<int> diskUsedPercent(
    const std::string& directory,
    const std::function<std::optional<DiskSpace>(const std::filesystem::path&)>& space = diskSpace);

/// The indicator's background measurement: at most one probe thread, started by step() on the
/// UI thread and joined there. The probe thread writes only the result; the UI thread reads it
/// after seeing the worker idle and joining it.
class DiskUsageProbe {
  public:
    /// Used percentage of a directory text; runs on the probe thread.
    using Measure = std::function<std::optional<int>(const std::string& directory)>;
    /// Milliseconds of a monotonic clock.
    using Clock = std::function<std::int64_t()>;

    /// A text probed again unchanged waits this long after its last probe started.
    static constexpr std::int64_t kReprobeMilliseconds = 5000;

    DiskUsageProbe(Measure measure, Clock clock);
    /// Joins a running probe.
    ~DiskUsageProbe();
    DiskUsageProbe(const DiskUsageProbe&) = delete;
    DiskUsageProbe& operator=(const DiskUsageProbe&) = delete;

    /// One step of the indicator (at once and every second) with the trimmed directory text:
    /// does nothing while a probe runs; otherwise joins a finished probe and returns its
    /// result (nothing inside = invalid), then starts a new probe unless the text is the last
    /// probe's and kReprobeMilliseconds have not passed since that one started.
    std::optional<std::optional<int>> step(const std::string& directory);

    /// True when no probe thread is running.
    bool idle() const { return !worker_.running(); }

    /// Waits for a running probe (the window closing).
    void join();

  private:
    Measure measure_;
    Clock clock_;
    // Written by the probe thread; read on the UI thread after joining it.
    std::optional<int> result_;
    // UI thread only.
    bool probing_ = false;  // a probe was started and not yet joined
    bool probedOnce_ = false;
    std::string lastDirectory_;
    std::int64_t lastStart_ = 0;
    SingleWorker worker_;  // last member: joined before the fields its probe uses go
};

/// Milliseconds of the steady clock.
std::int64_t steadyMilliseconds();

}  // namespace lumenfold
