#pragma once

#include "front/Startup.h"

namespace lumenfold::app {

// Process exit codes: the front ends' (front/Startup.h).
using front::kExitException;
using front::kExitMediaFailed;
using front::kExitNormal;
using front::kExitPlatformFailed;
using front::kExitUsage;
using front::kExitWindowFailed;

}  // namespace lumenfold::app
