#pragma once

#include <filesystem>
#include <memory>

#include "capture/MediaServices.h"
#include "record/RecordingWriter.h"
#include "station/PackingStation.h"

namespace lumenfold::app {

/// The devices and engines the main window's station runs on, with the camera directory the
/// services point at (it must outlive the station).
struct AppServices {
    std::unique_ptr<CameraDirectory> cameras;
    /// Filled by the caller except saveSettings, which the main window sets to its own file.
    StationServices station;
};

/// The product's services: the machine's V4L2 cameras, or with a camera file that file (a
/// video or an image folder) as the only camera, played at its own rate and looping;
/// TurboJPEG, the scan cascade, the MP4 writer, libpng and the recovery of interrupted
/// recordings; idle time from the window's input.
AppServices productServices(const std::filesystem::path& cameraFile);

/// The writer of evidence videos. Its own function so that the choice lives in one place.
RecordingWriterFactory productRecordingWriters();

}  // namespace lumenfold::app
