#pragma once

#include "engine/ScanEngine.h"

namespace lumenfold::app {

/// The product's per-frame scan cascade for the engine thread (the test rig builds the same
/// station services with it).
FrameScannerFactory productScanners();

}  // namespace lumenfold::app
