/*
 * Fills the service bundle the application runs on with its Windows parts: ready-made objects for
 * some services, factories for others. The camera directory is picked by whether a camera file was
 * given.
 */
#include "win32/ProductServices.h"

#include <utility>

#include "engine/ScanCascade.h"
#include "platform/ffmpeg/FileCamera.h"
#include "platform/windows/MediaFoundationCameras.h"
#include "platform/windows/RecordingServices.h"
#include "platform/windows/WicJpegDecoder.h"
#include "platform/windows/WicPngEncoder.h"
#include "platform/windows/WindowsDesktop.h"

namespace lumenfold::win32 {

front::AppServices productServices(const std::filesystem::path& cameraFile) {
    front::AppServices services;
    if (cameraFile.empty()) {
        services.cameras = makeMediaFoundationCameraDirectory();
    } else {
        FileCameraOptions options;
        options.path = cameraFile;
        options.loop = true;
        services.cameras = std::make_unique<FileCameraDirectory>(std::move(options));
    }
    // A plain pointer into the directory that services.cameras holds, so that directory must live
    // as long as the station uses it.
    services.station.cameras = services.cameras.get();
    services.station.jpegDecoders = wicJpegDecoderFactory();
    services.station.scanners = [] { return makeScanCascade(); };
    services.station.writers = makeEvidenceWriterFactory();
    services.station.pngEncoders = [] { return makeWicPngEncoder(); };
    services.station.recoverRecordings = makeRecordingRecovery();
    services.sounds = makeWindowsEventSounds();
    // GetLastInputInfo sees the whole session, the application's own input included.
    const SessionIdleQuery session = makeWindowsSessionIdle();
    // When the system gives no idle time, 0 is reported, which reads as a user who was active just
    // now.
    services.station.userIdleMilliseconds = [session] { return session().value_or(0); };
    return services;
}

}  // namespace lumenfold::win32
