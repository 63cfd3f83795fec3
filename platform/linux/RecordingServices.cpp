/*
 * Wires the recorder's services to their Linux parts: ALSA sound and FreeType text for new
 * recordings, and the process check for start-up recovery.
 */
#include "platform/linux/RecordingServices.h"

#include <memory>

#include "platform/ffmpeg/FfmpegLeftoverMedia.h"
#include "platform/ffmpeg/Mp4WriterFactory.h"
#include "platform/linux/AlsaCaptureDevice.h"
#include "platform/linux/FreeTypeTextRasterizer.h"
#include "platform/linux/ProcessProbe.h"
#include "record/Watermark.h"

namespace lumenfold {

RecordingWriterFactory makeEvidenceWriterFactory() {
    // The device is built when this function is called, not with the factory.
    return makeMp4WriterFactory([] { return std::make_unique<AlsaCaptureDevice>("default"); },
                                makeWatermarkOverlay(makeFreeTypeTextRasterizer));
}

RecordingRecovery makeRecordingRecovery() {
    return makeFfmpegRecordingRecovery(processMayHaveWritten);
}

}  // namespace lumenfold
