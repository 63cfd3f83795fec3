#pragma once

#include <memory>

#include "record/TextRasterizer.h"

namespace lumenfold {

/// The watermark's text engine on Windows: GDI with the "Segoe UI" face (normal weight,
/// anti-aliased, character height = pixelHeight), text drawn white on black into a 32-bit
/// DIB section and read back as coverage. Characters the face lacks come from the fonts the
/// system links to it. Throws std::runtime_error("watermark DC failed") when no memory
/// device context can be made.
std::unique_ptr<TextRasterizer> makeGdiTextRasterizer();

}  // namespace lumenfold
