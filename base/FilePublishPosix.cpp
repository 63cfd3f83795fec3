#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/FilePublish.h"

// Publishing with the POSIX calls: fsync, renameat2 without replacing (or its stand-ins), rename.
namespace lumenfold {
namespace {

StatusCode syncPath(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        return statusFromErrno(errno);
    }
    const int result = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    return result == 0 ? kStatusOk : statusFromErrno(err);
}

// Errors that mean "this file system cannot do that", not "that failed".
bool unsupported(int err) {
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EPERM;
}

}  // namespace

StatusCode syncFile(const std::filesystem::path& file) {
    return syncPath(file, O_RDONLY);
}

StatusCode syncDirectory(const std::filesystem::path& directory) {
    return syncPath(directory, O_RDONLY | O_DIRECTORY);
}

StatusCode renameWithoutReplacing(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return kStatusOk;
    }
    int err = errno;
    if (!unsupported(err)) {
        return statusFromErrno(err);
    }
    // No atomic no-replace rename here (some network file systems): a hard link refuses an
    // existing name just as well.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return kStatusOk;
    }
    err = errno;
    if (!unsupported(err) && err != EMLINK) {
        return statusFromErrno(err);
    }
    // No hard links either (FAT): claim the name by exclusive creation, then replace only the
    // claim. Another writer sees the claim and picks the next name.
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return statusFromErrno(errno);
    }
    ::close(fd);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        err = errno;
        ::unlink(to.c_str());
        return statusFromErrno(err);
    }
    return kStatusOk;
}

StatusCode renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? kStatusOk : statusFromErrno(errno);
}

StagingFile StagingFile::at(std::filesystem::path temporary, mode_t mode) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        return StagingFile(std::move(temporary), -1, statusFromErrno(errno));
    }
    return StagingFile(std::move(temporary), fd, kStatusOk);
}

StatusCode StagingFile::write(std::span<const std::uint8_t> bytes) {
    while (!isFailure(status_) && !bytes.empty()) {
        const ssize_t done = ::write(fd_, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            status_ = statusFromErrno(done < 0 ? errno : EIO);
            break;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(done));
    }
    return status_;
}

void StagingFile::flushAndClose() {
    if (!isFailure(status_) && fd_ >= 0 && ::fsync(fd_) != 0) {
        status_ = statusFromErrno(errno);
    }
    if (fd_ >= 0) {
        // close reports what the write-back left over (a full network disk shows up here).
        if (::close(std::exchange(fd_, -1)) != 0 && !isFailure(status_)) {
            status_ = statusFromErrno(errno);
        }
    }
}

void StagingFile::discard() {
    if (fd_ >= 0) {
        ::close(std::exchange(fd_, -1));
    }
    if (created_) {
        ::unlink(path_.c_str());
        created_ = false;
    }
}

}  // namespace lumenfold
