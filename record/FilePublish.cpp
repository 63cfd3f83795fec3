#include "record/FilePublish.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

}  // namespace lumenfold
