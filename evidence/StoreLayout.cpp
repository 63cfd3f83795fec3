#include "evidence/StoreLayout.h"

#include <unistd.h>

#include <format>
#include <system_error>

#include "base/Utf8.h"
#include "evidence/EvidenceTexts.h"

namespace lumenfold {
namespace {

constexpr std::size_t kMaxTrackingUnits = 128;
// The nine characters Windows refuses in names, and NUL, which ends a name on any system.
constexpr std::string_view kForbiddenCharacters("/\\:*?\"<>|\0", 10);

}  // namespace

std::optional<std::filesystem::path> normalDataDirectory(
    const std::filesystem::path& dataDirectory) {
    if (!dataDirectory.is_absolute()) {
        return std::nullopt;
    }
    std::filesystem::path normal = dataDirectory.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) {
        normal = normal.parent_path();  // "/x/b/" names the folder /x/b
    }
    return normal;
}

bool isPathSafeTrackingNumber(std::string_view trackingNumber) {
    const auto units = utf16Length(trackingNumber);
    if (!units || *units < 1 || *units > kMaxTrackingUnits) {
        return false;
    }
    if (trackingNumber == "." || trackingNumber == "..") {
        return false;
    }
    // All ten are ASCII, so a byte search cannot hit the inside of a multi-byte character.
    return trackingNumber.find_first_of(kForbiddenCharacters) == std::string_view::npos;
}

std::string dateFolderName(std::chrono::system_clock::time_point when) {
    const LocalTime t = toLocalTime(when);
    return std::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
}

std::string timeStampName(std::chrono::system_clock::time_point when) {
    const LocalTime t = toLocalTime(when);
    return std::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{:03}", t.year, t.month, t.day, t.hour,
                       t.minute, t.second, t.millisecond);
}

bool prepareRecordingDataDirectory(const std::filesystem::path& dataDirectory,
                                   std::string_view trackingNumber, std::string& errorText) {
    if (!isPathSafeTrackingNumber(trackingNumber)) {
        errorText = evidence_text::kTrackingNumberUnsafe;
        return false;
    }
    const std::optional<std::filesystem::path> data = normalDataDirectory(dataDirectory);
    if (data) {
        std::error_code ec;
        std::filesystem::create_directories(*data, ec);
        if (!ec && std::filesystem::is_directory(*data, ec)) {
            return true;
        }
    }
    errorText = evidence_text::kDataDirectoryNotWritable;
    return false;
}

std::filesystem::path tempRecordingPath(const std::filesystem::path& dataDirectory,
                                        std::uint64_t generation, std::string& errorText,
                                        const WallClock& clock) {
    const std::optional<std::filesystem::path> data = normalDataDirectory(dataDirectory);
    if (!data) {
        errorText = evidence_text::kTempFolderFailed;
        return {};
    }
    const std::filesystem::path folder = *data / "tmp";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        errorText = evidence_text::kTempFolderFailed;
        return {};
    }
    return folder / std::format("recording-{}-{}-{}.part.mp4", timeStampName(clock()),
                                static_cast<long long>(::getpid()), generation);
}

std::filesystem::path finalVideoPath(const std::filesystem::path& dataDirectory,
                                     std::string_view trackingNumber, const WallClock& clock) {
    // The start check refuses such numbers already; this keeps a folder named by any other
    // caller inside the data directory ("..", a slash or an absolute path would leave it).
    const std::optional<std::filesystem::path> data = normalDataDirectory(dataDirectory);
    if (!data || !isPathSafeTrackingNumber(trackingNumber)) {
        return {};
    }
    const std::filesystem::path folder =
        *data / "videos" / dateFolderName(clock()) / std::string(trackingNumber);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return {};
    }
    const std::string stem = timeStampName(clock()) + "_" + std::string(trackingNumber);
    // A name is taken only when its status says it exists; a failing status query counts as
    // free, and the move that follows replaces whatever is there.
    const auto isTaken = [](const std::filesystem::path& candidate) {
        std::error_code statusError;
        const auto status = std::filesystem::symlink_status(candidate, statusError);
        return !statusError && status.type() != std::filesystem::file_type::not_found;
    };
    if (const std::filesystem::path plain = folder / (stem + ".mp4"); !isTaken(plain)) {
        return plain;
    }
    // Bounded: a store where every name is taken gets a failure, not an endless loop.
    for (std::uint64_t n = 2; n <= kMaxVideoNameCounter; ++n) {
        if (std::filesystem::path candidate = folder / std::format("{}-{}.mp4", stem, n);
            !isTaken(candidate)) {
            return candidate;
        }
    }
    return {};
}

std::filesystem::path photoPath(const std::filesystem::path& dataDirectory,
                                std::string_view trackingNumber, const WallClock& clock) {
    const std::optional<std::filesystem::path> data = normalDataDirectory(dataDirectory);
    if (!data || !isPathSafeTrackingNumber(trackingNumber)) {
        return {};
    }
    const auto when = clock();
    const std::string tracking(trackingNumber);
    return *data / "photos" / dateFolderName(when) / tracking /
           (timeStampName(when) + "_" + tracking + ".png");
}

}  // namespace lumenfold
