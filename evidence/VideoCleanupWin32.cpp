#include <windows.h>

#include <string>
#include <utility>

#include "evidence/VideoFiles.h"

// The cleanup's listing and removal with the Win32 calls. Windows resolves names only from the
// top, so the walk refuses every reparse point (symbolic links, junctions) below videos/, holds
// videos/ open without delete sharing (it cannot be renamed or replaced during the run), and
// removes a file through a handle of its own after checking that it is the file the listing saw.
namespace lumenfold::video_files {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class Handle {
  public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) {
            ::CloseHandle(handle_);
        }
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

std::int64_t ticksOf(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                     time.dwLowDateTime);
}

bool isPlainFolder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The file's identity: its volume and its index on the volume.
bool identify(const fs::path& file, std::uint64_t& volume, std::uint64_t& index) {
    const Handle handle(::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle.valid() || !::GetFileInformationByHandle(handle.get(), &info)) {
        return false;
    }
    volume = info.dwVolumeSerialNumber;
    index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// Failures to list a folder that skip it rather than end the walk.
bool isSkippedListError(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_FILE_NOT_FOUND ||
           error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY;
}

class Win32VideoFolder final : public VideoFolder {
  public:
    Win32VideoFolder(fs::path videos, Handle held)
        : videos_(std::move(videos)), held_(std::move(held)) {}

    std::vector<VideoFileEntry> list() override {
        std::vector<VideoFileEntry> entries;
        collect({}, entries);
        return entries;
    }

    bool remove(const VideoFileEntry& entry) override {
        // No folder on the way may have become a link since the listing.
        fs::path folder = videos_;
        for (const fs::path& part : entry.relative.parent_path()) {
            folder /= part;
            if (!isPlainFolder(::GetFileAttributesW(folder.c_str()))) {
                return false;
            }
        }
        const Handle file(::CreateFileW((videos_ / entry.relative).c_str(),
                                        DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info) ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
                0) {
            return false;
        }
        const std::uint64_t index =
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        if (info.dwVolumeSerialNumber != entry.device || index != entry.inode) {
            return false;
        }
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        return ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                            sizeof disposition) != 0;
    }

  private:
    // False when a listing error must end the whole walk.
    bool collect(const fs::path& relative, std::vector<VideoFileEntry>& out) {
        const fs::path folder = relative.empty() ? videos_ : videos_ / relative;
        WIN32_FIND_DATAW found{};
        const HANDLE search = ::FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found,
                                                 FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            return error == ERROR_FILE_NOT_FOUND || isSkippedListError(error);
        }
        bool ok = true;
        do {
            const std::wstring_view name = found.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                continue;  // links are neither followed nor collected
            }
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                if (!collect(relative / name, out)) {
                    ok = false;
                    break;
                }
            } else if (name.size() > 4 && name.substr(name.size() - 4) == L".mp4") {
                VideoFileEntry entry;
                entry.relative = relative / name;
                entry.lastWriteTime = ticksOf(found.ftLastWriteTime);
                entry.size =
                    (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
                if (identify(folder / name, entry.device, entry.inode)) {
                    out.push_back(std::move(entry));
                }
            }
        } while (::FindNextFileW(search, &found));
        if (ok && ::GetLastError() != ERROR_NO_MORE_FILES) {
            ok = false;
        }
        ::FindClose(search);
        return ok;
    }

    fs::path videos_;
    Handle held_;
};

}  // namespace

std::unique_ptr<VideoFolder> openVideoFolder(const std::filesystem::path& data) {
    const fs::path videos = data / L"videos";
    if (!isPlainFolder(::GetFileAttributesW(videos.c_str()))) {
        return nullptr;
    }
    // Held without delete sharing: videos/ cannot be renamed or replaced while the run lasts.
    Handle held(::CreateFileW(videos.c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held.valid()) {
        return nullptr;
    }
    return std::make_unique<Win32VideoFolder>(videos, std::move(held));
}

}  // namespace lumenfold::video_files
