#include "base/FilePublish.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

namespace lumenfold {
namespace {

// Stale temporary files of an earlier process with the same PID can hold a name; the counter
// moves on past them.
constexpr int kMaxStagingAttempts = 100;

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

std::filesystem::path folderOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

StatusCode renameAndSyncFolder(const std::filesystem::path& from, const std::filesystem::path& to,
                               bool replace) {
    const StatusCode renamed =
        replace ? renameReplacing(from, to) : renameWithoutReplacing(from, to);
    if (isFailure(renamed)) {
        return renamed;
    }
    // The file is in place; a folder that cannot be flushed only leaves the rename to the
    // file system's own write-back.
    if (const StatusCode synced = syncDirectory(folderOf(to)); isFailure(synced)) {
        std::fprintf(stderr, "file_publish: folder of %s not flushed: %s\n", to.c_str(),
                     systemMessage(synced).c_str());
    }
    return kStatusOk;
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

StatusCode publishWithoutReplacing(const std::filesystem::path& finished,
                                   const std::filesystem::path& target) {
    if (const StatusCode synced = syncFile(finished); isFailure(synced)) {
        return synced;
    }
    return renameAndSyncFolder(finished, target, false);
}

StatusCode publishReplacing(const std::filesystem::path& finished,
                            const std::filesystem::path& target) {
    if (const StatusCode synced = syncFile(finished); isFailure(synced)) {
        return synced;
    }
    return renameAndSyncFolder(finished, target, true);
}

std::filesystem::path stagingPathFor(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    return folderOf(target) / ("." + target.filename().string() + "." + std::to_string(::getpid()) +
                               "-" + std::to_string(counter.fetch_add(1)) + ".tmp");
}

StagingFile StagingFile::besideTarget(const std::filesystem::path& target, mode_t mode) {
    for (int attempt = 1;; ++attempt) {
        StagingFile file = at(stagingPathFor(target), mode);
        if (file.status() != statusFromErrno(EEXIST) || attempt >= kMaxStagingAttempts) {
            return file;
        }
    }
}

StagingFile StagingFile::at(std::filesystem::path temporary, mode_t mode) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        return StagingFile(std::move(temporary), -1, statusFromErrno(errno));
    }
    return StagingFile(std::move(temporary), fd, kStatusOk);
}

StagingFile::StagingFile(std::filesystem::path path, int fd, StatusCode status)
    : path_(std::move(path)), fd_(fd), status_(status), created_(fd >= 0) {}

StagingFile::StagingFile(StagingFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      status_(other.status_),
      created_(std::exchange(other.created_, false)) {}

StagingFile& StagingFile::operator=(StagingFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        status_ = other.status_;
        created_ = std::exchange(other.created_, false);
    }
    return *this;
}

StagingFile::~StagingFile() {
    discard();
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

StatusCode StagingFile::write(std::string_view bytes) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

StatusCode StagingFile::publish(const std::filesystem::path& target) {
    return finish(target, false);
}

StatusCode StagingFile::publishReplacing(const std::filesystem::path& target) {
    return finish(target, true);
}

StatusCode StagingFile::finish(const std::filesystem::path& target, bool replace) {
    if (!isFailure(status_) && fd_ >= 0 && ::fsync(fd_) != 0) {
        status_ = statusFromErrno(errno);
    }
    if (fd_ >= 0) {
        // close reports what the write-back left over (a full network disk shows up here).
        if (::close(std::exchange(fd_, -1)) != 0 && !isFailure(status_)) {
            status_ = statusFromErrno(errno);
        }
    }
    if (!isFailure(status_)) {
        status_ = renameAndSyncFolder(path_, target, replace);
        if (!isFailure(status_)) {
            created_ = false;  // the file lives on under target
        }
    }
    const StatusCode result = status_;
    discard();
    return result;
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
