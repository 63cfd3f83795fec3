#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/Status.h"

// The desktop launcher that every start makes sure of: "Lumenfold.desktop" in the user's
// desktop folder, pointing at the running executable.
namespace lumenfold {

/// Nothing to do (S_FALSE): opted out, already there, or the executable lies on the desktop.
inline constexpr StatusCode kStatusNothingToDo = 1;
/// The executable's path could not be read (the HRESULT of Win32 error 161, bad path name).
inline constexpr StatusCode kStatusBadPathName = static_cast<StatusCode>(0x800700A1u);

/// File name of the launcher. Users find it by this name: never change.
inline constexpr std::string_view kDesktopShortcutName = "Lumenfold.desktop";
/// Opt-out marker inside the config folder beside the executable; any entry of this name
/// counts, its content is never read. Documented to users: never change.
inline constexpr std::string_view kNoDesktopShortcutMarker = "no-desktop-shortcut";

/// The user's desktop folder: XDG_DESKTOP_DIR from user-dirs.dirs in $XDG_CONFIG_HOME (else
/// ~/.config), else ~/Desktop; the home folder is $HOME, else the password database's. It must
/// exist as a folder. Nothing, with the failure in status, when it cannot be found.
std::optional<std::filesystem::path> userDesktopDirectory(StatusCode& status);

/// Full path of the running executable; empty when the system gives none that fits.
std::filesystem::path runningExecutablePath();

/// The launcher's text: runs executable in its own folder, application icon, comment
/// "Lumenfold". Nothing when the path cannot be written into a launcher (not UTF-8, or
/// a character a launcher line cannot hold).
std::optional<std::string> desktopLauncherText(const std::filesystem::path& executable);

/// Writes the launcher for executable into desktop unless the executable's folder is the
/// desktop (kStatusNothingToDo) or an entry named kDesktopShortcutName is there already
/// (kStatusNothingToDo; even one pointing elsewhere is left alone). Written under a fresh
/// "{GUID}.tmp" name, flushed and renamed without replacing (StagingFile), so that a
/// half-written launcher never shows up; a start that loses the race to another gets
/// kStatusNothingToDo. The temporary file is removed on every other path. 0 when made,
/// negative on failure.
StatusCode createShortcutIfMissing(const std::filesystem::path& executable,
                                   const std::filesystem::path& desktop);

/// The start-up step: kStatusNothingToDo when config/kNoDesktopShortcutMarker exists under
/// baseDirectory (the executable's folder); else the desktop folder is looked up and
/// createShortcutIfMissing runs for executable (kStatusBadPathName when it is empty).
StatusCode ensureDesktopShortcut(const std::filesystem::path& baseDirectory,
                                 const std::filesystem::path& executable);

/// ensureDesktopShortcut for the running executable.
StatusCode ensureDesktopShortcut();

/// The step as start-up runs it: ensureDesktopShortcut, with a failure reported only as one
/// line on standard error. Never throws; the start goes on whatever it returns.
StatusCode ensureDesktopShortcutAtStart(const std::filesystem::path& baseDirectory,
                                        const std::filesystem::path& executable);

/// ensureDesktopShortcutAtStart for the running executable.
StatusCode ensureDesktopShortcutAtStart();

/// A fresh random GUID in braced text form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string newBracedGuid();

}  // namespace lumenfold
