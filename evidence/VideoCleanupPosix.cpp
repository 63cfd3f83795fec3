#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "evidence/VideoFiles.h"

// The cleanup's listing and removal with the POSIX calls relative to open folders (openat,
// fstatat, unlinkat).
namespace lumenfold::video_files {
namespace {

namespace fs = std::filesystem;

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
// path below videos/ is `relative`. False when a listing error must end the whole walk.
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
            out.push_back(
                {relative / name, fileTimeTicks(info.st_mtim.tv_sec, info.st_mtim.tv_nsec),
                 static_cast<std::uint64_t>(info.st_size), static_cast<std::uint64_t>(info.st_dev),
                 static_cast<std::uint64_t>(info.st_ino)});
        }
    }
    ::closedir(listing);
    return ok;
}

// Removes listed files relative to the videos/ folder opened when the run began, walking down
// one folder at a time without following links and unlinking the name inside the last one.
// No path is resolved again from the top, so no link put in place of a folder since the
// listing can lead a removal outside the data directory.
class PosixVideoFolder final : public VideoFolder {
  public:
    explicit PosixVideoFolder(FolderHandle videos) : videos_(std::move(videos)) {}

    std::vector<VideoFileEntry> list() override {
        std::vector<VideoFileEntry> entries;
        if (const int listing = ::fcntl(videos_.get(), F_DUPFD_CLOEXEC, 0); listing >= 0) {
            collectVideoFiles(listing, {}, entries);
        }
        return entries;
    }

    bool remove(const VideoFileEntry& entry) override {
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
            return videos_.get();
        }
        if (last_.isOpen() && lastPath_ == relative) {
            return last_.get();
        }
        last_ = FolderHandle();
        FolderHandle current;
        int at = videos_.get();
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

    FolderHandle videos_;
    FolderHandle last_;
    fs::path lastPath_;
};

}  // namespace

std::unique_ptr<VideoFolder> openVideoFolder(const std::filesystem::path& data) {
    const FolderHandle dataFolder(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dataFolder.isOpen()) {
        return nullptr;
    }
    FolderHandle videos(openFolderAt(dataFolder.get(), "videos"));
    if (!videos.isOpen()) {
        return nullptr;
    }
    return std::make_unique<PosixVideoFolder>(std::move(videos));
}

}  // namespace lumenfold::video_files
