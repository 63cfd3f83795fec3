#pragma once

#include "engine/ScanEngine.h"
#include "platform/linux/Mp4WriterFactory.h"
#include "record/RecordingWriter.h"

namespace lumenfold::replay {

/// The engine's scan cascade, one per engine thread.
FrameScannerFactory scanCascades();

/// The application's MP4 writer, with the watermark.
inline RecordingWriterFactory recordingWriters() {
    return makeEvidenceWriterFactory();
}

}  // namespace lumenfold::replay
