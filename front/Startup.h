#pragma once

#include <functional>
#include <optional>
#include <string>

// The application's start-up sequence and exit codes, for both front ends.
namespace lumenfold::front {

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

/// Title of the message that shows an exception that ended the application.
inline constexpr char kFatalErrorTitle[] = "程序异常";
/// Debugger line of a desktop shortcut that could not be made.
inline constexpr char kShortcutFailedLine[] =
    "desktop_shortcut: creation failed; startup continues\n";

/// The steps of a start between the platform's own preparations (and before its shutdown).
struct StartupSteps {
    /// Makes the desktop shortcut when missing; reports its own failure. Empty: skipped.
    std::function<void()> ensureDesktopShortcut;
    /// Builds the main window object (it loads the settings) and creates its window; false when
    /// the window could not be created.
    std::function<bool()> createWindow;
    /// Runs the event loop until the window has closed; returns the loop's exit code.
    std::function<int()> runEventLoop;
    /// The text of an exception an event handler caught and kept (UTF-8), forgetting it.
    /// Empty: none are kept.
    std::function<std::optional<std::string>()> takeEscapedException;
    /// Destroys the main window object (stops scanning, finishes a recording); called once
    /// whatever happened, also after a failed creation. Safe to call when none exists.
    std::function<void()> destroyWindow;
    /// Shows the "程序异常" message with an exception's text (UTF-8).
    std::function<void(const std::string& text)> showFatalError;
};

/// The shortcut, then the window, its loop and the teardown. Returns the exit code: the
/// loop's after a normal close, kExitWindowFailed, or kExitException after an exception of
/// the standard family escaped window creation, the loop or teardown (the teardown still
/// runs before the message is shown).
int runStartupSteps(const StartupSteps& steps);

}  // namespace lumenfold::front
