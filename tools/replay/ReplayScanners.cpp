// The replay's scan cascade: the product's own.
#include "engine/ScanCascade.h"
#include "tools/replay/ReplayWriters.h"

namespace lumenfold::replay {

FrameScannerFactory scanCascades() {
    return [] { return makeScanCascade(); };
}

}  // namespace lumenfold::replay
