#pragma once

#include "record/Mp4Writer.h"
#include "record/RecordingWriter.h"

namespace lumenfold {

/// Real MP4 writers for the recorder: FFmpeg encoding (VA-API when the machine has a working
/// render node, else libx264), sound from the given microphones (empty: recordings with sound
/// fail to open), and the given watermark overlay (empty: recordings with the watermark on
/// fail at their first frame). Each platform's makeEvidenceWriterFactory fills in its own
/// microphone and text drawing.
RecordingWriterFactory makeMp4WriterFactory(AudioDeviceFactory microphones,
                                            FrameOverlay overlay = {});

}  // namespace lumenfold
