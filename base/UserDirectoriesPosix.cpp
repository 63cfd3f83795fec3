/*
 * Finds the home and configuration folders from environment variables first, then from the
 * password database and from .config under the home folder. A path that does not start with a
 * slash is passed over.
 */
#include "base/UserDirectories.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace lumenfold {

std::optional<std::filesystem::path> homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home);
    }
    std::array<char, 16384> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    // A zero return with found still null means the user has no entry. pw_dir points into buffer,
    // so it is copied into a path before the buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> configHomeDirectory() {
    // A relative value is invalid by the XDG rules and is ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg);
    }
    const std::optional<std::filesystem::path> home = homeDirectory();
    if (!home) {
        return std::nullopt;
    }
    return *home / ".config";
}

}  // namespace lumenfold
