#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capture/MediaServices.h"

namespace lumenfold {

/// Where the V4L2 camera directory looks (tests point it at a folder of their own).
struct V4l2DirectoryOptions {
    /// Folder of the video device nodes (video0, video1, ...).
    std::filesystem::path deviceDirectory = "/dev";
    /// Folder of the stable links udev makes for each device.
    std::filesystem::path stableLinkDirectory = "/dev/v4l/by-id";
};

/// The machine's V4L2 cameras: every /dev/video* node that captures video. A device's name
/// is the card name of VIDIOC_QUERYCAP, its symbolic link the /dev/v4l/by-id link that
/// points at the node, or the node's path when there is none.
class V4l2CameraDirectory final : public CameraDirectory {
  public:
    explicit V4l2CameraDirectory(V4l2DirectoryOptions options = {});

    MediaStatus listDevices(std::vector<DeviceEntry>& devices) override;
    MediaStatus openSource(const std::string& symbolicLink,
                           std::unique_ptr<MediaSource>& source) override;

  private:
    V4l2DirectoryOptions options_;
};

/// The nodes named video<N> in a folder, by N (video2 before video10).
std::vector<std::filesystem::path> videoNodes(const std::filesystem::path& directory,
                                              std::error_code& error);

/// The first link (by name) in linkDirectory that leads to node, else node itself.
std::string stableIdentifier(const std::filesystem::path& node,
                             const std::filesystem::path& linkDirectory);

}  // namespace lumenfold
