/*
 * Lists cameras, opens one by its link, collects the modes it offers and picks one for scanning.
 * enumerateModes() opens a source through openDeviceSource(), reads the native types from a
 * temporary reader, drops unusable and repeated ones and sorts the rest. recommendModeIndex() then
 * tries the preferences in kRules in order. Failed platform calls become exceptions that name the
 * step and the code.
 */
#include "capture/CameraEnumeration.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <unordered_set>

#include "capture/CaptureStatus.h"

namespace lumenfold {
namespace {

// The step reported in the status wins; fallbackStep is used only when that is empty.
[[noreturn]] void throwFailure(const MediaStatus& status, const char* fallbackStep) {
    throw std::runtime_error(
        stepFailureText(status.step.empty() ? fallbackStep : status.step, status.code));
}

// Fills mode only when it returns true. index is the type's position in the reader's own list,
// stored in the mode because filtering and sorting change the positions.
bool modeFromNativeType(const NativeType& type, std::uint32_t index, VideoMode& mode) {
    if (!type.isVideo || !isAcceptedSubtype(type.subtype) || !type.hasFrameSize ||
        !type.hasFrameRate) {
        return false;
    }
    mode = VideoMode{type.width,           type.height,  type.rateNumerator,
                     type.rateDenominator, type.subtype, index};
    return true;
}

/// Larger first, then faster.
bool betterThan(const VideoMode& a, const VideoMode& b) {
    if (a.pixelCount() != b.pixelCount()) {
        return a.pixelCount() > b.pixelCount();
    }
    return a.frameRate() > b.frameRate();
}

// One preference: MJPEG or not, inclusive pixel bounds and a lowest frame rate, where 0 means no
// limit.
struct Rule {
    bool mjpeg;
    std::uint64_t minPixels;
    std::uint64_t maxPixels;
    double minRate;
};

// All bits set, the largest 64-bit value, so as maxPixels it leaves a rule without an upper limit.
constexpr std::uint64_t kAny = ~std::uint64_t{0};
constexpr std::uint64_t k720p = 1280ull * 720;
constexpr std::uint64_t k1080p = 1920ull * 1080;
constexpr std::uint64_t k1440p = 2560ull * 1440;
constexpr std::uint64_t k2160p = 3840ull * 2160;

// Sharp MJPEG first (it costs the camera link least), raw formats only when nothing else.
constexpr std::array<Rule, 8> kRules{{
    {true, k2160p, kAny, 15.0},
    {true, k720p, k1080p, 25.0},
    {true, 0, k1440p, 20.0},
    {true, 0, k1080p, 0.0},
    {true, 0, kAny, 0.0},
    {false, k720p, k1080p, 25.0},
    {false, 0, k1080p, 0.0},
    {false, 0, kAny, 0.0},
}};

bool admits(const Rule& rule, const VideoMode& mode) {
    if ((mode.subtype == kSubtypeMjpeg) != rule.mjpeg) {
        return false;
    }
    const std::uint64_t pixels = mode.pixelCount();
    if (pixels < rule.minPixels || pixels > rule.maxPixels) {
        return false;
    }
    // A zero denominator gives rate 0, which fails every positive bound.
    return rule.minRate <= 0.0 || mode.frameRate() >= rule.minRate;
}

}  // namespace

std::vector<CameraInfo> enumerateCameras(CameraDirectory& directory) {
    std::vector<DeviceEntry> devices;
    const MediaStatus status = directory.listDevices(devices);
    if (status.failed()) {
        throwFailure(status, "List capture devices");
    }
    std::vector<CameraInfo> cameras;
    for (DeviceEntry& device : devices) {
        if (device.symbolicLink.empty()) {
            continue;
        }
        CameraInfo info;
        info.name = device.friendlyName ? std::move(*device.friendlyName) : "未命名摄像头";
        info.symbolicLink = std::move(device.symbolicLink);
        cameras.push_back(std::move(info));
    }
    return cameras;
}

std::unique_ptr<MediaSource> openDeviceSource(CameraDirectory& directory,
                                              const std::string& symbolicLink) {
    if (symbolicLink.empty()) {
        throw std::invalid_argument("camera symbolic link is empty");
    }
    std::unique_ptr<MediaSource> source;
    const MediaStatus status = directory.openSource(symbolicLink, source);
    if (status.failed()) {
        throwFailure(status, "Create fresh camera source");
    }
    // A success status that comes with no source counts as a failure, so callers can dereference
    // the result unchecked.
    if (!source) {
        throw std::runtime_error(stepFailureText("Create fresh camera source", kStatusUnexpected));
    }
    return source;
}

std::vector<VideoMode> enumerateModes(CameraDirectory& directory, const CameraInfo& camera) {
    std::unique_ptr<MediaSource> source = openDeviceSource(directory, camera.symbolicLink);
    // The source is shut down on every way out, after its reader is gone.
    struct Shutdown {
        MediaSource& source;
        ~Shutdown() { source.shutdown(); }
    } shutdown{*source};

    std::vector<VideoMode> modes;
    {
        // Locals are destroyed in reverse order: the reader goes first, then the guard shuts the
        // source down, then the source is freed. This also holds when an exception leaves the
        // block.
        MediaStatus status;
        std::unique_ptr<SourceReader> reader = source->createReader({}, nullptr, status);
        if (status.failed() || !reader) {
            throwFailure(status.failed() ? status : MediaStatus::failure({}, kStatusUnexpected),
                         "Create source reader");
        }
        std::unordered_set<std::string> seen;
        for (std::uint32_t index = 0;; ++index) {
            NativeType type;
            const MediaStatus got = reader->nativeType(index, type);
            // This is the normal end of the list, but the code is negative like the failure codes,
            // so it is tested before failed().
            if (got.code == kStatusNoMoreTypes) {
                break;
            }
            if (got.failed()) {
                throwFailure(got, "Get native media type");
            }
            VideoMode mode;
            if (!modeFromNativeType(type, index, mode)) {
                continue;
            }
            // Of several types with the same modeKey() the first is kept, together with its index.
            if (seen.insert(modeKey(mode)).second) {
                modes.push_back(mode);
            }
        }
    }
    std::stable_sort(modes.begin(), modes.end(), betterThan);
    return modes;
}

std::size_t recommendModeIndex(const std::vector<VideoMode>& modes) {
    if (modes.empty()) {
        throw std::invalid_argument("no camera modes");
    }
    // The first rule that admits a mode decides. With MJPEG at 3840x2160 and 10 fps, 1920x1080 and
    // 30 fps, and 1280x720 and 60 fps, the first rule refuses 2160p for its rate, the second
    // admits the other two, and betterThan() takes 1080p because size counts before rate.
    for (const Rule& rule : kRules) {
        // modes.size() stands for nothing found yet; among equal modes the earliest stays.
        std::size_t best = modes.size();
        for (std::size_t i = 0; i < modes.size(); ++i) {
            if (admits(rule, modes[i]) &&
                (best == modes.size() || betterThan(modes[i], modes[best]))) {
                best = i;
            }
        }
        if (best != modes.size()) {
            return best;
        }
    }
    return 0;
}

}  // namespace lumenfold
