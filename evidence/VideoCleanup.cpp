#include "evidence/VideoCleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "evidence/StoreLayout.h"

namespace lumenfold {
namespace {

namespace fs = std::filesystem;

// File times count 100 ns ticks since 1601-01-01 UTC.
constexpr std::int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerHour = 36'000'000'000;

// Ticks of a time given as seconds and nanoseconds since 1970. Saturates instead of
// wrapping: a file time beyond what 64-bit ticks hold (after the year 30828 or long before
// 1601) still sorts and compares on the side where it belongs.
std::int64_t fileTimeTicks(std::int64_t seconds, std::int64_t nanoseconds) {
    std::int64_t ticks = 0;
    if (__builtin_mul_overflow(seconds, kTicksPerSecond, &ticks) ||
        __builtin_add_overflow(ticks, nanoseconds / 100 + kTicksFrom1601To1970, &ticks)) {
        return seconds < 0 ? std::numeric_limits<std::int64_t>::min()
                           : std::numeric_limits<std::int64_t>::max();
    }
    return ticks;
}

std::int64_t fileTimeTicks(std::chrono::system_clock::time_point when) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
    return fileTimeTicks(
        seconds.time_since_epoch().count(),
        std::chrono::duration_cast<std::chrono::nanoseconds>(when - seconds).count());
}

// One candidate; a size of 0 marks an entry as already removed.
struct VideoFileEntry {
    fs::path relative;  // below videos/
    std::int64_t lastWriteTime = 0;
    std::uint64_t size = 0;
    // The file the listing saw: whatever takes its name later is not removed in its place.
    dev_t device = 0;
    ino_t inode = 0;
};

// Owns one open folder.
class FolderHandle {
  public:
    FolderHandle() = default;
    explicit FolderHandle(int fd) : fd_(fd) {}
    ~FolderHandle() { reset(); }
    FolderHandle(FolderHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FolderHandle& operator=(FolderHandle&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int get() const { return fd_; }

  private:
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    int fd_ = -1;
};

// Opens the folder `name` inside `parent`. A link in its place fails (ELOOP, ENOTDIR): it is
// not a folder of the store, wherever it points.
int openFolderAt(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Failures to open a listed folder that skip it rather than end the walk: refused for lack of
// permission, or no longer a folder (removed or replaced since it was listed).
bool isSkippedOpenError(int error) {
    return error == EACCES || error == EPERM || error == ENOENT || error == ENOTDIR ||
           error == ELOOP;
}

// Collects the .mp4 files below the folder open as `folder` (taken over and closed here) whose
// path below videos/ is `relative`, depth first. Links are neither followed nor collected.
// Extensions compare by byte: ".MP4" and ".Mp4" are not candidates. A file whose attributes
// cannot be read is left out. False when a listing error must end the whole walk; what was
// collected until then stays.
bool collectVideoFiles(int folder, const fs::path& relative, std::vector<VideoFileEntry>& out) {
    DIR* listing = ::fdopendir(folder);
    if (listing == nullptr) {
        ::close(folder);
        return false;
    }
    const int fd = ::dirfd(listing);
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            ok = errno == 0;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat info{};
        bool haveInfo = false;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            haveInfo = true;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            const int child = openFolderAt(fd, entry->d_name);
            if (child < 0) {
                if (isSkippedOpenError(errno)) {
                    continue;
                }
                ok = false;
                break;
            }
            if (!collectVideoFiles(child, relative / name, out)) {
                ok = false;
                break;
            }
        } else if (type == DT_REG && fs::path(name).extension() == ".mp4") {
            if ((!haveInfo && ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) ||
                !S_ISREG(info.st_mode) || info.st_size < 0) {
                continue;
            }
            out.push_back({relative / name,
                           fileTimeTicks(info.st_mtim.tv_sec, info.st_mtim.tv_nsec),
                           static_cast<std::uint64_t>(info.st_size), info.st_dev, info.st_ino});
        }
    }
    ::closedir(listing);
    return ok;
}

// Removes listed files relative to the videos/ folder opened when the run began, walking down
// one folder at a time without following links and unlinking the name inside the last one.
// No path is resolved again from the top, so no link put in place of a folder since the
// listing can lead a removal outside the data directory.
class VideoRemover {
  public:
    explicit VideoRemover(int videos) : videos_(videos) {}

    bool remove(const VideoFileEntry& entry) {
        const int folder = open(entry.relative.parent_path());
        if (folder < 0) {
            return false;
        }
        const std::string name = entry.relative.filename().string();
        struct stat info{};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || info.st_dev != entry.device || info.st_ino != entry.inode) {
            return false;
        }
        return ::unlinkat(folder, name.c_str(), 0) == 0;
    }

  private:
    // The folder below videos/; the last one opened is kept, since entries of one folder
    // often follow each other.
    int open(const fs::path& relative) {
        if (relative.empty()) {
            return videos_;
        }
        if (last_.isOpen() && lastPath_ == relative) {
            return last_.get();
        }
        last_ = FolderHandle();
        FolderHandle current;
        int at = videos_;
        for (const fs::path& part : relative) {
            FolderHandle next(openFolderAt(at, part.c_str()));
            if (!next.isOpen()) {
                return -1;
            }
            current = std::move(next);
            at = current.get();
        }
        last_ = std::move(current);
        lastPath_ = relative;
        return last_.get();
    }

    int videos_;
    FolderHandle last_;
    fs::path lastPath_;
};

}  // namespace

std::optional<std::uint64_t> availableDiskBytes(const std::filesystem::path& path) {
    struct statvfs info{};
    if (::statvfs(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

void cleanupVideos(const std::filesystem::path& dataDirectory, std::uint32_t retentionDays,
                   bool deleteOldWhenLowSpace, const CleanupEnvironment& environment) {
    if (retentionDays < 1 || retentionDays > 90) {
        return;
    }
    // Relative to the current folder, an empty or relative data directory could name anything.
    const std::optional<fs::path> data = normalDataDirectory(dataDirectory);
    if (!data) {
        return;
    }
    // The data directory itself may be a link the user chose; below it nothing is followed.
    const FolderHandle dataFolder(::open(data->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dataFolder.isOpen()) {
        return;
    }
    const FolderHandle videos(openFolderAt(dataFolder.get(), "videos"));
    if (!videos.isOpen()) {
        return;
    }

    std::vector<VideoFileEntry> entries;
    if (const int listing = ::fcntl(videos.get(), F_DUPFD_CLOEXEC, 0); listing >= 0) {
        collectVideoFiles(listing, {}, entries);
    }
    std::sort(entries.begin(), entries.end(), [](const VideoFileEntry& a, const VideoFileEntry& b) {
        return a.lastWriteTime < b.lastWriteTime;
    });
    if (environment.afterListing) {
        environment.afterListing();
    }

    VideoRemover remover(videos.get());
    const std::int64_t cutoff = fileTimeTicks(environment.now()) -
                                static_cast<std::int64_t>(retentionDays) * 24 * kTicksPerHour;
    for (VideoFileEntry& entry : entries) {
        if (entry.lastWriteTime < cutoff && remover.remove(entry)) {
            entry.size = 0;
        }
    }

    if (!deleteOldWhenLowSpace) {
        return;
    }
    const std::optional<std::uint64_t> available = environment.availableBytes(*data);
    if (!available || *available >= kLowSpaceStartBytes) {
        return;
    }
    // Never measured again: the first figure plus what this pass removed.
    std::uint64_t running = *available;
    for (VideoFileEntry& entry : entries) {
        if (running >= kLowSpaceGoalBytes) {
            break;
        }
        if (entry.size == 0 || !remover.remove(entry)) {
            continue;
        }
        running += entry.size;
        entry.size = 0;
    }
}

VideoCleanupThread::VideoCleanupThread(Job job) : job_(std::move(job)) {
    if (!job_) {
        job_ = [](const CleanupRequest& request) {
            cleanupVideos(request.dataDirectory, request.videoRetentionDays,
                          request.deleteOldWhenLowSpace);
        };
    }
}

VideoCleanupThread::~VideoCleanupThread() {
    wait();
}

void VideoCleanupThread::start(CleanupRequest request) {
    // The job ignores the stop token: a cleanup run is never interrupted.
    worker_.start(
        [job = job_, request = std::move(request)](const std::stop_token&) { job(request); });
}

void VideoCleanupThread::wait() {
    worker_.join();
}

}  // namespace lumenfold
