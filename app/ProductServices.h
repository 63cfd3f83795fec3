#pragma once

#include <filesystem>

#include "front/AppServices.h"
#include "record/RecordingWriter.h"

namespace lumenfold::app {

/// The devices and engines the main window's station runs on (front/AppServices.h).
using AppServices = front::AppServices;

/// The product's services: the machine's V4L2 cameras, or with a camera file that file (a
/// video or an image folder) as the only camera, played at its own rate and looping;
/// TurboJPEG, the scan cascade, the MP4 writer, libpng and the recovery of interrupted
/// recordings; libcanberra's event sounds; idle time from the desktop session where it can be
/// had, else from the window's input.
AppServices productServices(const std::filesystem::path& cameraFile);

/// The writer of evidence videos. Its own function so that the choice lives in one place.
RecordingWriterFactory productRecordingWriters();

}  // namespace lumenfold::app
