#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/SingleWorker.h"
#include "evidence/LocalTime.h"

namespace lumenfold {

/// The low-space pass starts below this many available bytes...
inline constexpr std::uint64_t kLowSpaceStartBytes = 5ull * 1024 * 1024 * 1024;
/// ...and stops as soon as the running figure reaches this many.
inline constexpr std::uint64_t kLowSpaceGoalBytes = 10ull * 1024 * 1024 * 1024;

/// Bytes available to the user on the volume that holds path; nothing when the query fails.
using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

/// The real free-space query (statvfs: available blocks times fragment size).
std::optional<std::uint64_t> availableDiskBytes(const std::filesystem::path& path);

/// What the cleanup reads besides the evidence tree; tests replace the clock and the probe.
struct CleanupEnvironment {
    WallClock now = systemWallClock();
    FreeSpaceProbe availableBytes = availableDiskBytes;
    /// Test seam: runs once the tree has been listed, before anything is removed (so that a
    /// test can change the tree in between). Empty in the application.
    std::function<void()> afterListing;
};

/// Deletes the .mp4 files under videos/ last written more than retentionDays days ago (the
/// days must be 1..90, else nothing happens), then, when deleteOldWhenLowSpace is set and the
/// data directory's volume has less than 5 GiB available, further videos from the oldest on
/// until 10 GiB would be available. Photos and everything outside videos/ are left alone. The
/// data directory must be absolute (an empty or relative one means nothing to clean); below it
/// links are neither followed nor removed, and files are removed through folder handles opened
/// from videos/ down without following links, so a folder swapped for a link after the
/// listing cannot lead a removal out of the data directory. Silent: failures only leave files
/// for the next run.
void cleanupVideos(const std::filesystem::path& dataDirectory, std::uint32_t retentionDays,
                   bool deleteOldWhenLowSpace, const CleanupEnvironment& environment = {});

/// The inputs of one cleanup run, copied when it starts.
struct CleanupRequest {
    std::string dataDirectory;
    std::uint32_t videoRetentionDays = 0;
    bool deleteOldWhenLowSpace = false;
};

/// Owns the main window's cleanup thread: at most one run at a time, never interrupted.
/// start() and the destructor may be called from any thread; they block while a previous run
/// finishes.
class VideoCleanupThread {
  public:
    using Job = std::function<void(const CleanupRequest&)>;

    /// The default job is cleanupVideos with the real clock and free-space query.
    explicit VideoCleanupThread(Job job = {});
    ~VideoCleanupThread();

    VideoCleanupThread(const VideoCleanupThread&) = delete;
    VideoCleanupThread& operator=(const VideoCleanupThread&) = delete;

    /// Waits for the previous run to finish, then starts a new one with a copy of request.
    void start(CleanupRequest request);

    /// Waits for the current run, if any, to finish.
    void wait();

    /// Whether a run is in progress (start() would wait for it).
    bool running() const { return worker_.running(); }

  private:
    Job job_;
    SingleWorker worker_;
};

}  // namespace lumenfold
