#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Temporary files and folders for tests that touch the file system.
namespace lumenfold::test {

/// A fresh directory under the system's temporary directory, removed with everything in it
/// (folders a test made unreadable are opened up first).
class TempDirectory {
  public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return path_ / relative;
    }

    /// Writes a file below the directory (creating its folders) and returns its full path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes = {});

    /// Creates a folder below the directory with its parents and returns its full path.
    std::filesystem::path makeDirectory(const std::filesystem::path& relative);

    /// Sets a folder's permission bits; restored to rwxr-xr-x before removal.
    void restrict(const std::filesystem::path& relative, std::filesystem::perms permissions);

  private:
    std::filesystem::path path_;
    std::vector<std::filesystem::path> restricted_;
};

/// Sets an environment variable (nothing: unsets it) for the life of the object.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

/// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);

/// Writes content to a file, creating its directory; throws on error.
void writeFile(const std::filesystem::path& file, std::string_view content);

/// Names of the entries directly inside a directory, sorted.
std::vector<std::string> entryNames(const std::filesystem::path& directory);

/// Sets the last-write time of a file.
void setLastWrite(const std::filesystem::path& path, std::chrono::system_clock::time_point when);

/// Sets the last-write time of a file to a whole second, any the file system holds (times past
/// 2262 do not fit a system_clock time point).
void setLastWrite(const std::filesystem::path& path, std::chrono::sys_seconds when);

/// The last-write time of a file in whole seconds, as the file system keeps it.
std::chrono::sys_seconds lastWriteSeconds(const std::filesystem::path& path);

/// The wall-clock time of a local date and time (as the platform's local time zone sees it).
std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour = 12,
                                                int minute = 0, int second = 0,
                                                int millisecond = 0);

/// localTime to the second, for dates a system_clock time point cannot hold.
std::chrono::sys_seconds localTimeSeconds(int year, int month, int day, int hour = 12,
                                          int minute = 0, int second = 0);

/// A clock that returns the given readings in order and then keeps returning the last one.
std::function<std::chrono::system_clock::time_point()> sequenceClock(
    std::vector<std::chrono::system_clock::time_point> readings);

/// Runs body in a forked child and returns its result, or nothing when the child did not
/// end normally. Lets a test change process-wide limits or identity without touching the
/// test process.
std::optional<bool> runInChild(const std::function<bool()>& body);

/// For use inside runInChild: gives up the power to override file permissions (a root test
/// process becomes the unprivileged user 65534); ends the child as failed when it cannot.
void dropFilePrivilegesInChild();

/// Runs work on a thread whose permission checks are not bypassed (root's file-access
/// capabilities dropped for that thread only). False when that cannot be arranged, or when
/// the folder probe can still be listed there; work then does not run.
bool runWithPermissionChecks(const std::filesystem::path& refusedProbe,
                             const std::function<void()>& work);

}  // namespace lumenfold::test
