#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "capture/MediaServices.h"
#include "capture/VideoMode.h"

namespace lumenfold {

/// The cameras of the directory in its order; nameless ones as "未命名摄像头", devices without
/// a symbolic link left out. Throws std::runtime_error "{} failed: 0x{:08X}" on failure.
std::vector<CameraInfo> enumerateCameras(CameraDirectory& directory);

/// The camera's distinct native modes in accepted formats, largest first, then fastest.
/// Throws std::runtime_error on a platform failure, std::invalid_argument for an empty link.
std::vector<VideoMode> enumerateModes(CameraDirectory& directory, const CameraInfo& camera);

/// Index of the mode best suited to barcode scanning in a list sorted by enumerateModes.
/// Throws std::invalid_argument "no camera modes" for an empty list.
std::size_t recommendModeIndex(const std::vector<VideoMode>& modes);

/// A fresh device source for the link. Throws std::invalid_argument "camera symbolic link
/// is empty", or std::runtime_error with the failed step.
std::unique_ptr<MediaSource> openDeviceSource(CameraDirectory& directory,
                                              const std::string& symbolicLink);

}  // namespace lumenfold
