/*
 * Holds the low-level pieces that the other V4L2 code builds on: owners for descriptors and
 * mappings, ioctl calls that survive signals, and the translation of driver formats, rows and
 * timestamps into the capture code's terms. Failures of the system call wrappers travel through
 * errno, so a caller has to fetch lastErrnoStatus before another call can overwrite it.
 * queryCapabilities and isVideoCapture together decide whether a node counts as a camera.
 */
#include "platform/linux/V4l2Helpers.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace lumenfold::v4l2 {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        // Taking the descriptor out of other first leaves it with -1, so just one owner will close
        // it; reset closes the one held until now.
        reset(other.release());
    }
    return *this;
}

int UniqueFd::release() {
    return std::exchange(fd_, -1);
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

Mapping::~Mapping() {
    // Null marks a default-built or moved-from object that owns nothing. MAP_FAILED is not null,
    // so only the address of a successful map belongs in a Mapping.
    if (address_ != nullptr) {
        ::munmap(address_, length_);
    }
}

Mapping::Mapping(Mapping&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), length_(std::exchange(other.length_, 0)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
    // Without this check a self-move would unmap the memory that the object goes on to point at.
    if (this != &other) {
        if (address_ != nullptr) {
            ::munmap(address_, length_);
        }
        address_ = std::exchange(other.address_, nullptr);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

UniqueFd openNode(const std::string& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

int xioctl(int fd, unsigned long request, void* argument) {
    int result = -1;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

std::optional<NodeCapabilities> queryCapabilities(int fd) {
    struct stat info{};
    if (::fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    // Never send a video ioctl to a regular file, pipe or socket.
    if (!S_ISCHR(info.st_mode)) {
        // fstat has succeeded, so errno must be set by hand for the caller to see a reason.
        errno = ENOTTY;
        return std::nullopt;
    }
    v4l2_capability caps{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &caps) != 0) {
        return std::nullopt;
    }
    NodeCapabilities result;
    const auto* card = reinterpret_cast<const char*>(caps.card);
    // The card name is a fixed-size array, so the length is bounded in case no terminator is found
    // within it.
    result.card.assign(card, ::strnlen(card, sizeof caps.card));
    // A driver can have several nodes, and capabilities then covers the whole device. device_caps
    // describes just this node, which keeps a camera's metadata node from passing as a capture
    // node.
    result.capabilities =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
    return result;
}

bool isVideoCapture(std::uint32_t capabilities) {
    return (capabilities & V4L2_CAP_VIDEO_CAPTURE) != 0 &&
           (capabilities & (V4L2_CAP_STREAMING | V4L2_CAP_READWRITE)) != 0;
}

VideoSubtype subtypeForPixelFormat(std::uint32_t pixelFormat) {
    switch (pixelFormat) {
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG:
            return kSubtypeMjpeg;
        case V4L2_PIX_FMT_YUYV:
            return kSubtypeYuy2;
        case V4L2_PIX_FMT_NV12:
            return kSubtypeNv12;
        case V4L2_PIX_FMT_BGR32:
        case V4L2_PIX_FMT_XBGR32:
            return kSubtypeRgb32;
        case V4L2_PIX_FMT_ABGR32:
            return kSubtypeArgb32;
        default:
            return pixelFormat;
    }
}

std::optional<std::size_t> packedRowBytes(VideoSubtype subtype, std::uint32_t width) {
    switch (subtype) {
        case kSubtypeYuy2:
            return static_cast<std::size_t>(width) * 2;
        case kSubtypeNv12:
            return static_cast<std::size_t>(width);
        case kSubtypeRgb32:
        case kSubtypeArgb32:
            return static_cast<std::size_t>(width) * 4;
        default:
            return std::nullopt;
    }
}

std::optional<std::span<const std::uint8_t>> packedSample(VideoSubtype subtype, std::uint32_t width,
                                                          std::uint32_t height,
                                                          std::uint32_t bytesPerLine,
                                                          std::span<const std::uint8_t> buffer,
                                                          std::vector<std::uint8_t>& packed) {
    const std::optional<std::size_t> rowBytes = packedRowBytes(subtype, width);
    // A bytesPerLine of 0, or one below the packed width, also takes this path and returns the
    // buffer unchanged.
    if (!rowBytes || bytesPerLine <= *rowBytes) {
        return buffer;
    }
    // NV12 chroma has half as many rows as luma, each as wide as a luma row: a height of 480 makes
    // 720 rows.
    const std::size_t rows = subtype == kSubtypeNv12 ? height + height / 2 : height;
    if (rows == 0 ||
        buffer.size() < static_cast<std::size_t>(bytesPerLine) * (rows - 1) + *rowBytes) {
        return std::nullopt;
    }
    packed.resize(*rowBytes * rows);
    for (std::size_t row = 0; row < rows; ++row) {
        std::memcpy(packed.data() + row * *rowBytes, buffer.data() + row * bytesPerLine, *rowBytes);
    }
    // The view points into the caller's vector and holds only until that vector is resized or
    // destroyed.
    return std::span<const std::uint8_t>(packed);
}

std::uint64_t timestampTicks(const timeval& time) {
    // 2 s and 500000 us give 20000000 + 5000000 = 25000000 ticks.
    return static_cast<std::uint64_t>(time.tv_sec) * 10'000'000u +
           static_cast<std::uint64_t>(time.tv_usec) * 10u;
}

StatusCode lastErrnoStatus() {
    return statusFromErrno(errno != 0 ? errno : EIO);
}

}  // namespace lumenfold::v4l2
