/*
 * Supplies a factory whose calls each make a scan cascade.
 */
#include "app/ProductScanner.h"

#include "engine/ScanCascade.h"

namespace lumenfold::app {

FrameScannerFactory productScanners() {
    return [] { return makeScanCascade(); };
}

}  // namespace lumenfold::app
