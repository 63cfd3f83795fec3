#pragma once

#include <filesystem>
#include <optional>

// The user's own folders as the desktop names them (XDG base directories).
namespace lumenfold {

/// The home folder: $HOME when it is an absolute path, else the password database's entry for
/// this user. Nothing when neither gives one.
std::optional<std::filesystem::path> homeDirectory();

/// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
/// ~/.config. Nothing without a home folder.
std::optional<std::filesystem::path> configHomeDirectory();

}  // namespace lumenfold
