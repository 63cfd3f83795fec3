#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "base/FilePublish.h"
#include "settings/IniFileSystem.h"

// The settings file through the POSIX calls.
namespace lumenfold::ini_files {
namespace {

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t done = ::write(fd, data.data(), data.size());
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

enum class ReplaceOutcome { Replaced, NoTemporaryFile, Failed };

// Writes content to a new file beside target and publishes it over target: readers see either
// the old file or the new one, never a part of it, and a killed process leaves the old file.
ReplaceOutcome replaceFileAtomically(const std::filesystem::path& target, std::string_view content,
                                     const struct stat* old) {
    StagingFile staging = StagingFile::besideTarget(target);
    if (staging.status() == statusFromErrno(EACCES) || staging.status() == statusFromErrno(EPERM)) {
        return ReplaceOutcome::NoTemporaryFile;
    }
    if (isFailure(staging.status())) {
        return ReplaceOutcome::Failed;
    }
    if (old != nullptr) {
        // Keep the old file's permissions and owner. Where that is not allowed the new file
        // keeps the defaults, which does not stop the write.
        const bool keptMode = ::fchmod(staging.descriptor(), old->st_mode & 07777) == 0;
        const bool keptOwner = ::fchown(staging.descriptor(), old->st_uid, old->st_gid) == 0;
        static_cast<void>(keptMode);
        static_cast<void>(keptOwner);
    }
    staging.write(content);
    return isFailure(staging.publishReplacing(target)) ? ReplaceOutcome::Failed
                                                       : ReplaceOutcome::Replaced;
}

// Truncates the existing file and writes content into it. Not atomic: a reader, a crash or a
// failed write in between sees an empty or partly written file. Only for files a rename
// cannot replace without losing something.
bool rewriteInPlace(const std::filesystem::path& target, std::string_view content) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat info{};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::ftruncate(fd, 0) == 0 &&
              writeAll(fd, content) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

// Links followed at most, as the kernel does before it gives up with ELOOP.
constexpr int kMaxLinkHops = 40;

}  // namespace

std::optional<std::filesystem::path> followLinks(std::filesystem::path path) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat info{};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return path;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
            return std::nullopt;
        }
        target.resize(static_cast<std::size_t>(length));
        const std::filesystem::path next(target);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return std::nullopt;
}

IniFileRead readWholeFile(const std::filesystem::path& file, std::string& out) {
    out.clear();
    // Non-blocking so that a FIFO in its place cannot hold up the reader; only a regular file
    // is a settings file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return errno == ENOENT ? IniFileRead::Missing : IniFileRead::Failed;
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0 || info.st_size < 0) {
        ::close(fd);
        return IniFileRead::Failed;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return IniFileRead::NotRegular;
    }
    if (static_cast<std::uint64_t>(info.st_size) > kIniFileMaxBytes) {
        ::close(fd);
        return IniFileRead::TooLarge;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ::close(fd);
            return IniFileRead::Failed;
        }
        if (got == 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(got));
        if (out.size() > kIniFileMaxBytes) {  // grew while being read, or reports no size
            ::close(fd);
            return IniFileRead::TooLarge;
        }
    }
    ::close(fd);
    return IniFileRead::Read;
}

// Puts content into target (links already followed). A rename keeps the replacement atomic;
// a file with further hard links, or one whose folder refuses the temporary file, is
// rewritten in place instead, since a rename would leave the other names with the old text,
// or cannot happen at all.
bool storeFile(const std::filesystem::path& target, std::string_view content) {
    struct stat old{};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    const bool regular = exists && S_ISREG(old.st_mode);
    if (regular && old.st_nlink > 1) {
        return rewriteInPlace(target, content);
    }
    switch (replaceFileAtomically(target, content, exists ? &old : nullptr)) {
        case ReplaceOutcome::Replaced:
            return true;
        case ReplaceOutcome::NoTemporaryFile:
            return regular && rewriteInPlace(target, content);
        case ReplaceOutcome::Failed:
            break;
    }
    return false;
}

// The rename would replace a read-only file too; the profile operation refuses to.
bool isWritable(const std::filesystem::path& file) {
    return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0;
}

IniFileKind iniFileKind(const std::filesystem::path& file) {
    struct stat info{};
    if (::stat(file.c_str(), &info) != 0) {
        return {};
    }
    return {true, S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace lumenfold::ini_files
