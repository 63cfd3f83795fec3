// The replay's platform services on Windows: WIC for JPEG and PNG, the same FFmpeg writer as
// on Linux with the watermark drawn through GDI.
#include "cli/replay/ReplayWriters.h"
#include "platform/windows/RecordingServices.h"
#include "platform/windows/WicJpegDecoder.h"
#include "platform/windows/WicPngEncoder.h"

namespace lumenfold::replay {

RecordingWriterFactory recordingWriters() {
    return makeEvidenceWriterFactory();
}

JpegDecoderFactory jpegDecoders() {
    return wicJpegDecoderFactory();
}

PngEncoderFactory pngEncoders() {
    return [] { return makeWicPngEncoder(); };
}

RecordingRecovery recordingRecovery() {
    return makeRecordingRecovery();
}

}  // namespace lumenfold::replay
