#include "evidence/StoreLayout.h"

#include <format>
#include <system_error>
#include <type_traits>

#include "base/ProcessId.h"
#include "base/Utf8.h"
#include "evidence/EvidenceTexts.h"

namespace lumenfold {
namespace {

constexpr std::size_t kMaxTrackingUnits = 128;
constexpr std::size_t kStampLength = 19;  // YYYYMMDD-hhmmss-mmm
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
                                currentProcessId(), generation);
}

namespace {

// Creates videos/DATE/TRACKING and returns the first free name STEM.mp4, STEM-2.mp4, ...;
// empty when the folder cannot be created, the data directory is not absolute, the number is
// not path-safe or every counter is taken.
std::filesystem::path freeVideoPath(const std::filesystem::path& dataDirectory,
                                    std::string_view trackingNumber, const std::string& date,
                                    const std::string& stem) {
    // The start check refuses such numbers already; this keeps a folder named by any other
    // caller inside the data directory ("..", a slash or an absolute path would leave it).
    const std::optional<std::filesystem::path> data = normalDataDirectory(dataDirectory);
    if (!data || !isPathSafeTrackingNumber(trackingNumber)) {
        return {};
    }
    const std::filesystem::path folder = *data / "videos" / date / std::string(trackingNumber);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return {};
    }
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

}  // namespace

std::filesystem::path finalVideoPath(const std::filesystem::path& dataDirectory,
                                     std::string_view trackingNumber, const WallClock& clock) {
    if (!normalDataDirectory(dataDirectory) || !isPathSafeTrackingNumber(trackingNumber)) {
        return {};  // before the clock is read
    }
    // Two readings: the date, then the stamp.
    const std::string date = dateFolderName(clock());
    const std::string stem = timeStampName(clock()) + "_" + std::string(trackingNumber);
    return freeVideoPath(dataDirectory, trackingNumber, date, stem);
}

bool isTimeStampName(std::string_view text) {
    if (text.size() != kStampLength) {
        return false;
    }
    for (std::size_t i = 0; i < kStampLength; ++i) {
        const bool dash = i == 8 || i == 15;
        if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) {
            return false;
        }
    }
    return true;
}

std::filesystem::path recoveredVideoPath(const std::filesystem::path& dataDirectory,
                                         std::string_view trackingNumber,
                                         std::string_view startStamp) {
    if (!isTimeStampName(startStamp)) {
        return {};
    }
    const std::string date = std::format("{}-{}-{}", startStamp.substr(0, 4),
                                         startStamp.substr(4, 2), startStamp.substr(6, 2));
    const std::string stem = std::string(startStamp) + "_" + std::string(trackingNumber) + "-" +
                             std::string(kInterruptedVideoMark);
    return freeVideoPath(dataDirectory, trackingNumber, date, stem);
}

std::optional<TemporaryRecordingName> parseTemporaryRecordingName(std::string_view fileName) {
    constexpr std::string_view kPrefix = "recording-";
    constexpr std::string_view kSuffix = ".part.mp4";
    if (!fileName.starts_with(kPrefix) || !fileName.ends_with(kSuffix)) {
        return std::nullopt;
    }
    std::string_view rest = fileName.substr(kPrefix.size());
    rest.remove_suffix(kSuffix.size());
    if (rest.size() < kStampLength + 4 || rest[kStampLength] != '-' ||
        !isTimeStampName(rest.substr(0, kStampLength))) {
        return std::nullopt;
    }
    TemporaryRecordingName name;
    name.stamp = std::string(rest.substr(0, kStampLength));
    rest.remove_prefix(kStampLength + 1);
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    // Whole decimal numbers only: no sign, no empty part, nothing after.
    const auto number = [](std::string_view digits, auto& out) {
        if (digits.empty() || digits.size() > 18) {
            return false;
        }
        out = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') {
                return false;
            }
            out = out * 10 + static_cast<std::remove_reference_t<decltype(out)>>(c - '0');
        }
        return true;
    };
    if (!number(rest.substr(0, dash), name.pid) || name.pid <= 0 ||
        !number(rest.substr(dash + 1), name.generation)) {
        return std::nullopt;
    }
    return name;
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
