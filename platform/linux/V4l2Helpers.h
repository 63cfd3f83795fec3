#pragma once

// Thin wrappers around the V4L2 system calls of the camera stand-in, and the table that maps
// V4L2 pixel formats onto the capture subtypes. Only platform/linux includes this.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Status.h"
#include "capture/VideoMode.h"

struct timeval;

namespace lumenfold::v4l2 {

/// An owned file descriptor, closed on destruction.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

/// A shared memory mapping of a capture buffer, unmapped on destruction.
class Mapping {
  public:
    Mapping() = default;
    Mapping(void* address, std::size_t length) : address_(address), length_(length) {}
    ~Mapping();
    Mapping(Mapping&& other) noexcept;
    Mapping& operator=(Mapping&& other) noexcept;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(address_); }
    std::size_t length() const { return length_; }

  private:
    void* address_ = nullptr;
    std::size_t length_ = 0;
};

/// Opens a device node read-write, non-blocking and close-on-exec.
/// @return the descriptor, or an invalid one with errno set.
UniqueFd openNode(const std::string& path);

/// ioctl, repeated while it is interrupted by a signal.
/// @return the ioctl's result; -1 with errno set on failure.
int xioctl(int fd, unsigned long request, void* argument);

/// VIDIOC_QUERYCAP on a character device.
/// @return the card name and the capabilities of this node (device_caps when the driver
/// reports them), or nothing with errno set (ENOTTY for a file that is no device).
struct NodeCapabilities {
    std::string card;
    std::uint32_t capabilities = 0;
};
std::optional<NodeCapabilities> queryCapabilities(int fd);

/// Whether a node with these capabilities captures single-planar video that can be read
/// by streaming or by read().
bool isVideoCapture(std::uint32_t capabilities);

/// The capture subtype for a V4L2 pixel format: MJPG and JPEG as MJPEG, YUYV as YUY2, NV12,
/// the B G R X byte orders (BGR4, XR24) as RGB32 and B G R A (AR24) as ARGB32. Any other
/// format keeps its FourCC, which the capture code does not accept.
VideoSubtype subtypeForPixelFormat(std::uint32_t pixelFormat);

/// Bytes per row of a tightly packed picture of this subtype (the luma row for NV12), or
/// nothing for compressed subtypes.
std::optional<std::size_t> packedRowBytes(VideoSubtype subtype, std::uint32_t width);

/// A captured buffer as a sample with packed rows: the buffer itself when the driver's rows
/// (bytesPerLine apart; NV12's chroma rows follow its luma rows) are packed already or the
/// subtype is compressed; otherwise the rows copied into packed without their padding. Nothing
/// for a padded buffer too short to hold every row (the last one may lack its padding).
/// @return a view of buffer or of packed, or nothing.
std::optional<std::span<const std::uint8_t>> packedSample(VideoSubtype subtype, std::uint32_t width,
                                                          std::uint32_t height,
                                                          std::uint32_t bytesPerLine,
                                                          std::span<const std::uint8_t> buffer,
                                                          std::vector<std::uint8_t>& packed);

/// A buffer timestamp in 100 ns units (V4L2 timestamps are CLOCK_MONOTONIC, like nowTicks).
std::uint64_t timestampTicks(const timeval& time);

/// errno as a status; EIO when errno is 0.
StatusCode lastErrnoStatus();

}  // namespace lumenfold::v4l2
