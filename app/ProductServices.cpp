/*
 * Fills the record of services the main window runs on: cameraFile decides the camera source, and
 * the Linux implementations of decoding, scanning, writing, sounds and idle time are plugged in
 * around it. The application object should exist before productServices is called, since it
 * becomes the parent of the object that asks for idle time over D-Bus.
 */
#include "app/ProductServices.h"

#include "platform/linux/RecordingServices.h"

#include <utility>

#include <QCoreApplication>

#include "app/ProductScanner.h"
#include "app/SessionIdle.h"
#include "platform/ffmpeg/FileCamera.h"
#include "platform/linux/CanberraEventSounds.h"
#include "platform/linux/LibpngEncoder.h"
#include "platform/linux/TurboJpegDecoder.h"
#include "platform/linux/V4l2CameraDirectory.h"
#include "shell/Autostart.h"
#include "shell/DesktopShortcut.h"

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
    // A borrowed pointer: services.cameras stays the owner, and moving the record does not move
    // the directory itself.
    services.station.cameras = services.cameras.get();
    services.station.jpegDecoders = turboJpegDecoderFactory();
    services.station.scanners = productScanners();
    services.station.writers = productRecordingWriters();
    services.station.pngEncoders = [] { return makeLibpngEncoder(); };
    services.station.recoverRecordings = makeRecordingRecovery();
    // The executable's path is looked up when the setting is applied, not when the services are
    // built.
    services.applyAutostart = [](bool enabled) {
        return applyAutostart(enabled, runningExecutablePath());
    };
    services.sounds = makeCanberraEventSounds();
    services.sessionIdle = productSessionIdle(QCoreApplication::instance());
    return services;
}

}  // namespace lumenfold::app
