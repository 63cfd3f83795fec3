#include "record/RecordingRecovery.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <format>
#include <system_error>
#include <utility>

#include "base/FilePublish.h"
#include "base/PathText.h"
#include "evidence/StoreLayout.h"
#include "record/LeftoverFiles.h"

namespace lumenfold {
namespace {

namespace fs = std::filesystem;

// Names taken by other writers between choosing a name and renaming onto it.
constexpr int kMaxNameAttempts = 100;

void logLine(const std::string& line) {
    std::fprintf(stderr, "recording_recovery: %s\n", line.c_str());
}

// Failures that say nothing about the file: the next start may well succeed.
bool isPassingFailure(StatusCode status) {
    switch (errnoFromStatus(status)) {
        case ENOSPC:
#if defined(EDQUOT)
        case EDQUOT:
#endif
        case EIO:
        case EROFS:
        case EACCES:
        case EPERM:
        case ENOMEM:
        case EMFILE:
        case ENFILE:
        case EINTR:
            return true;
        default:
            return status == kStatusOutOfMemory;
    }
}

std::string describe(StatusCode status) {
    const std::string message = systemMessage(status);
    return std::format("0x{:08X}{}{}", static_cast<std::uint32_t>(status),
                       message.empty() ? "" : " ", message);
}

using leftover_files::FileFacts;
using leftover_files::LockedLeftover;

// Removes a temporary file and makes the removal last.
bool removeLeftover(const fs::path& leftover) {
    std::error_code ec;
    if (!fs::remove(leftover, ec) || ec) {
        return false;
    }
    syncDirectory(leftover.parent_path());
    return true;
}

// Moves an unreadable temporary file into tmp/unreadable/ under its own name (or NAME.N when
// that is taken). Empty path when it cannot be moved.
fs::path setAside(const fs::path& leftover) {
    const fs::path folder = leftover.parent_path() / kUnreadableFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return {};
    }
    const std::string name = utf8FromPath(leftover.filename());
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const fs::path target =
            folder / (attempt == 1 ? name : std::format("{}.{}", name, attempt));
        const StatusCode moved = renameWithoutReplacing(leftover, target);
        if (moved == kStatusOk) {
            syncDirectory(folder);
            syncDirectory(leftover.parent_path());
            return target;
        }
        if (moved != statusFromErrno(EEXIST)) {
            return {};
        }
    }
    return {};
}

class Recovery {
  public:
    Recovery(fs::path data, const RecoveryServices& services)
        : data_(std::move(data)), services_(services) {}

    RecoveryResult recover(const fs::path& leftover, const TemporaryRecordingName& name) {
        RecoveryResult result;
        result.leftover = leftover;
        const std::optional<FileFacts> listed = leftover_files::regularFileFacts(leftover);
        if (!listed) {
            return result;  // gone since the listing, or not a file of ours: InUse leaves it
        }
        if (services_.writerMayBeRunning &&
            services_.writerMayBeRunning(name.pid, listed->lastWrite)) {
            return result;
        }
        LockedLeftover file(leftover);
        const std::optional<FileFacts> info = file.lock();
        if (!info || info->inode != listed->inode || info->device != listed->device) {
            return result;
        }
        if (info->size == 0) {
            // Killed before the header was written: there is nothing to keep.
            return removeEmpty(std::move(result));
        }
        const std::optional<LeftoverTags> tags = services_.media->readTags(leftover);
        if (!tags) {
            return setAsideUnreadable(std::move(result), "its header cannot be read");
        }
        if (!isPathSafeTrackingNumber(tags->title)) {
            return setAsideUnreadable(std::move(result),
                                      tags->title.empty()
                                          ? "it has no tracking number"
                                          : "its tracking number cannot name a folder");
        }
        return finish(std::move(result), *tags, name, *info);
    }

  private:
    RecoveryResult removeEmpty(RecoveryResult result) {
        if (!removeLeftover(result.leftover)) {
            result.action = RecoveryAction::Failed;
            result.detail = "it holds no complete frame and cannot be removed";
            return result;
        }
        result.action = RecoveryAction::RemovedEmpty;
        return result;
    }

    RecoveryResult setAsideUnreadable(RecoveryResult result, std::string why) {
        result.detail = std::move(why);
        result.result = setAside(result.leftover);
        result.action = result.result.empty() ? RecoveryAction::Failed : RecoveryAction::SetAside;
        return result;
    }

    RecoveryResult failed(RecoveryResult result, std::string why) {
        result.action = RecoveryAction::Failed;
        result.detail = std::move(why);
        return result;
    }

    RecoveryResult finish(RecoveryResult result, const LeftoverTags& tags,
                          const TemporaryRecordingName& name, const FileFacts& info) {
        const fs::path& leftover = result.leftover;
        // The start of the recording names the file; the temporary name's stamp (taken when
        // the file was opened, a moment later) stands in when the file does not say.
        const std::string stamp =
            tags.creationTime ? timeStampName(*tags.creationTime) : name.stamp;
        fs::path target = recoveredVideoPath(data_, tags.title, stamp);
        if (target.empty()) {
            return failed(std::move(result), "its video folder cannot be created");
        }
        // Hidden beside the final name, named after the temporary file: only this recovery
        // (holding the lock) or the dead writer's own final move can have made it, so a file
        // of that name is a remnant of an earlier attempt.
        const fs::path staging =
            target.parent_path() / ("." + utf8FromPath(leftover.filename()) + ".tmp");
        std::error_code ignored;
        fs::remove(staging, ignored);
        if (fs::exists(fs::symlink_status(staging, ignored))) {
            return failed(std::move(result),
                          "an earlier copy cannot be removed: " + utf8FromPath(staging));
        }

        const Mp4Tags copyTags{tags.title, tags.creationTime.value_or(info.lastWrite)};
        std::uint64_t frames = 0;
        StatusCode status =
            services_.media->salvageToFastStart(leftover, staging, copyTags, frames);
        if (isFailure(status)) {
            fs::remove(staging, ignored);
            if (isPassingFailure(status)) {
                return failed(std::move(result), "copy failed: " + describe(status));
            }
            return setAsideUnreadable(std::move(result),
                                      "its frames cannot be read: " + describe(status));
        }
        if (frames == 0) {
            fs::remove(staging, ignored);
            return removeEmpty(std::move(result));
        }
        // The recording ended when its file was last written: retention and the query see the
        // recovered video as of then, like a video finished at the end of its recording.
        leftover_files::setLastWrite(staging, info.lastWrite);
        for (int attempt = 1;; ++attempt) {
            status = publishWithoutReplacing(staging, target);
            if (status != statusFromErrno(EEXIST) || attempt >= kMaxNameAttempts) {
                break;
            }
            // Another recovery or recording took the name since it was chosen.
            target = recoveredVideoPath(data_, tags.title, stamp);
            if (target.empty()) {
                break;
            }
        }
        if (isFailure(status) || target.empty()) {
            fs::remove(staging, ignored);
            return failed(std::move(result), "publishing failed: " + describe(status));
        }
        result.action = RecoveryAction::Recovered;
        result.result = target;
        result.videoFrames = frames;
        if (!removeLeftover(leftover)) {
            // The video is safe; the next start would finish the temporary file a second time.
            result.detail = "the temporary file could not be removed";
        }
        return result;
    }

    fs::path data_;
    const RecoveryServices& services_;
};

void report(const RecoveryResult& result) {
    const std::string leftover = utf8FromPath(result.leftover);
    switch (result.action) {
        case RecoveryAction::Recovered:
            logLine(std::format("{} recovered as {} ({} frames){}{}", leftover,
                                utf8FromPath(result.result), result.videoFrames,
                                result.detail.empty() ? "" : "; ", result.detail));
            break;
        case RecoveryAction::RemovedEmpty:
            logLine(std::format("{} removed: no complete frame", leftover));
            break;
        case RecoveryAction::SetAside:
            logLine(std::format("{} cannot be recovered ({}); moved to {}", leftover, result.detail,
                                utf8FromPath(result.result)));
            break;
        case RecoveryAction::Failed:
            logLine(std::format("{} not recovered ({}); kept for the next start", leftover,
                                result.detail));
            break;
        case RecoveryAction::InUse:
            break;
    }
}

}  // namespace

std::vector<RecoveryResult> recoverInterruptedRecordings(const std::filesystem::path& dataDirectory,
                                                         const RecoveryServices& services) {
    std::vector<RecoveryResult> results;
    const std::optional<fs::path> data = normalDataDirectory(dataDirectory);
    if (!data || !services.media) {
        return results;
    }
    const fs::path tmp = *data / "tmp";
    std::vector<std::pair<fs::path, TemporaryRecordingName>> leftovers;
    std::error_code ec;
    for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto name = parseTemporaryRecordingName(utf8FromPath(it->path().filename()))) {
            leftovers.emplace_back(it->path(), std::move(*name));
        }
    }
    // Oldest first, so that recovered videos of one number get their counters in order.
    std::sort(leftovers.begin(), leftovers.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    Recovery recovery(*data, services);
    for (const auto& [path, name] : leftovers) {
        RecoveryResult result = recovery.recover(path, name);
        report(result);
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace lumenfold
