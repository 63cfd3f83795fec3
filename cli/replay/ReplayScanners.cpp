// The replay's scan cascade: the product's own.
#include "cli/replay/ReplayWriters.h"
#include "engine/ScanCascade.h"

namespace lumenfold::replay {

FrameScannerFactory scanCascades() {
    return [] { return makeScanCascade(); };
}

}  // namespace lumenfold::replay
