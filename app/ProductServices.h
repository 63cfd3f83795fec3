#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/Status.h"
#include "capture/MediaServices.h"
#include "record/RecordingWriter.h"
#include "shell/EventSounds.h"
#include "station/PackingStation.h"

namespace lumenfold::app {

/// The devices and engines the main window's station runs on, with the camera directory the
/// services point at (it must outlive the station).
struct AppServices {
    std::unique_ptr<CameraDirectory> cameras;
    /// Filled by the caller except saveSettings, which the main window sets to its own file.
    StationServices station;
    /// Writes (true) or removes (false) the session's autostart entry after the settings
    /// window saved "开机启动"; a failure is shown as a warning. Empty: nothing is done.
    std::function<StatusCode(bool enabled)> applyAutostart;
    /// The scan and error sounds of the window and the scan-gun test; null: silent.
    std::shared_ptr<EventSounds> sounds;
    /// The desktop session's idle time; null, or nothing at a call: the idle close counts
    /// only the input in the application's own windows. Ignored when station has
    /// userIdleMilliseconds.
    std::function<std::optional<std::int64_t>()> sessionIdle;
};

/// The product's services: the machine's V4L2 cameras, or with a camera file that file (a
/// video or an image folder) as the only camera, played at its own rate and looping;
/// TurboJPEG, the scan cascade, the MP4 writer, libpng and the recovery of interrupted
/// recordings; libcanberra's event sounds; idle time from the desktop session where it can be
/// had, else from the window's input.
AppServices productServices(const std::filesystem::path& cameraFile);

/// The writer of evidence videos. Its own function so that the choice lives in one place.
RecordingWriterFactory productRecordingWriters();

}  // namespace lumenfold::app
