#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "evidence/LocalTime.h"

// The evidence tree under the data directory:
//   videos/DATE/TRACKING/STAMP_TRACKING.mp4 (or STAMP_TRACKING-N.mp4, N = 2, 3, ...)
//   photos/DATE/TRACKING/STAMP_TRACKING.png
//   tmp/recording-STAMP-PID-GEN.part.mp4
// Retention and search read the same tree, so these names are frozen.
namespace lumenfold {

/// Highest collision counter finalVideoPath tries (STAMP_TRACKING-N.mp4) before it gives up.
inline constexpr std::uint64_t kMaxVideoNameCounter = 1000;

/// The data directory as every store operation uses it: its lexical normal form ("." and ".."
/// resolved by name, no trailing separator), so that "/x/a/../b" is /x/b and nothing ever makes
/// /x/a. Nothing when it is not absolute: an empty or relative data directory would name a
/// folder below whatever the process's current folder is, so it is never walked or written.
std::optional<std::filesystem::path> normalDataDirectory(
    const std::filesystem::path& dataDirectory);

/// Whether a tracking number may become a directory and file name: 1 to 128 UTF-16 code
/// units, not "." or "..", none of / \ : * ? " < > | and no NUL (a file name would end there).
/// Invalid UTF-8 never passes.
bool isPathSafeTrackingNumber(std::string_view trackingNumber);

/// Local date of `when` as "YYYY-MM-DD" (the DATE folder).
std::string dateFolderName(std::chrono::system_clock::time_point when);

/// Local time of `when` as "YYYYMMDD-hhmmss-mmm" (the STAMP of file names).
std::string timeStampName(std::chrono::system_clock::time_point when);

/// The check made before a recording starts: the tracking number must be path-safe and the
/// data directory absolute and a directory after creating it with its parents. False with
/// the error text otherwise.
bool prepareRecordingDataDirectory(const std::filesystem::path& dataDirectory,
                                   std::string_view trackingNumber, std::string& errorText);

/// Creates tmp/ under the data directory and returns the path of the file a recording is
/// written to while it runs (stamp read now). Empty path and the error text on failure, a data
/// directory that is not absolute included.
std::filesystem::path tempRecordingPath(const std::filesystem::path& dataDirectory,
                                        std::uint64_t generation, std::string& errorText,
                                        const WallClock& clock = systemWallClock());

/// Creates videos/DATE/TRACKING and returns a free name for the finished video; the date and
/// the stamp are two separate clock readings. Empty path when the folder cannot be created,
/// the data directory is not absolute, the tracking number is not path-safe, or every
/// collision counter up to kMaxVideoNameCounter is taken.
std::filesystem::path finalVideoPath(const std::filesystem::path& dataDirectory,
                                     std::string_view trackingNumber,
                                     const WallClock& clock = systemWallClock());

/// Path of a photo taken now (one clock reading); creates nothing. Empty path for a tracking
/// number that is not path-safe or a data directory that is not absolute (creating its folder
/// then fails).
std::filesystem::path photoPath(const std::filesystem::path& dataDirectory,
                                std::string_view trackingNumber,
                                const WallClock& clock = systemWallClock());

}  // namespace lumenfold
