#pragma once

#include <chrono>

namespace lumenfold {

/// Whether process pid may still be writing a temporary recording last written at lastWrite.
/// Process ids are reused, so a live id alone is not enough: the process must also have
/// started no later than the file's last write (two seconds to spare for the clocks'
/// resolution). A process that is gone or has exited is not running; one that cannot be
/// opened for lack of rights, or whose start time cannot be read, is taken as running (the
/// file waits for a later start rather than be taken from under its writer).
bool processMayHaveWritten(long long pid, std::chrono::system_clock::time_point lastWrite);

}  // namespace lumenfold
