#pragma once

// Windows only: Win32 error codes in the core's status convention.
#include "base/Status.h"

namespace lumenfold {

/// The status for a Win32 error (GetLastError). The errors the core tells apart (a name that
/// exists, a missing file, no access, a full disk, another volume) give the same codes as
/// statusFromErrno(EEXIST, ENOENT, EACCES, ENOSPC, EXDEV), so callers compare them the same way
/// on both platforms; any other error gives HRESULT_FROM_WIN32.
StatusCode statusFromWin32(unsigned long error);

/// statusFromWin32(GetLastError()).
StatusCode lastWin32Status();

}  // namespace lumenfold
