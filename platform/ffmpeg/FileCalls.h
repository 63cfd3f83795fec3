#pragma once

// The few descriptor calls the FFmpeg pieces make on their own files, for POSIX systems and
// for Windows's C runtime (where a descriptor is the runtime's, opened in binary mode, not
// inherited, and _commit is FlushFileBuffers).
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lumenfold::file_calls {

enum class OpenMode { Read, WriteTruncate, CreateExclusive };

/// A descriptor, or -1 with errno set.
inline int openFile(const std::filesystem::path& path, OpenMode mode) {
#if defined(_WIN32)
    const int flags = mode == OpenMode::Read            ? _O_RDONLY
                      : mode == OpenMode::WriteTruncate ? (_O_WRONLY | _O_CREAT | _O_TRUNC)
                                                        : (_O_WRONLY | _O_CREAT | _O_EXCL);
    return ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
    const int flags = mode == OpenMode::Read            ? O_RDONLY
                      : mode == OpenMode::WriteTruncate ? (O_WRONLY | O_CREAT | O_TRUNC)
                                                        : (O_WRONLY | O_CREAT | O_EXCL);
    return ::open(path.c_str(), flags | O_CLOEXEC, 0644);
#endif
}

inline int closeFile(int fd) {
#if defined(_WIN32)
    return ::_close(fd);
#else
    return ::close(fd);
#endif
}

/// Flushes data and size to the disk (fsync).
inline int syncAll(int fd) {
#if defined(_WIN32)
    return ::_commit(fd);
#else
    return ::fsync(fd);
#endif
}

/// Flushes the data to the disk (fdatasync; Windows flushes everything).
inline int syncData(int fd) {
#if defined(_WIN32)
    return ::_commit(fd);
#else
    return ::fdatasync(fd);
#endif
}

/// Bytes written, or -1 with errno set.
inline long long writeSome(int fd, const void* bytes, std::size_t count) {
#if defined(_WIN32)
    return ::_write(fd, bytes, static_cast<unsigned>(count > (1u << 30) ? (1u << 30) : count));
#else
    return ::write(fd, bytes, count);
#endif
}

/// Bytes read at offset, or -1 with errno set. On Windows it moves the file position: one
/// thread per descriptor.
inline long long readAt(int fd, void* buffer, std::size_t count, std::int64_t offset) {
#if defined(_WIN32)
    if (::_lseeki64(fd, offset, SEEK_SET) < 0) {
        return -1;
    }
    return ::_read(fd, buffer, static_cast<unsigned>(count > (1u << 30) ? (1u << 30) : count));
#else
    return ::pread(fd, buffer, count, static_cast<off_t>(offset));
#endif
}

inline std::int64_t seekFile(int fd, std::int64_t offset, int whence) {
#if defined(_WIN32)
    return ::_lseeki64(fd, offset, whence);
#else
    return ::lseek(fd, static_cast<off_t>(offset), whence);
#endif
}

/// The file's size, or -1 with errno set.
inline std::int64_t fileSize(int fd) {
#if defined(_WIN32)
    struct _stati64 info{};
    return ::_fstati64(fd, &info) == 0 ? info.st_size : -1;
#else
    struct stat info{};
    return ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
#endif
}

}  // namespace lumenfold::file_calls
