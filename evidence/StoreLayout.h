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
//   videos/DATE/TRACKING/STAMP_TRACKING-中断.mp4 (or -中断-N.mp4): finished at a later start
//     from the temporary file of a recording that was cut off (process killed, power lost)
//   photos/DATE/TRACKING/STAMP_TRACKING.png
//   tmp/recording-STAMP-PID-GEN.part.mp4
//   tmp/unreadable/: temporary files the recovery could not read, kept for a person to look at
// Retention and search read the same tree, so these names are frozen. Names starting with "."
// are files still being written beside their final name, never evidence.
namespace lumenfold {

/// Highest collision counter finalVideoPath tries (STAMP_TRACKING-N.mp4) before it gives up.
inline constexpr std::uint64_t kMaxVideoNameCounter = 1000;

/// The mark a recovered video carries after its number ("中断", interrupted). Persisted in
/// file names: never change.
inline constexpr std::string_view kInterruptedVideoMark = "中断";

/// Folder under tmp/ that takes the temporary files the recovery could not read. Persisted:
/// never change.
inline constexpr std::string_view kUnreadableFolder = "unreadable";

/// The parts of a temporary recording's name (tmp/recording-STAMP-PID-GEN.part.mp4).
struct TemporaryRecordingName {
    std::string stamp;  ///< "YYYYMMDD-hhmmss-mmm", local time when the file was opened
    long long pid = 0;  ///< the process that wrote it
    std::uint64_t generation = 0;
};

/// The parts of a file name made by tempRecordingPath; nothing for any other name.
std::optional<TemporaryRecordingName> parseTemporaryRecordingName(std::string_view fileName);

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

/// Whether text has the form of a STAMP, "YYYYMMDD-hhmmss-mmm" (digits and the two dashes).
bool isTimeStampName(std::string_view text);

/// Creates videos/DATE/TRACKING and returns a free name for the video recovered from a
/// recording that started at startStamp (a timeStampName; DATE is its first eight digits):
/// STAMP_TRACKING-中断.mp4, else STAMP_TRACKING-中断-N.mp4 (N = 2 ... kMaxVideoNameCounter).
/// Empty path as for finalVideoPath, and for a stamp of another form.
std::filesystem::path recoveredVideoPath(const std::filesystem::path& dataDirectory,
                                         std::string_view trackingNumber,
                                         std::string_view startStamp);

/// Path of a photo taken now (one clock reading); creates nothing. Empty path for a tracking
/// number that is not path-safe or a data directory that is not absolute (creating its folder
/// then fails).
std::filesystem::path photoPath(const std::filesystem::path& dataDirectory,
                                std::string_view trackingNumber,
                                const WallClock& clock = systemWallClock());

}  // namespace lumenfold
