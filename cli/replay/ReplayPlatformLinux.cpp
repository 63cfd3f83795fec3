// The replay's platform services on Linux.
#include "cli/replay/ReplayWriters.h"
#include "platform/linux/LibpngEncoder.h"
#include "platform/linux/RecordingServices.h"
#include "platform/linux/TurboJpegDecoder.h"

namespace lumenfold::replay {

RecordingWriterFactory recordingWriters() {
    return makeEvidenceWriterFactory();
}

JpegDecoderFactory jpegDecoders() {
    return turboJpegDecoderFactory();
}

// Wrapped in a lambda so that makeLibpngEncoder runs once per call of the returned factory;
// calling pngEncoders itself makes no encoder yet.
PngEncoderFactory pngEncoders() {
    return [] { return makeLibpngEncoder(); };
}

RecordingRecovery recordingRecovery() {
    return makeRecordingRecovery();
}

}  // namespace lumenfold::replay
