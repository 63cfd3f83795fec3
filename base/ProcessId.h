#pragma once

namespace lumenfold {

/// This process's id (getpid, GetCurrentProcessId); temporary file names carry it.
long long currentProcessId();

}  // namespace lumenfold
