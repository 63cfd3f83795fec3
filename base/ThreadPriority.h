#pragma once

#include <functional>

// Scheduling of the program's own threads. Capture and recording must get their frames
// through on a machine short of CPU; scanning can wait for the next frame.
namespace lumenfold {

/// How much lower the scan engine's threads run than the others (Linux nice steps).
inline constexpr int kScanNiceSteps = 10;

/// Lowers the calling thread's priority by kScanNiceSteps (never below the lowest); threads it
/// starts afterwards inherit the lower priority. Best effort: false when the system refused.
bool lowerCurrentThreadForScanning();

/// The calling thread's nice value (Linux; 0 elsewhere), for tests.
int currentThreadNice();

/// body, made to run at the calling thread's priority on systems where a new thread does not
/// inherit it (Windows starts every thread at normal priority); body itself elsewhere. For the
/// threads a scanning thread starts.
std::function<void()> withCallersPriority(std::function<void()> body);

}  // namespace lumenfold
