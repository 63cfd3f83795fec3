#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

// The start-up recovery's file-system steps, one source per system (RecordingRecoveryPosix.cpp,
// RecordingRecoveryWin32.cpp).
namespace lumenfold::leftover_files {

/// What the recovery needs to know of a file.
struct FileFacts {
    std::uint64_t device = 0;  ///< with inode, which file this is (volume and file index)
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point lastWrite;
};

/// The regular file at path itself (a link in its place is not followed); nothing otherwise.
std::optional<FileFacts> regularFileFacts(const std::filesystem::path& path);

/// The temporary file, opened and locked for the time of its recovery: two processes that
/// start at once on the same data directory never both finish it. While it is held, the file
/// can still be read, renamed and removed by this process.
class LockedLeftover {
  public:
    explicit LockedLeftover(const std::filesystem::path& path);
    ~LockedLeftover();
    LockedLeftover(const LockedLeftover&) = delete;
    LockedLeftover& operator=(const LockedLeftover&) = delete;

    /// The file's facts when this process now holds the file and the file still has its name
    /// (another recovery may have finished it between the listing and the lock).
    std::optional<FileFacts> lock();

  private:
    std::intptr_t handle_;  ///< a descriptor, or a Windows handle
};

/// Sets a file's last write time (its access time stays).
void setLastWrite(const std::filesystem::path& path, std::chrono::system_clock::time_point when);

}  // namespace lumenfold::leftover_files
