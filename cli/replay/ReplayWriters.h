#pragma once

#include "capture/JpegDecoder.h"
#include "engine/ScanEngine.h"
#include "record/PngEncoder.h"
#include "record/RecordingRecovery.h"
#include "record/RecordingWriter.h"

namespace lumenfold::replay {

/// The engine's scan cascade, one per engine thread.
FrameScannerFactory scanCascades();

// What the replay takes from the platform layer (ReplayPlatformLinux.cpp,
// ReplayPlatformWin32.cpp): the same services the application uses.

/// The application's MP4 writer, with the watermark.
RecordingWriterFactory recordingWriters();
/// MJPEG decoding for the camera's compressed modes.
JpegDecoderFactory jpegDecoders();
/// PNG encoding for photo mode.
PngEncoderFactory pngEncoders();
/// The start-up recovery of recordings an earlier run left in tmp/.
RecordingRecovery recordingRecovery();

}  // namespace lumenfold::replay
