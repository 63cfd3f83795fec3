#include "platform/linux/V4l2Device.h"

#include <cerrno>

namespace lumenfold::v4l2 {

MediaStatus openDevice(const std::string& path, std::shared_ptr<Device>& device) {
    device.reset();
    UniqueFd fd = openNode(path);
    if (!fd.valid()) {
        return MediaStatus::failure("open video device", lastErrnoStatus());
    }
    errno = 0;
    const auto caps = queryCapabilities(fd.get());
    if (!caps) {
        return MediaStatus::failure("VIDIOC_QUERYCAP", lastErrnoStatus());
    }
    if (!isVideoCapture(caps->capabilities)) {
        return MediaStatus::failure("VIDIOC_QUERYCAP", statusFromErrno(ENODEV));
    }
    auto opened = std::make_shared<Device>();
    opened->fd = std::move(fd);
    opened->path = path;
    opened->capabilities = caps->capabilities;
    device = std::move(opened);
    return MediaStatus::ok();
}

}  // namespace lumenfold::v4l2
