/*
 * Translates Win32 error numbers into status codes, folding errors that callers need not tell
 * apart into one errno-based or generic code.
 */
#include "base/Win32Status.h"

#include <windows.h>

#include <cerrno>

namespace lumenfold {

StatusCode statusFromWin32(unsigned long error) {
    switch (error) {
        case ERROR_SUCCESS:
            return kStatusOk;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return statusFromErrno(EEXIST);
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return statusFromErrno(ENOENT);
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return statusFromErrno(EACCES);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return statusFromErrno(ENOSPC);
        case ERROR_NOT_SAME_DEVICE:
            return statusFromErrno(EXDEV);
        case ERROR_DIR_NOT_EMPTY:
            return statusFromErrno(ENOTEMPTY);
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return kStatusOutOfMemory;
        default:
            // Keeps the Win32 number itself in the low 16 bits, so ERROR_INVALID_PARAMETER (87)
            // comes out as 0x80070057, which is kStatusInvalidArgument.
            return static_cast<StatusCode>(0x80070000u | (error & 0xFFFFu));
    }
}

// Call it straight after the failed call, since another Windows call may overwrite the thread's
// last error.
StatusCode lastWin32Status() {
    return statusFromWin32(::GetLastError());
}

}  // namespace lumenfold
