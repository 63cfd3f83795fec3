#pragma once

#include "engine/ScanEngine.h"
#include "record/RecordingWriter.h"

// The recording writer of the replay is the application's MP4 writer, with the watermark.
#if __has_include("platform/linux/Mp4WriterFactory.h")
#include "platform/linux/FreeTypeTextRasterizer.h"
#include "platform/linux/Mp4WriterFactory.h"
#include "record/Watermark.h"
#define LUMENFOLD_REPLAY_HAS_MP4_WRITER 1
#endif

namespace lumenfold::replay {

/// The engine's scan cascade, one per engine thread.
FrameScannerFactory scanCascades();

/// The MP4 writer factory, or null when this build has none.
inline RecordingWriterFactory recordingWriters() {
#ifdef LUMENFOLD_REPLAY_HAS_MP4_WRITER
    return makeMp4WriterFactory(makeWatermarkOverlay(makeFreeTypeTextRasterizer));
#else
    return {};
#endif
}

}  // namespace lumenfold::replay
