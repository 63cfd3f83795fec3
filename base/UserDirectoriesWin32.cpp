#include <shlobj.h>
#include <windows.h>

#include "base/UserDirectories.h"

// The user's folders as the shell knows them (SHGetKnownFolderPath): the profile folder, and
// the roaming application data folder for configuration.
namespace lumenfold {
namespace {

std::optional<std::filesystem::path> knownFolder(REFKNOWNFOLDERID id) {
    PWSTR text = nullptr;
    std::optional<std::filesystem::path> folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &text)) && text != nullptr &&
        text[0] != L'\0') {
        folder = std::filesystem::path(text);
    }
    ::CoTaskMemFree(text);
    return folder;
}

}  // namespace

std::optional<std::filesystem::path> homeDirectory() {
    return knownFolder(FOLDERID_Profile);
}

std::optional<std::filesystem::path> configHomeDirectory() {
    return knownFolder(FOLDERID_RoamingAppData);
}

}  // namespace lumenfold
