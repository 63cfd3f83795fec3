#pragma once

#include "record/Mp4Writer.h"
#include "record/RecordingWriter.h"

namespace lumenfold {

/// Real MP4 writers for the recorder: FFmpeg encoding (VA-API when the machine has a working
/// render node, else libx264), sound from the default ALSA input, and the given watermark
/// overlay (empty: recordings with the watermark on fail at their first frame).
RecordingWriterFactory makeMp4WriterFactory(FrameOverlay overlay = {});

/// The product's writers: makeMp4WriterFactory with the watermark drawn by FreeType.
RecordingWriterFactory makeEvidenceWriterFactory();

}  // namespace lumenfold
