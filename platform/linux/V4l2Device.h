#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "capture/MediaServices.h"
#include "platform/linux/V4l2Helpers.h"

namespace lumenfold::v4l2 {

/// The system calls a reader makes on its capture node: the kernel's (systemCalls), or in
/// tests a stand-in for a camera's driver. Each answers as the system call does: -1 (map:
/// MAP_FAILED) with errno set on failure.
class DeviceCalls {
  public:
    virtual ~DeviceCalls() = default;

    /// ioctl, repeated while a signal interrupts it (xioctl).
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;

    /// poll.
    virtual int poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;

    /// A read-only shared mapping of length bytes of the node at offset; the reader's
    /// Mapping unmaps it.
    virtual void* map(int fd, std::size_t length, off_t offset) = 0;

    /// read.
    virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
};

/// The kernel's calls.
std::shared_ptr<DeviceCalls> systemCalls();

/// One opened capture node, shared by its media source and the readers made on it; the
/// descriptor closes when the last of them lets go.
struct Device {
    UniqueFd fd;
    std::string path;
    std::uint32_t capabilities = 0;                      ///< of this node (device_caps)
    std::shared_ptr<DeviceCalls> calls = systemCalls();  ///< what its readers call
};

/// Opens a capture node (a by-id link or the node itself) and checks that it captures
/// video. Steps: "open video device", "VIDIOC_QUERYCAP".
MediaStatus openDevice(const std::string& path, std::shared_ptr<Device>& device);

}  // namespace lumenfold::v4l2
