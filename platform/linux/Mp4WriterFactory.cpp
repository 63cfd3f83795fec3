/*
 * Builds the factory that gives each recording its own Mp4Writer, fitted with the encoder backend,
 * a microphone maker and the overlay.
 */
#include "platform/linux/Mp4WriterFactory.h"

#include <memory>
#include <utility>

#include "platform/linux/AlsaCaptureDevice.h"
#include "platform/linux/FfmpegMp4Backend.h"
#include "platform/linux/FreeTypeTextRasterizer.h"
#include "record/Watermark.h"

namespace lumenfold {

RecordingWriterFactory makeMp4WriterFactory(FrameOverlay overlay) {
    auto backend = std::make_shared<FfmpegMp4Backend>();
    // One backend is shared by the writers of this factory and lives as long as any holder; the
    // overlay is copied for each writer.
    return [backend, overlay = std::move(overlay)]() -> std::unique_ptr<RecordingWriter> {
        Mp4WriterEnvironment environment;
        environment.backend = backend;
        environment.makeMicrophone = [] { return std::make_unique<AlsaCaptureDevice>("default"); };
        environment.overlay = overlay;
        return std::make_unique<Mp4Writer>(std::move(environment));
    };
}

RecordingWriterFactory makeEvidenceWriterFactory() {
    return makeMp4WriterFactory(makeWatermarkOverlay(makeFreeTypeTextRasterizer));
}

}  // namespace lumenfold
