#pragma once

#include "record/RecordingRecovery.h"
#include "record/RecordingWriter.h"

namespace lumenfold {

/// The product's writers: FFmpeg's MP4 writer with sound from the default ALSA input and the
/// watermark drawn by FreeType.
RecordingWriterFactory makeEvidenceWriterFactory();

/// The product's start-up recovery: FFmpeg's salvage copy, with processMayHaveWritten telling
/// whether a temporary file's writer still runs.
RecordingRecovery makeRecordingRecovery();

}  // namespace lumenfold
