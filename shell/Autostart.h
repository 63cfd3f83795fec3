#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/Status.h"

// The XDG autostart entry behind "开机启动": the desktop session starts Lumenfold when it
// starts, and the setting then presses start by itself.
namespace lumenfold {

/// File name of the entry, the application's id as the menu entry has it. Persisted in users'
/// autostart folders: never change.
inline constexpr std::string_view kAutostartEntryName = "org.lumenfold.Lumenfold.desktop";

/// The user's autostart folder: $XDG_CONFIG_HOME/autostart, else ~/.config/autostart. Nothing
/// without a home folder.
std::optional<std::filesystem::path> userAutostartDirectory();

/// Makes the autostart folder hold the entry for executable (enabled) or not hold it
/// (disabled). The entry is written under a temporary name, flushed and renamed onto its
/// place, replacing an older one in one step; the folder is created when missing. 0 when
/// done, kStatusNothingToDo when there was nothing to remove, negative on failure.
StatusCode applyAutostart(bool enabled, const std::filesystem::path& executable,
                          const std::filesystem::path& autostartDirectory);

/// applyAutostart in the user's autostart folder.
StatusCode applyAutostart(bool enabled, const std::filesystem::path& executable);

}  // namespace lumenfold
