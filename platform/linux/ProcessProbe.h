#pragma once

#include <chrono>

namespace lumenfold {

/// Whether process pid may still be writing a temporary recording last written at lastWrite.
/// A temporary file's name carries the PID of its writer, but PIDs are reused: after a reboot
/// the next start often gets the very PID its predecessor had. So a live PID alone is not
/// enough; the process must also have started no later than the file's last write (with two
/// seconds to spare for the clocks' resolution): a process that started after that cannot
/// have written it. The start time comes from /proc/PID/stat (ticks since boot) and the boot
/// time from the real-time and boot clocks. A process that is gone or a zombie is not
/// running; one whose start time cannot be read is taken as running (the file waits for a
/// later start rather than be taken from under its writer).
bool processMayHaveWritten(long long pid, std::chrono::system_clock::time_point lastWrite);

}  // namespace lumenfold
