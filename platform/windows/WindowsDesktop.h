#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/Status.h"
#include "shell/EventSounds.h"

// The Windows shell as the application uses it: the desktop shortcut made at every start,
// opening a file, showing a file in Explorer, event sounds, the session's idle time.
namespace lumenfold {

/// File name of the shortcut on the desktop. Users find it by this name: never change.
inline constexpr std::wstring_view kDesktopLinkName = L"Lumenfold.lnk";

/// The current user's desktop folder (FOLDERID_Desktop, not the public desktop); nothing, with
/// the shell's failure in status, when it cannot be had.
std::optional<std::filesystem::path> userDesktopFolder(StatusCode& status);

/// Full path of the running executable; empty when it does not fit in 32768 characters.
std::filesystem::path runningExecutable();

/// Makes "Lumenfold.lnk" in desktop for executable (target, working folder = the
/// executable's folder, icon = the executable at index 0, description "Lumenfold", normal
/// window) unless the executable's folder is the desktop itself, or anything of that name is
/// there already: kStatusNothingToDo then. Saved under a fresh "{GUID}.tmp" name and renamed
/// without replacing, so a half-written link never shows; a start that loses that race gets
/// kStatusNothingToDo. 0 when made, negative on failure. COM must be joined.
StatusCode createDesktopLinkIfMissing(const std::filesystem::path& executable,
                                      const std::filesystem::path& desktop);

/// The start-up step: kStatusNothingToDo when the opt-out marker exists in configDirectory;
/// else the user's desktop is looked up and createDesktopLinkIfMissing runs for executable
/// (kStatusBadPathName when it is empty).
StatusCode ensureDesktopLink(const std::filesystem::path& configDirectory,
                             const std::filesystem::path& executable);

/// ensureDesktopLink as start-up runs it: a failure is reported only as the debugger line
/// "desktop_shortcut: creation failed; startup continues". Never throws.
StatusCode ensureDesktopLinkAtStart(const std::filesystem::path& configDirectory,
                                    const std::filesystem::path& executable);

/// Opens a file or folder with its associated program (the shell's "open").
bool openWithShell(const std::filesystem::path& target);

/// Explorer's parameters that select file in its folder: /select,"PATH".
std::wstring explorerSelectParameters(const std::filesystem::path& file);

/// Opens Explorer on the folder of file with file selected (explorer.exe with
/// explorerSelectParameters, no working folder).
bool showInFolder(const std::filesystem::path& file);

/// Event sounds through MessageBeep: the default sound for a scan, the error sound for
/// errors.
std::unique_ptr<EventSounds> makeWindowsEventSounds();

/// Milliseconds since the last keyboard or mouse input in the session; nothing when the
/// answer cannot be had right now.
using SessionIdleQuery = std::function<std::optional<std::int64_t>()>;

/// The session's idle time from GetLastInputInfo.
SessionIdleQuery makeWindowsSessionIdle();

}  // namespace lumenfold
