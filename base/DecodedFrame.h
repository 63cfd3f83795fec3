#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/Ticks.h"

namespace lumenfold {

/// The allocator of frame pixels: growing the buffer leaves the new bytes as the heap hands
/// them out instead of zeroing them, since whoever sizes a frame writes every byte anyway
/// (a 1080p frame is 8 MB of memory traffic per zeroing). Values given explicitly
/// (assign(n, 0), insert) are written as usual.
template <typename T>
struct NoFillAllocator : std::allocator<T> {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = NoFillAllocator<U>;
    };
    NoFillAllocator() = default;
    template <typename U>
    NoFillAllocator(const NoFillAllocator<U>&) noexcept {}

    /// Default-initialises: for bytes, nothing is written.
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

/// Bytes of a frame's picture.
using FramePixels = std::vector<std::uint8_t, NoFillAllocator<std::uint8_t>>;

/// Whether a frame's bytes equal those of a plain byte vector (either order).
inline bool operator==(const FramePixels& pixels, const std::vector<std::uint8_t>& bytes) {
    return std::equal(pixels.begin(), pixels.end(), bytes.begin(), bytes.end());
}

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
    FramePixels pixels;                 ///< stride * height bytes, BGRA, first row on top
};

/// Frames travel between threads by shared, read-only ownership; the last holder frees them.
using FramePtr = std::shared_ptr<const DecodedFrame>;

/// Bytes a packed BGRA picture of this size needs, or nothing when a side is below 1 or
/// stride * height would not fit in 32 bits.
std::optional<std::size_t> bgraFrameBytes(std::int32_t width, std::int32_t height);

/// Makes a frame with zeroed pixels of the given size; throws std::invalid_argument when
/// bgraFrameBytes rejects the size.
std::shared_ptr<DecodedFrame> makeBgraFrame(std::int32_t width, std::int32_t height);

/// makeBgraFrame without the zeroing: the pixels hold whatever the heap held, for a caller
/// that writes every byte before the frame is shared (a decoder, a format conversion).
std::shared_ptr<DecodedFrame> makeBgraFrameForOverwrite(std::int32_t width, std::int32_t height);

}  // namespace lumenfold
