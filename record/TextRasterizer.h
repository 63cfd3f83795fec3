#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace lumenfold {

/// Size of a line of text in pixels: the sum of the advances, and the cell height (ascent
/// plus descent) of the font.
struct TextExtent {
    int width = 0;
    int height = 0;
};

/// Anti-aliased glyph coverage of one line of UTF-8 text, for the watermark mask. One
/// instance belongs to one thread. Failures throw std::runtime_error with the watermark's
/// texts ("watermark font failed", "watermark text failed").
class TextRasterizer {
  public:
    virtual ~TextRasterizer() = default;

    /// Measures text in the watermark face at an em height of pixelHeight pixels.
    virtual TextExtent measure(std::string_view text, int pixelHeight) = 0;

    /// Draws text at pixelHeight with the top of its cell at (x, y) into a coverage mask of
    /// width x height bytes (row by row, 0 = nothing, 255 = full), clipped to the mask; a
    /// pixel keeps the larger of its old and the new coverage.
    virtual void draw(std::string_view text, int pixelHeight, int x, int y, std::uint8_t* coverage,
                      int width, int height) = 0;
};

/// Makes a rasterizer for the calling thread; throws std::runtime_error("watermark DC
/// failed") when the text engine cannot be started.
using TextRasterizerFactory = std::function<std::unique_ptr<TextRasterizer>()>;

}  // namespace lumenfold
