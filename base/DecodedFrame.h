#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/Ticks.h"

namespace lumenfold {

/// One camera picture: 32-bit BGRA, top-down, rows packed (stride = width * 4).
/// Built once by the capture side and never changed after it is shared.
struct DecodedFrame {
    std::int32_t width = 0;             ///< pixels per row, >= 1
    std::int32_t height = 0;            ///< rows, >= 1
    std::int32_t stride = 0;            ///< bytes per row, always width * 4
    std::uint64_t sequence = 0;         ///< sample number within the capture session, first is 1
    Ticks arrivalTicks = 0;             ///< capture clock when the sample reached the session
    std::uint64_t deviceTimestamp = 0;  ///< camera's own timestamp, 0 when it gives none
    Ticks convertedTicks = 0;           ///< capture clock when conversion to BGRA finished
    std::vector<std::uint8_t> pixels;   ///< stride * height bytes, BGRA, first row on top
};

/// Frames travel between threads by shared, read-only ownership; the last holder frees them.
using FramePtr = std::shared_ptr<const DecodedFrame>;

/// Bytes a packed BGRA picture of this size needs, or nothing when a side is below 1 or
/// stride * height would not fit in 32 bits.
std::optional<std::size_t> bgraFrameBytes(std::int32_t width, std::int32_t height);

/// Makes a frame with zeroed pixels of the given size; throws std::invalid_argument when
/// bgraFrameBytes rejects the size.
std::shared_ptr<DecodedFrame> makeBgraFrame(std::int32_t width, std::int32_t height);

}  // namespace lumenfold
