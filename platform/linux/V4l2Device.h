#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "capture/MediaServices.h"
#include "platform/linux/V4l2Helpers.h"

namespace lumenfold::v4l2 {

/// One opened capture node, shared by its media source and the readers made on it; the
/// descriptor closes when the last of them lets go.
struct Device {
    UniqueFd fd;
    std::string path;
    std::uint32_t capabilities = 0;  ///< of this node (device_caps)
};

/// Opens a capture node (a by-id link or the node itself) and checks that it captures
/// video. Steps: "open video device", "VIDIOC_QUERYCAP".
MediaStatus openDevice(const std::string& path, std::shared_ptr<Device>& device);

}  // namespace lumenfold::v4l2
