#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Status.h"
#include "record/Mp4Sink.h"

// Finishing the recordings that an earlier run left in tmp/: a process killed or a machine
// switched off in the middle of a recording leaves its fragmented temporary file there,
// playable up to its last fragment. At start-up each one becomes evidence under its number
// (STAMP_TRACKING-中断.mp4, see StoreLayout.h) so that no parcel is left without its video.
namespace lumenfold {

/// The tags a temporary recording carries in its header.
struct LeftoverTags {
    std::string title;  ///< the tracking number at the start of the recording
    /// When the recording started; nothing when the file does not say.
    std::optional<std::chrono::system_clock::time_point> creationTime;
};

/// The media library's part of the recovery; platform/linux implements it with FFmpeg, tests
/// replace it.
class LeftoverMedia {
  public:
    virtual ~LeftoverMedia() = default;

    /// The tags of a temporary recording; nothing when its header cannot be read.
    virtual std::optional<LeftoverTags> readTags(const std::filesystem::path& file) = 0;

    /// Copies the samples of a temporary recording without re-encoding into a new regular MP4
    /// at `to` (which must not exist) with its index in front and the given tags: from the
    /// first sample up to the end of the file or to the first sample that is cut off or
    /// damaged, whichever comes first. videoFrames is set to the video samples copied. A read
    /// error of the disk or a failed write is a failure; a file left at `to` after a failure
    /// is the caller's to remove.
    virtual StatusCode salvageToFastStart(const std::filesystem::path& from,
                                          const std::filesystem::path& to, const Mp4Tags& tags,
                                          std::uint64_t& videoFrames) = 0;
};

/// Whether the process pid may still be writing a temporary file that was last written at
/// lastWrite. platform/linux answers from the process table.
using WriterProbe =
    std::function<bool(long long pid, std::chrono::system_clock::time_point lastWrite)>;

/// What the recovery reaches outside the file system.
struct RecoveryServices {
    std::shared_ptr<LeftoverMedia> media;
    WriterProbe writerMayBeRunning;
};

/// What became of one temporary file.
enum class RecoveryAction {
    Recovered,     ///< finished into the evidence tree at `result`
    RemovedEmpty,  ///< held no complete frame: removed
    SetAside,      ///< could not be read: moved to `result` under tmp/unreadable/
    InUse,         ///< its recording may still be running: left alone
    Failed,        ///< could not be finished now (full disk, read error): left for the next start
};

/// One temporary file the recovery looked at.
struct RecoveryResult {
    std::filesystem::path leftover;  ///< the temporary file
    RecoveryAction action = RecoveryAction::InUse;
    std::filesystem::path result;   ///< the recovered video or the set-aside file; else empty
    std::uint64_t videoFrames = 0;  ///< frames in the recovered video
    std::string detail;             ///< why it was set aside or failed
};

/// Finishes every tmp/recording-STAMP-PID-GEN.part.mp4 under the data directory whose writer
/// no longer runs (services.writerMayBeRunning; a file another recovery holds is skipped too):
/// its complete frames are copied into videos/DATE/TRACKING/STAMP_TRACKING-中断.mp4 (number
/// from the title tag, date and stamp from the creation-time tag, else from the temporary
/// name), flushed, given the temporary file's last-write time (when the recording was cut
/// off, which retention and the query go by) and published without replacing anything; then
/// the temporary file is removed. A file without a complete frame is removed; one whose header
/// or title cannot be read is moved to tmp/unreadable/, never deleted. Each outcome but
/// InUse is one line on standard error. Nothing happens for a data directory that is not
/// absolute. Runs off the UI thread (it copies whole videos).
std::vector<RecoveryResult> recoverInterruptedRecordings(const std::filesystem::path& dataDirectory,
                                                         const RecoveryServices& services);

/// The recovery as the station runs it at start: the data directory in, the outcomes out.
using RecordingRecovery =
    std::function<std::vector<RecoveryResult>(const std::filesystem::path& dataDirectory)>;

}  // namespace lumenfold
