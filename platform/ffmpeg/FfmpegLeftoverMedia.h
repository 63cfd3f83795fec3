#pragma once

#include "record/RecordingRecovery.h"

namespace lumenfold {

/// The recovery's media part with FFmpeg. A temporary recording is read only up to the end of
/// its last whole top-level box (a cut-off media-data box excepted), so that an index cut off
/// by a kill does not make the whole file unreadable; the salvage copy stops at the first
/// sample that is cut off or flagged damaged.
class FfmpegLeftoverMedia final : public LeftoverMedia {
  public:
    std::optional<LeftoverTags> readTags(const std::filesystem::path& file) override;
    StatusCode salvageToFastStart(const std::filesystem::path& from,
                                  const std::filesystem::path& to, const Mp4Tags& tags,
                                  std::uint64_t& videoFrames) override;
};

/// The start-up recovery: recoverInterruptedRecordings with FfmpegLeftoverMedia and the
/// platform's answer to whether a writer still runs (each platform's makeRecordingRecovery
/// passes its process probe).
RecordingRecovery makeFfmpegRecordingRecovery(WriterProbe writerMayBeRunning);

}  // namespace lumenfold
