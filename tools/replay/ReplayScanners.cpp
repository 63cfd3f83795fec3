// Kept apart from main.cpp: the engine's reader settings and the capture services' reader
// settings share a name.
#include "engine/ScanCascade.h"
#include "tools/replay/ReplayWriters.h"

namespace lumenfold::replay {

FrameScannerFactory scanCascades() {
    return [] { return makeScanCascade(); };
}

}  // namespace lumenfold::replay
