/*
 * Publishes finished files by flushing the data, renaming, then flushing the folder, in that
 * order, so the final name never refers to unflushed contents. The free functions do this for a
 * file that already exists, while StagingFile owns a temporary file from creation to rename. Its
 * first failure stays in status_, blocks the rename and is what publishing returns.
 */
#include "base/FilePublish.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "base/PathText.h"
#include "base/ProcessId.h"

// What publishing means on every system; the system calls are in FilePublishPosix.cpp and
// FilePublishWin32.cpp.
namespace lumenfold {
namespace {

// Stale temporary files of an earlier process with the same PID can hold a name; the counter
// moves on past them.
constexpr int kMaxStagingAttempts = 100;

// A bare name such as "a.mp4" has no parent path; "." stands in so that the folder can still be
// opened and flushed.
std::filesystem::path folderOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// Fails only when the rename fails. After that the target exists, so reporting a folder flush
// error would make callers treat a published file as unpublished.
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
        std::fprintf(stderr, "file_publish: folder of %s not flushed: %s\n",
                     utf8FromPath(to).c_str(), systemMessage(synced).c_str());
    }
    return kStatusOk;
}

}  // namespace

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
    // For "v/a.mp4" in process 42 the first call gives "v/.a.mp4.42-0.tmp". Staying in the
    // target's folder keeps the later rename inside one file system.
    return folderOf(target) / pathFromUtf8("." + utf8FromPath(target.filename()) + "." +
                                           std::to_string(currentProcessId()) + "-" +
                                           std::to_string(counter.fetch_add(1)) + ".tmp");
}

StagingFile StagingFile::besideTarget(const std::filesystem::path& target, mode_t mode) {
    for (int attempt = 1;; ++attempt) {
        StagingFile file = at(stagingPathFor(target), mode);
        // Only a taken name is worth another try, as each call to stagingPathFor gives a new one.
        // Other errors, and the 100th collision, go back to the caller in status().
        if (file.status() != statusFromErrno(EEXIST) || attempt >= kMaxStagingAttempts) {
            return file;
        }
    }
}

// created_ follows the descriptor: when creation failed, whatever is at path belongs to someone
// else and discard() must not remove it.
StagingFile::StagingFile(std::filesystem::path path, int fd, StatusCode status)
    : path_(std::move(path)), fd_(fd), status_(status), created_(fd >= 0) {}

// The source gives up both descriptor and created_, so its destructor neither closes nor deletes
// the file that moved here.
StagingFile::StagingFile(StagingFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      status_(other.status_),
      created_(std::exchange(other.created_, false)) {}

StagingFile& StagingFile::operator=(StagingFile&& other) noexcept {
    if (this != &other) {
        // Closes this object's current file and deletes it if unpublished, before its path and
        // descriptor are overwritten.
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
    // Comes before the status check because flushing and closing can still fail, and that must
    // stop the rename.
    flushAndClose();
    if (!isFailure(status_)) {
        status_ = renameAndSyncFolder(path_, target, replace);
        if (!isFailure(status_)) {
            // Otherwise discard() would unlink path_, a name another file may hold by now.
            created_ = false;  // the file lives on under target
        }
    }
    const StatusCode result = status_;
    // After a failure this removes the temporary file at once, not only at destruction.
    discard();
    return result;
}

}  // namespace lumenfold
