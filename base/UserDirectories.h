#pragma once

#include <filesystem>
#include <optional>

// The user's own folders as the desktop names them (XDG base directories; the known folders on
// Windows).
namespace lumenfold {

/// The home folder: $HOME when it is an absolute path, else the password database's entry for
/// this user (Windows: the profile folder). Nothing when neither gives one.
std::optional<std::filesystem::path> homeDirectory();

/// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
/// ~/.config (Windows: the roaming application data folder). Nothing without a home folder.
std::optional<std::filesystem::path> configHomeDirectory();

}  // namespace lumenfold
