#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

// The retention cleanup's file-system steps, one source per system (VideoCleanupPosix.cpp,
// VideoCleanupWin32.cpp): listing the videos below videos/ and removing one of them without
// following a link put in place of a folder since the listing.
namespace lumenfold::video_files {

// File times count 100 ns ticks since 1601-01-01 UTC.
inline constexpr std::int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;
inline constexpr std::int64_t kTicksPerHour = 36'000'000'000;

/// Ticks of a time given as seconds and nanoseconds since 1970. Saturates instead of
/// wrapping: a file time beyond what 64-bit ticks hold (after the year 30828 or long before
/// 1601) still sorts and compares on the side where it belongs.
std::int64_t fileTimeTicks(std::int64_t seconds, std::int64_t nanoseconds);

/// One candidate; a size of 0 marks an entry as already removed.
struct VideoFileEntry {
    std::filesystem::path relative;  // below videos/
    std::int64_t lastWriteTime = 0;
    std::uint64_t size = 0;
    // The file the listing saw: whatever takes its name later is not removed in its place.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

/// The videos/ folder of a data directory, held open for one run.
class VideoFolder {
  public:
    virtual ~VideoFolder() = default;
    /// The .mp4 files below it, depth first. Links are neither followed nor collected;
    /// extensions compare by byte (".MP4" is not a candidate); a file whose attributes cannot
    /// be read is left out; a listing error ends the walk with what was collected until then.
    virtual std::vector<VideoFileEntry> list() = 0;
    /// Removes the file the listing saw, if it is still the one under its name.
    virtual bool remove(const VideoFileEntry& entry) = 0;
};

/// videos/ inside data (the data directory itself may be a link the user chose); nullptr when
/// either cannot be opened.
std::unique_ptr<VideoFolder> openVideoFolder(const std::filesystem::path& data);

}  // namespace lumenfold::video_files
