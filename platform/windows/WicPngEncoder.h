#pragma once

#include <memory>

#include "record/PngEncoder.h"

namespace lumenfold {

/// PNG encoding through WIC (32bppBGRA in, colours and alpha exact); the encoder joins COM on
/// the thread that makes it (the one that uses it) and leaves it when destroyed. Null when
/// COM or the imaging factory cannot be had.
std::unique_ptr<PngEncoder> makeWicPngEncoder();

}  // namespace lumenfold
