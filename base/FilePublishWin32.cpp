#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/FilePublish.h"
#include "base/Win32Status.h"

// Publishing with the Win32 calls: the C runtime's descriptors (_commit is FlushFileBuffers),
// MoveFileExW with MOVEFILE_WRITE_THROUGH, which returns only once the rename is on the disk.
namespace lumenfold {
namespace {

// Windows reports the current state of a folder entry only through the file itself, so the
// rename's write-through stands for the folder flush of POSIX systems.
StatusCode moveFile(const std::filesystem::path& from, const std::filesystem::path& to,
                    DWORD flags) {
    if (::MoveFileExW(from.c_str(), to.c_str(), flags | MOVEFILE_WRITE_THROUGH)) {
        return kStatusOk;
    }
    return lastWin32Status();
}

}  // namespace

StatusCode syncFile(const std::filesystem::path& file) {
    // FlushFileBuffers needs write access.
    HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return lastWin32Status();
    }
    const StatusCode status = ::FlushFileBuffers(handle) ? kStatusOk : lastWin32Status();
    ::CloseHandle(handle);
    return status;
}

StatusCode syncDirectory(const std::filesystem::path& directory) {
    // Renames are written through (moveFile); only check that the folder is there.
    const DWORD attributes = ::GetFileAttributesW(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return lastWin32Status();
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kStatusOk : statusFromErrno(ENOTDIR);
}

StatusCode renameWithoutReplacing(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target fails the move (ERROR_ALREADY_EXISTS).
    return moveFile(from, to, 0);
}

StatusCode renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return moveFile(from, to, MOVEFILE_REPLACE_EXISTING);
}

StagingFile StagingFile::at(std::filesystem::path temporary, mode_t mode) {
    // Only the owner's write bit means anything on Windows (a read-only file without it).
    const int permissions = (mode & 0200) != 0 ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
    const int fd = ::_wopen(temporary.c_str(),
                            _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, permissions);
    if (fd < 0) {
        return StagingFile(std::move(temporary), -1, statusFromErrno(errno));
    }
    return StagingFile(std::move(temporary), fd, kStatusOk);
}

StatusCode StagingFile::write(std::span<const std::uint8_t> bytes) {
    while (!isFailure(status_) && !bytes.empty()) {
        // _write takes an unsigned int count.
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
        const int done = ::_write(fd_, bytes.data(), chunk);
        if (done <= 0) {
            status_ = statusFromErrno(done < 0 ? errno : EIO);
            break;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(done));
    }
    return status_;
}

void StagingFile::flushAndClose() {
    if (!isFailure(status_) && fd_ >= 0 && ::_commit(fd_) != 0) {
        status_ = statusFromErrno(errno);
    }
    if (fd_ >= 0) {
        if (::_close(std::exchange(fd_, -1)) != 0 && !isFailure(status_)) {
            status_ = statusFromErrno(errno);
        }
    }
}

void StagingFile::discard() {
    if (fd_ >= 0) {
        ::_close(std::exchange(fd_, -1));
    }
    if (created_) {
        ::_wunlink(path_.c_str());
        created_ = false;
    }
}

}  // namespace lumenfold
