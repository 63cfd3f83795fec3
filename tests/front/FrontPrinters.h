#pragma once

// Readable GoogleTest failure messages for the front ends' shared values.
#include <ostream>

#include "front/WindowGeometry.h"

namespace lumenfold::front {

inline void PrintTo(const PixelRect& rect, std::ostream* out) {
    *out << "PixelRect(" << rect.x << ", " << rect.y << ", " << rect.width << " x " << rect.height
         << ")";
}

}  // namespace lumenfold::front
