/*
 * Connects the program to the Windows desktop: the shortcut made at start-up, opening files and
 * folders, event sounds and the time since the last input. For the shortcut,
 * ensureDesktopLinkAtStart guards ensureDesktopLink, which checks the opt-out marker and finds the
 * desktop, then leaves the writing to createDesktopLinkIfMissing. That last step creates a COM
 * object, so the calling thread must have joined COM. The remaining functions stand alone and keep
 * no state between calls.
 */
#include "platform/windows/WindowsDesktop.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>
#include <wrl/client.h>

#include <vector>

#include "shell/DesktopShortcut.h"

namespace lumenfold {
namespace {

using Microsoft::WRL::ComPtr;

// Room for the longest extended path, 32,767 characters, and its terminating null.
constexpr DWORD kLongPathCharacters = 32'768;

StatusCode fromWin32(DWORD error) {
    return HRESULT_FROM_WIN32(error);
}

// The second code covers a missing parent folder, such as a configuration directory that does not
// exist yet.
bool isNotFound(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Whether two paths name the same folder: same volume and file index.
bool sameDirectory(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto identity = [](const std::filesystem::path& path, BY_HANDLE_FILE_INFORMATION& info) {
        // Access 0 is enough to query the identity, and FILE_FLAG_BACKUP_SEMANTICS is required to
        // open a directory at all.
        HANDLE file =
            CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return false;
        }
        const BOOL got = GetFileInformationByHandle(file, &info);
        CloseHandle(file);
        return got != FALSE;
    };
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    // Comparing identities instead of text sees through letter case, short names and junctions. A
    // path that cannot be opened counts as different.
    return identity(a, first) && identity(b, second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

class MessageBeepSounds final : public EventSounds {
  public:
    StatusCode play(EventSound sound) override {
        const UINT type = sound == EventSound::Error ? MB_ICONERROR : MB_OK;
        return MessageBeep(type) ? kStatusOk : fromWin32(GetLastError());
    }
};

}  // namespace

std::optional<std::filesystem::path> userDesktopFolder(StatusCode& status) {
    PWSTR folder = nullptr;
    status = SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &folder);
    if (FAILED(status) || folder == nullptr) {
        // The shell's buffer is the caller's to free even when the call fails; CoTaskMemFree
        // accepts null.
        CoTaskMemFree(folder);
        if (!FAILED(status)) {
            // Keeps the rule that an empty result comes with a failing status, since
            // ensureDesktopLink returns that status as it is.
            status = E_UNEXPECTED;
        }
        return std::nullopt;
    }
    std::filesystem::path path(folder);
    CoTaskMemFree(folder);
    return path;
}

std::filesystem::path runningExecutable() {
    std::vector<wchar_t> buffer(kLongPathCharacters);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), kLongPathCharacters);
    // A path that does not fit is cut and the returned length equals the buffer size. The empty
    // path given instead becomes kStatusBadPathName in ensureDesktopLink.
    if (length == 0 || length >= kLongPathCharacters) {
        return {};
    }
    return std::filesystem::path(std::wstring(buffer.data(), length));
}

StatusCode createDesktopLinkIfMissing(const std::filesystem::path& executable,
                                      const std::filesystem::path& desktop) {
    const std::filesystem::path folder = executable.parent_path();
    // A program that already sits on the desktop needs no link beside it.
    if (sameDirectory(folder, desktop)) {
        return kStatusNothingToDo;
    }
    const std::filesystem::path linkPath = desktop / kDesktopLinkName;
    if (GetFileAttributesW(linkPath.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return kStatusNothingToDo;  // ours, or anything of that name: left alone
    }
    // Only a missing file lets the work go on. ERROR_PATH_NOT_FOUND would mean the desktop folder
    // itself is not there, so it is returned as an error.
    if (const DWORD error = GetLastError(); error != ERROR_FILE_NOT_FOUND) {
        return fromWin32(error);
    }

    ComPtr<IShellLinkW> link;
    HRESULT hr =
        CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link));
    if (SUCCEEDED(hr)) {
        hr = link->SetPath(executable.c_str());
    }
    if (SUCCEEDED(hr)) {
        hr = link->SetWorkingDirectory(folder.c_str());
    }
    if (SUCCEEDED(hr)) {
        hr = link->SetIconLocation(executable.c_str(), 0);
    }
    if (SUCCEEDED(hr)) {
        hr = link->SetDescription(L"Lumenfold");
    }
    if (SUCCEEDED(hr)) {
        hr = link->SetShowCmd(SW_SHOWNORMAL);
    }
    ComPtr<IPersistFile> file;
    if (SUCCEEDED(hr)) {
        hr = link.As(&file);
    }
    if (FAILED(hr)) {
        return hr;
    }
    GUID guid{};
    if (hr = CoCreateGuid(&guid); FAILED(hr)) {
        return hr;
    }
    // A GUID in braces is 38 characters, 32 digits, 4 hyphens and 2 braces, plus the null.
    wchar_t braced[39] = {};
    StringFromGUID2(guid, braced, 39);
    // The link is saved under a unique name in the same folder and then renamed, so a half-written
    // shortcut never appears under the final name.
    const std::filesystem::path temporary = desktop / (std::wstring(braced) + L".tmp");

    StatusCode result = file->Save(temporary.c_str(), TRUE);
    if (SUCCEEDED(result)) {
        // With no flags the move refuses to replace an existing file, which closes the gap between
        // the check above and this point.
        if (MoveFileExW(temporary.c_str(), linkPath.c_str(), 0)) {
            result = kStatusOk;
        } else if (const DWORD error = GetLastError();
                   error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
            result = kStatusNothingToDo;  // another start made it meanwhile
        } else {
            result = fromWin32(error);
        }
    }
    // After a successful move the temporary name is gone, so not found is the normal case.
    // Otherwise this removes what a failed save or move left; a failed clean-up does not change
    // the result.
    if (!DeleteFileW(temporary.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        OutputDebugStringW(L"desktop_shortcut: temporary file cleanup failed\n");
    }
    return result;
}

StatusCode ensureDesktopLink(const std::filesystem::path& configDirectory,
                             const std::filesystem::path& executable) {
    const std::filesystem::path marker =
        configDirectory / std::filesystem::path(std::string(kNoDesktopShortcutMarker));
    // The marker's presence alone switches the shortcut off; its content is not read.
    if (GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return kStatusNothingToDo;
    }
    // On other errors, such as access denied, the marker may well exist, so no link is made
    // against the user's choice.
    if (const DWORD error = GetLastError(); !isNotFound(error)) {
        return fromWin32(error);
    }
    StatusCode status = kStatusOk;
    const std::optional<std::filesystem::path> desktop = userDesktopFolder(status);
    if (!desktop) {
        return status;
    }
    if (executable.empty()) {
        return kStatusBadPathName;
    }
    return createDesktopLinkIfMissing(executable, *desktop);
}

StatusCode ensureDesktopLinkAtStart(const std::filesystem::path& configDirectory,
                                    const std::filesystem::path& executable) {
    StatusCode status = kStatusFail;
    // Path building can throw, for example when memory runs out; nothing may escape here, because
    // a missing shortcut must not stop the start-up.
    try {
        status = ensureDesktopLink(configDirectory, executable);
    } catch (...) {
        status = kStatusFail;
    }
    if (isFailure(status)) {
        OutputDebugStringW(L"desktop_shortcut: creation failed; startup continues\n");
    }
    return status;
}

bool openWithShell(const std::filesystem::path& target) {
    const auto code = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW returns a number dressed as a handle: above 32 is success, the rest are error
    // codes.
    return code > 32;
}

std::wstring explorerSelectParameters(const std::filesystem::path& file) {
    // The quotes keep a path with spaces or commas in one piece: C:\My Clips\a.mp4 becomes
    // /select,"C:\My Clips\a.mp4".
    return L"/select,\"" + file.wstring() + L"\"";
}

// True means that Explorer was launched, not that the file was found and selected.
bool showInFolder(const std::filesystem::path& file) {
    const std::wstring parameters = explorerSelectParameters(file);
    const auto code = reinterpret_cast<INT_PTR>(ShellExecuteW(
        nullptr, L"open", L"explorer.exe", parameters.c_str(), nullptr, SW_SHOWNORMAL));
    return code > 32;
}

std::unique_ptr<EventSounds> makeWindowsEventSounds() {
    return std::make_unique<MessageBeepSounds>();
}

SessionIdleQuery makeWindowsSessionIdle() {
    return []() -> std::optional<std::int64_t> {
        LASTINPUTINFO info{};
        // GetLastInputInfo fails unless the size is filled in first.
        info.cbSize = sizeof info;
        // Example across the wrap: last input at 0xFFFFFF00 and a tick count of 0x00000100 give
        // 0x200, or 512 ms. The DWORD cast comes before widening, so the result is never negative.
        if (!GetLastInputInfo(&info)) {
            return std::nullopt;
        }
        // Both are 32-bit millisecond counts; unsigned subtraction survives the wrap.
        return static_cast<std::int64_t>(static_cast<DWORD>(GetTickCount() - info.dwTime));
    };
}

}  // namespace lumenfold
