#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace lumenfold {

/// Encodes one picture as PNG in memory. The platform layer implements it with its image
/// library; the photo writer owns the file.
class PngEncoder {
  public:
    virtual ~PngEncoder() = default;

    /// Encodes a top-down 32-bit BGRA picture (stride bytes per row) as an 8-bit RGBA PNG with
    /// exactly these colour and alpha values. False when encoding failed.
    virtual bool encodeBgra(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                            std::size_t stride, std::vector<std::uint8_t>& png) = 0;
};

/// Makes an encoder; nullptr (or an exception) when the image library cannot be set up.
using PngEncoderFactory = std::function<std::unique_ptr<PngEncoder>()>;

}  // namespace lumenfold
