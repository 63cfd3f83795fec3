#pragma once

#include <filesystem>

#include "front/AppServices.h"

namespace lumenfold::win32 {

/// The product's services on Windows: the machine's cameras through Media Foundation, or with
/// a camera file that file (a video or an image folder) as the only camera, looping; WIC for
/// MJPEG and PNG, the scan cascade, the FFmpeg MP4 writer with the waveIn microphone and the
/// recovery of interrupted recordings; MessageBeep; the idle time from GetLastInputInfo.
front::AppServices productServices(const std::filesystem::path& cameraFile);

}  // namespace lumenfold::win32
