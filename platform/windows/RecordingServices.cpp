/*
 * Wires this platform's audio input, watermark text drawing and process check into the shared
 * FFmpeg writer and recovery. The lambda makes a new capture device per call, so no two callers
 * share its waveIn handle.
 */
#include "platform/windows/RecordingServices.h"

#include <memory>

#include "platform/ffmpeg/FfmpegLeftoverMedia.h"
#include "platform/ffmpeg/Mp4WriterFactory.h"
#include "platform/windows/GdiTextRasterizer.h"
#include "platform/windows/WaveInCaptureDevice.h"
#include "platform/windows/WindowsProcessProbe.h"
#include "record/Watermark.h"

namespace lumenfold {

RecordingWriterFactory makeEvidenceWriterFactory() {
    return makeMp4WriterFactory([] { return std::make_unique<WaveInCaptureDevice>(); },
                                makeWatermarkOverlay(makeGdiTextRasterizer));
}

RecordingRecovery makeRecordingRecovery() {
    return makeFfmpegRecordingRecovery(processMayHaveWritten);
}

}  // namespace lumenfold
