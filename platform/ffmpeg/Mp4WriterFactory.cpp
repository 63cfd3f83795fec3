/*
 * Returns a closure that builds a new Mp4Writer per call, all sharing the one backend created
 * here.
 */
#include "platform/ffmpeg/Mp4WriterFactory.h"

#include <memory>
#include <utility>

#include "platform/ffmpeg/FfmpegMp4Backend.h"

namespace lumenfold {

RecordingWriterFactory makeMp4WriterFactory(AudioDeviceFactory microphones, FrameOverlay overlay) {
    auto backend = std::make_shared<FfmpegMp4Backend>();
    return [backend, microphones = std::move(microphones),
            overlay = std::move(overlay)]() -> std::unique_ptr<RecordingWriter> {
        Mp4WriterEnvironment environment;
        environment.backend = backend;
        // Copied, not moved, so that the closure still has both callables for its next call.
        environment.makeMicrophone = microphones;
        environment.overlay = overlay;
        return std::make_unique<Mp4Writer>(std::move(environment));
    };
}

}  // namespace lumenfold
