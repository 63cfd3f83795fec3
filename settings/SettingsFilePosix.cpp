#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "settings/SettingsFile.h"

// Where the program runs from and whether it may keep its settings there, on POSIX systems.
namespace lumenfold {
namespace {

// Large enough for any path the kernel hands out; a result that fills it counts as cut off.
constexpr std::size_t kExecutablePathBuffer = 32768;

std::filesystem::path currentDirectory() {
    std::error_code error;
    std::filesystem::path cwd = std::filesystem::current_path(error);
    return error ? std::filesystem::path() : cwd;
}

}  // namespace

std::filesystem::path executableDirectory() {
    std::string buffer(kExecutablePathBuffer, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size() || buffer[0] != '/') {
        return currentDirectory();
    }
    const std::string directory = directoryOfExecutablePath(
        std::string_view(buffer.data(), static_cast<std::size_t>(length)));
    return directory.empty() ? currentDirectory() : std::filesystem::path(directory);
}

bool isPortableDirectory(const std::filesystem::path& directory) {
    const std::filesystem::path normal = directory.lexically_normal();
    for (const std::filesystem::path owned : {"/usr", "/bin", "/sbin"}) {
        const auto [end, unused] =
            std::mismatch(owned.begin(), owned.end(), normal.begin(), normal.end());
        if (end == owned.end()) {
            return false;
        }
    }
    // The effective identity decides, as it does for the writes that follow.
    return ::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace lumenfold
