#include "app/ProductServices.h"

#include "platform/linux/Mp4WriterFactory.h"

#include <utility>

#include "app/ProductScanner.h"
#include "platform/linux/FfmpegLeftoverMedia.h"
#include "platform/linux/FileCamera.h"
#include "platform/linux/LibpngEncoder.h"
#include "platform/linux/TurboJpegDecoder.h"
#include "platform/linux/V4l2CameraDirectory.h"

namespace lumenfold::app {

RecordingWriterFactory productRecordingWriters() {
    return makeEvidenceWriterFactory();
}

AppServices productServices(const std::filesystem::path& cameraFile) {
    AppServices services;
    if (cameraFile.empty()) {
        services.cameras = std::make_unique<V4l2CameraDirectory>();
    } else {
        FileCameraOptions options;
        options.path = cameraFile;
        options.loop = true;
        services.cameras = std::make_unique<FileCameraDirectory>(std::move(options));
    }
    services.station.cameras = services.cameras.get();
    services.station.jpegDecoders = turboJpegDecoderFactory();
    services.station.scanners = productScanners();
    services.station.writers = productRecordingWriters();
    services.station.pngEncoders = [] { return makeLibpngEncoder(); };
    services.station.recoverRecordings = makeRecordingRecovery();
    return services;
}

}  // namespace lumenfold::app
