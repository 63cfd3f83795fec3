#pragma once

#include "record/RecordingRecovery.h"
#include "record/RecordingWriter.h"

namespace lumenfold {

/// The product's writers on Windows: FFmpeg's MP4 writer (the same as on Linux, so evidence
/// files are alike) with sound from the default waveIn input and the watermark drawn by GDI.
RecordingWriterFactory makeEvidenceWriterFactory();

/// The product's start-up recovery: FFmpeg's salvage copy, with processMayHaveWritten telling
/// whether a temporary file's writer still runs.
RecordingRecovery makeRecordingRecovery();

}  // namespace lumenfold
