#pragma once

#include <memory>

#include "record/PngEncoder.h"

namespace lumenfold {

/// PNG encoding with libpng (8-bit RGBA, colours and alpha as given).
std::unique_ptr<PngEncoder> makeLibpngEncoder();

}  // namespace lumenfold
