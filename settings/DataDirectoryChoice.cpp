#include "settings/DataDirectoryChoice.h"

#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "base/PathText.h"

namespace lumenfold {

namespace {

// Runs of '/' as one, no trailing '/' except for the root itself.
std::string collapseSeparators(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '/' && !out.empty() && out.back() == '/') {
            continue;
        }
        out.push_back(c);
    }
    if (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

}  // namespace

bool isVolumeRoot(const std::filesystem::path& path) {
    if (!path.is_absolute()) {
        return false;
    }
    if (path == path.root_path()) {
        return true;
    }
#if defined(_WIN32)
    // A volume mounted in a folder is its own volume path.
    wchar_t volume[MAX_PATH + 1] = {};
    if (!::GetVolumePathNameW(path.c_str(), volume, MAX_PATH + 1)) {
        return false;
    }
    return std::filesystem::path(volume).lexically_normal() == (path / "").lexically_normal();
#else
    struct stat own{};
    struct stat parent{};
    if (::stat(path.c_str(), &own) != 0 || !S_ISDIR(own.st_mode) ||
        ::stat(path.parent_path().c_str(), &parent) != 0) {
        return false;
    }
    // The root of a mounted file system sits on another device than the folder it hangs in.
    return own.st_dev != parent.st_dev;
#endif
}

bool sameDataDirectoryText(std::string_view a, std::string_view b) {
    return collapseSeparators(a) == collapseSeparators(b);
}

std::string chooseDataDirectory(std::string_view text, std::string_view currentDataDirectory,
                                const VolumeRootTest& volumeRoot) {
    const std::string collapsed = collapseSeparators(text);
    // Only the text itself can be the root: "." and ".." make it some other path by name.
    const std::filesystem::path path = pathFromUtf8(collapsed);
    if (!path.is_absolute() || utf8FromPath(path.lexically_normal()) != collapsed ||
        !volumeRoot(path)) {
        return std::string(text);
    }
    if (sameDataDirectoryText(text, currentDataDirectory)) {
        return std::string(text);
    }
    std::error_code error;
    const std::filesystem::file_status videos =
        std::filesystem::symlink_status(path / "videos", error);
    if (std::filesystem::exists(videos) ||
        (error && error != std::errc::no_such_file_or_directory)) {
        return std::string(text);
    }
    return utf8FromPath(path / kVolumeRootStoreName);
}

}  // namespace lumenfold
