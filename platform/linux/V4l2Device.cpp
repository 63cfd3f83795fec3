/*
 * Opens capture nodes and supplies the kernel-backed calls that readers make on them. openDevice
 * fills in a Device only after the node has opened and proved to capture video, so on failure the
 * caller is left with a null pointer and the descriptor is closed.
 */
#include "platform/linux/V4l2Device.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace lumenfold::v4l2 {
namespace {

class SystemCalls final : public DeviceCalls {
  public:
    int ioctl(int fd, unsigned long request, void* argument) override {
        return xioctl(fd, request, argument);
    }
    int poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        return ::poll(fds, count, timeoutMs);
    }
    void* map(int fd, std::size_t length, off_t offset) override {
        return ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, offset);
    }
    ssize_t read(int fd, void* buffer, std::size_t size) override {
        return ::read(fd, buffer, size);
    }
};

}  // namespace

std::shared_ptr<DeviceCalls> systemCalls() {
    // The object has no state, so one instance serves all devices.
    static const auto calls = std::make_shared<SystemCalls>();
    return calls;
}

MediaStatus openDevice(const std::string& path, std::shared_ptr<Device>& device) {
    device.reset();
    UniqueFd fd = openNode(path);
    if (!fd.valid()) {
        return MediaStatus::failure("open video device", lastErrnoStatus());
    }
    // Clearing errno keeps an old value from being reported if the query fails without setting
    // one; lastErrnoStatus then falls back to EIO.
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
