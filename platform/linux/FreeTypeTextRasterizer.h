#pragma once

#include <memory>

#include "record/TextRasterizer.h"

namespace lumenfold {

/// The watermark's text engine on Linux: FreeType glyphs of the face fontconfig gives for
/// "Segoe UI" (a sans face where it is missing), with characters that face lacks (Chinese,
/// say) taken from the face fontconfig finds for them. Throws std::runtime_error("watermark
/// DC failed") when FreeType or fontconfig cannot be started.
std::unique_ptr<TextRasterizer> makeFreeTypeTextRasterizer();

}  // namespace lumenfold
