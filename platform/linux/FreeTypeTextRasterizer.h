#pragma once

#include <memory>
#include <string>

#include "record/TextRasterizer.h"

namespace lumenfold {

/// The watermark's text engine on Linux: FreeType glyphs of the face fontconfig gives for a
/// CJK sans family (Noto Sans CJK SC first; a sans face when none is installed), with
/// characters that face lacks taken from the face fontconfig finds for them. Throws
/// std::runtime_error("watermark DC failed") when FreeType or fontconfig cannot be started.
std::unique_ptr<TextRasterizer> makeFreeTypeTextRasterizer();

/// The font file fontconfig gives for the watermark's families; empty when it finds none.
std::string watermarkFontFile();

}  // namespace lumenfold
