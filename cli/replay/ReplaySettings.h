#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "settings/AppSettings.h"

namespace lumenfold::replay {

/// Reads a settings file for the replay. Unlike the application, which falls back to the
/// defaults for anything it cannot use, the replay refuses a file it cannot trust: unreadable,
/// not UTF-8 text, without the application section, with a line that is neither a section, a
/// comment nor key=value, with an unknown key or a value the settings record cannot hold.
/// Nothing on failure, with the reason in error.
std::optional<AppSettings> readReplaySettings(const std::filesystem::path& file,
                                              std::string& error);

}  // namespace lumenfold::replay
