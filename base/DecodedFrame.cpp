/*
 * Sizes and allocates packed BGRA frames. Both makers rely on bgraFrameBytes to refuse bad sizes,
 * and the zeroing one only adds a fill to the other.
 */
#include "base/DecodedFrame.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace lumenfold {

std::optional<std::size_t> bgraFrameBytes(std::int32_t width, std::int32_t height) {
    if (width < 1 || height < 1) {
        return std::nullopt;
    }
    // Widened before multiplying, so no pair of sides wraps: 1920 x 1080 gives 8294400, while
    // 32768 x 32768 gives 4294967296, one past the limit.
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(width) * 4u * static_cast<std::uint64_t>(height);
    if (bytes > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(bytes);
}

std::shared_ptr<DecodedFrame> makeBgraFrameForOverwrite(std::int32_t width, std::int32_t height) {
    const auto bytes = bgraFrameBytes(width, height);
    if (!bytes) {
        throw std::invalid_argument("frame size out of range");
    }
    auto frame = std::make_shared<DecodedFrame>();
    frame->width = width;
    frame->height = height;
    frame->stride = width * 4;
    // NoFillAllocator leaves these bytes unwritten.
    frame->pixels.resize(*bytes);
    return frame;
}

std::shared_ptr<DecodedFrame> makeBgraFrame(std::int32_t width, std::int32_t height) {
    auto frame = makeBgraFrameForOverwrite(width, height);
    std::fill(frame->pixels.begin(), frame->pixels.end(), std::uint8_t{0});
    return frame;
}

}  // namespace lumenfold
