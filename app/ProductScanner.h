#pragma once

#include "engine/ScanEngine.h"

namespace lumenfold::app {

/// The product's per-frame scan cascade for the engine thread. In a file of its own: the
/// barcode reader's ReaderSettings and the camera reader's ReaderSettings share a name, so no
/// source file may see both.
FrameScannerFactory productScanners();

}  // namespace lumenfold::app
