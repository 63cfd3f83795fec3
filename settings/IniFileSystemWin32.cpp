/*
 * Finds, reads and replaces a small text file through Win32 calls. A write expects a path already
 * resolved by followLinks; storeFile then chooses between publishing a staged file over the target
 * and rewriting the target in place. Reading checks kind and size on the open handle, so the
 * checks apply to the very file whose bytes are then read. Nothing is kept between calls.
 */
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "base/FilePublish.h"
#include "settings/IniFileSystem.h"

// The settings file through the Win32 calls. Files are opened sharing read, write and delete,
// so that the file stays usable by a reader at the same time, as on POSIX systems.
namespace lumenfold::ini_files {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Links followed at most before a loop is assumed.
constexpr int kMaxLinkHops = 40;

// Owns one file handle and closes it on every return path. Copying is deleted because two owners
// would close the same handle twice. CreateFileW reports failure as INVALID_HANDLE_VALUE, not
// null, so valid() compares with that.
class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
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

bool isRegular(const BY_HANDLE_FILE_INFORMATION& info) {
    return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::uint64_t sizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
    // The high half is widened before the shift, since shifting a 32-bit DWORD by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

bool writeAll(HANDLE file, std::string_view data) {
    while (!data.empty()) {
        DWORD done = 0;
        // WriteFile takes a 32-bit length, so larger data goes out in pieces of at most 1 GiB: 2.5
        // GiB takes at least three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        // A successful call that wrote nothing counts as failure, otherwise the loop would never
        // end.
        if (!::WriteFile(file, data.data(), chunk, &done, nullptr) || done == 0) {
            return false;
        }
        data.remove_prefix(done);
    }
    return true;
}

// Truncates the existing file and writes content into it. Not atomic: only for files a
// rename cannot replace without losing something (further hard links).
bool rewriteInPlace(const std::filesystem::path& target, std::string_view content) {
    // TRUNCATE_EXISTING fails on a missing file instead of creating one. Once the open succeeds
    // the old text is gone, before the first new byte is written.
    const Handle file(::CreateFileW(target.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                    TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid() && writeAll(file.get(), content) && ::FlushFileBuffers(file.get());
}

}  // namespace

IniFileKind iniFileKind(const std::filesystem::path& file) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) {
        return {};
    }
    const bool regular =
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    return {true, regular,
            (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
}

std::optional<std::filesystem::path> followLinks(std::filesystem::path path) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        std::error_code error;
        // The error is not looked at here: a missing path is simply not a symbolic link, so it is
        // returned as the file to create.
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
            return path;
        }
        const std::filesystem::path next = std::filesystem::read_symlink(path, error);
        if (error || next.empty()) {
            return std::nullopt;
        }
        // A relative link target counts from the link's own folder, not the working directory:
        // C:\a\s.ini pointing to ..\b\t.ini becomes C:\a\..\b\t.ini.
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return std::nullopt;
}

IniFileRead readWholeFile(const std::filesystem::path& file, std::string& out) {
    out.clear();
    // Backup semantics let the open succeed on a directory, which then ends as NotRegular below
    // instead of Failed.
    const Handle handle(::CreateFileW(file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? IniFileRead::Missing
                                                                              : IniFileRead::Failed;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info)) {
        return IniFileRead::Failed;
    }
    if (!isRegular(info) || ::GetFileType(handle.get()) != FILE_TYPE_DISK) {
        return IniFileRead::NotRegular;
    }
    if (sizeOf(info) > kIniFileMaxBytes) {
        return IniFileRead::TooLarge;
    }
    char buffer[8192];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(handle.get(), buffer, sizeof buffer, &got, nullptr)) {
            return IniFileRead::Failed;
        }
        if (got == 0) {
            break;
        }
        out.append(buffer, got);
        // Exactly kIniFileMaxBytes is still accepted. From here on out may hold part of the text
        // on failure, so only the outcome Read makes it usable.
        if (out.size() > kIniFileMaxBytes) {  // grew while being read
            return IniFileRead::TooLarge;
        }
    }
    return IniFileRead::Read;
}

bool storeFile(const std::filesystem::path& target, std::string_view content) {
    bool regular = false;
    DWORD links = 1;
    {
        // Access 0 asks for metadata only, so this works without read or write rights. The inner
        // scope closes the handle before the target is replaced. If the open fails, the defaults
        // stand and the write takes the staging path.
        const Handle existing(::CreateFileW(target.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        if (existing.valid() && ::GetFileInformationByHandle(existing.get(), &info)) {
            regular = isRegular(info);
            links = info.nNumberOfLinks;
        }
    }
    if (regular && links > 1) {
        return rewriteInPlace(target, content);
    }
    StagingFile staging = StagingFile::besideTarget(target);
    if (staging.status() == statusFromErrno(EACCES)) {
        // Rewriting needs an existing regular file; for a new file a refused staging file means
        // the write fails.
        return regular && rewriteInPlace(target, content);
    }
    if (isFailure(staging.status())) {
        return false;
    }
    staging.write(content);
    return !isFailure(staging.publishReplacing(target));
}

// Goes by the read-only attribute alone, not by access rights. A path that cannot be queried
// counts as not writable, so a caller about to create a file must test for existence separately.
bool isWritable(const std::filesystem::path& file) {
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

}  // namespace lumenfold::ini_files
