#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

#include "base/ProcessId.h"
#include "settings/SettingsFile.h"

// Where the program runs from and whether it may keep its settings there, on Windows.
namespace lumenfold {
namespace {

// Long paths included; a result that fills it counts as cut off.
constexpr DWORD kExecutablePathBuffer = 32768;

std::filesystem::path currentDirectory() {
    std::error_code error;
    std::filesystem::path cwd = std::filesystem::current_path(error);
    return error ? std::filesystem::path() : cwd;
}

bool isInside(const std::filesystem::path& folder, const std::filesystem::path& path) {
    const auto [end, unused] = std::mismatch(
        folder.begin(), folder.end(), path.begin(), path.end(),
        [](const auto& a, const auto& b) { return ::lstrcmpiW(a.c_str(), b.c_str()) == 0; });
    return end == folder.end();
}

std::optional<std::filesystem::path> knownFolder(REFKNOWNFOLDERID id) {
    PWSTR text = nullptr;
    std::optional<std::filesystem::path> folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &text)) && text != nullptr &&
        text[0] != L'\0') {
        folder = std::filesystem::path(text).lexically_normal();
    }
    ::CoTaskMemFree(text);
    return folder;
}

}  // namespace

std::filesystem::path executableDirectory() {
    std::wstring buffer(kExecutablePathBuffer, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), kExecutablePathBuffer);
    if (length == 0 || length >= kExecutablePathBuffer) {
        return currentDirectory();
    }
    buffer.resize(length);
    const std::filesystem::path executable(buffer);
    return executable.has_parent_path() ? executable.parent_path() : currentDirectory();
}

bool isPortableDirectory(const std::filesystem::path& directory) {
    // The installer's folders hold the program, never its settings.
    const std::filesystem::path normal = directory.lexically_normal();
    for (const KNOWNFOLDERID& id :
         {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86, FOLDERID_Windows}) {
        if (const std::optional<std::filesystem::path> owned = knownFolder(id);
            owned && isInside(*owned, normal)) {
            return false;
        }
    }
    // Access lists decide on Windows, and only trying tells: a file created and removed again.
    const std::filesystem::path probe =
        directory / (L".lumenfold-write-test-" + std::to_wstring(currentProcessId()));
    const HANDLE file = ::CreateFileW(
        probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    ::CloseHandle(file);
    return true;
}

}  // namespace lumenfold
