#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/Status.h"

// Putting a file in place for good: its bytes flushed to the disk first, then one rename onto
// its final name, then the folder flushed so that the rename itself survives a power cut. A
// reader sees the old state or the whole new file, never a part of it; a process killed on the
// way leaves at most its temporary file, never a cut-short file under the final name. Videos,
// photos, the settings file and the desktop launcher are all published this way.
namespace lumenfold {

/// Flushes a file's data and size to the disk.
StatusCode syncFile(const std::filesystem::path& file);

/// Flushes a directory's entries (a rename or removal inside it) to the disk.
StatusCode syncDirectory(const std::filesystem::path& directory);

/// Renames from to `to` inside one file system unless `to` already exists, which gives
/// statusFromErrno(EEXIST) and changes nothing. An existing file is never replaced, also on
/// file systems without an atomic no-replace rename.
StatusCode renameWithoutReplacing(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

/// Renames from onto `to` inside one file system, replacing a file there in one step.
StatusCode renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

/// Flushes a finished file, renames it onto target without replacing anything
/// (statusFromErrno(EEXIST) when target exists) and flushes target's folder. On failure the
/// file stays where it was.
StatusCode publishWithoutReplacing(const std::filesystem::path& finished,
                                   const std::filesystem::path& target);

/// publishWithoutReplacing, except that a file at target is replaced (in one step: a reader
/// sees the old file or the new one).
StatusCode publishReplacing(const std::filesystem::path& finished,
                            const std::filesystem::path& target);

/// A fresh hidden name beside target for the file that becomes target:
/// ".NAME.PID-N.tmp", N counting up in this process. Names starting with "." are never
/// evidence, so the query does not list such a file while it is written (or after a kill).
std::filesystem::path stagingPathFor(const std::filesystem::path& target);

/// A new file written under a temporary name and then published at its final one. Created
/// exclusively (an existing file is never opened); removed again when it goes out of scope
/// unpublished, so an error path leaves nothing. Only a killed process leaves it behind.
/// One object belongs to one thread; different objects may be used on different threads.
class StagingFile {
  public:
    /// A new file under a fresh stagingPathFor(target) name; mode before the umask.
    static StagingFile besideTarget(const std::filesystem::path& target, mode_t mode = 0666);
    /// A new file at exactly temporary (statusFromErrno(EEXIST) when something is there).
    static StagingFile at(std::filesystem::path temporary, mode_t mode = 0666);

    StagingFile(StagingFile&& other) noexcept;
    StagingFile& operator=(StagingFile&& other) noexcept;
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;
    ~StagingFile();

    /// kStatusOk while the file is open and every write so far succeeded; else the first
    /// failure (from creating it, say statusFromErrno(EACCES), or from a write).
    StatusCode status() const { return status_; }
    const std::filesystem::path& path() const { return path_; }
    /// The open file (for its owner and mode); -1 when it could not be created.
    int descriptor() const { return fd_; }

    /// Appends all of bytes (retrying short writes); the first failure sticks.
    StatusCode write(std::span<const std::uint8_t> bytes);
    StatusCode write(std::string_view bytes);

    /// Flushes and closes the file, then renames it onto target without replacing
    /// (statusFromErrno(EEXIST) when target exists) and flushes target's folder. On failure the
    /// temporary file is removed.
    StatusCode publish(const std::filesystem::path& target);
    /// publish, replacing a file at target.
    StatusCode publishReplacing(const std::filesystem::path& target);

  private:
    StagingFile(std::filesystem::path path, int fd, StatusCode status);
    StatusCode finish(const std::filesystem::path& target, bool replace);
    /// Flushes the file to the disk and closes it; the first failure sticks in status_.
    void flushAndClose();
    void discard();

    std::filesystem::path path_;
    int fd_ = -1;
    StatusCode status_ = kStatusOk;
    bool created_ = false;  ///< the file at path_ is this object's to remove
};

}  // namespace lumenfold
