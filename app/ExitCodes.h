#pragma once

namespace lumenfold::app {

// Process exit codes. 1 to 4 are those of the product's design; keep their meaning.
inline constexpr int kExitNormal = 0;
/// The UI thread's platform services could not be set up.
inline constexpr int kExitPlatformFailed = 1;
/// The media services could not be started.
inline constexpr int kExitMediaFailed = 2;
/// The main window could not be created.
inline constexpr int kExitWindowFailed = 3;
/// An exception escaped start-up, the event loop or teardown.
inline constexpr int kExitException = 4;
// 5 is the screenshot tool's (tools/screenshot): the picture could not be written.
/// The command line could not be understood (sysexits' EX_USAGE).
inline constexpr int kExitUsage = 64;

}  // namespace lumenfold::app
