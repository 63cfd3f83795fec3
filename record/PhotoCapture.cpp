/*
 * Turns one camera frame into a PNG file that never replaces an existing one, and into the status
 * line for the user. takePhoto picks the path and hands over to savePhotoPng, which checks the
 * frame, the name and the folder, encodes in memory, and lets writeNewFile publish the bytes.
 * Failures come back as error text rather than a code, and nothing is kept between calls.
 */
#include "record/PhotoCapture.h"

#include <cerrno>
#include <cstdint>
#include <format>
#include <memory>
#include <system_error>
#include <vector>

#include "base/FilePublish.h"
#include "evidence/EvidenceTexts.h"
#include "evidence/StoreLayout.h"

namespace lumenfold {
namespace {

// Guards the encoder against reading past the pixels: each row, the last included, must be present
// at full stride. A 1920x1080 frame with stride 7680 needs at least 8,294,400 bytes. The width
// limit keeps width * 4 within 32 bits.
bool usableFrame(const DecodedFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0 || frame.width > 0x3FFFFFFF) {
        return false;
    }
    // Widened before the arithmetic so the products below cannot overflow an int. A negative
    // stride fails the next test, which makes the later unsigned cast harmless.
    const std::int64_t stride = frame.stride;
    if (stride < std::int64_t{frame.width} * 4) {
        return false;
    }
    const std::uint64_t bytes = frame.pixels.size();
    return bytes <= 0xFFFFFFFFu &&
           bytes >= static_cast<std::uint64_t>(frame.height) * static_cast<std::uint64_t>(stride);
}

// Whether anything (even a dangling link) is at path; a failing query counts as nothing.
bool pathTaken(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    // A wrong "free" here costs only the encoding work, since publishing still refuses a taken
    // name.
    return !ec && status.type() != std::filesystem::file_type::not_found;
}

enum class WriteResult { Written, Exists, Failed };

// Writes bytes to a temporary file beside path and publishes it there without replacing, so
// that nothing appears under the evidence name until the whole photo is on the disk. Every
// failure removes the temporary file.
WriteResult writeNewFile(const std::filesystem::path& path,
                         const std::vector<std::uint8_t>& bytes) {
    StagingFile staging = StagingFile::besideTarget(path);
    if (isFailure(staging.status())) {
        return WriteResult::Failed;
    }
    staging.write(bytes);
    const StatusCode published = staging.publish(path);
    // Kept apart from other failures so that the user is told the name is taken.
    if (published == statusFromErrno(EEXIST)) {
        return WriteResult::Exists;
    }
    return isFailure(published) ? WriteResult::Failed : WriteResult::Written;
}

}  // namespace

bool savePhotoPng(const DecodedFrame& frame, const std::filesystem::path& path, std::string& error,
                  const PngEncoderFactory& makeEncoder) {
    error.clear();
    if (!usableFrame(frame)) {
        error = photo_text::kNoFrame;
        return false;
    }
    if (pathTaken(path)) {
        error = evidence_text::kPhotoExists;
        return false;
    }
    const std::filesystem::path folder = path.parent_path();
    std::error_code ec;
    // The error code decides, not the return value: create_directories returns false when the
    // folder already exists. A bare file name has an empty parent and is refused.
    if (folder.empty() || path.filename().empty() ||
        (std::filesystem::create_directories(folder, ec), ec)) {
        error = evidence_text::kPhotoFolderFailed;
        return false;
    }

    std::unique_ptr<PngEncoder> encoder;
    // An empty factory, a null result and an exception all end in the same error text.
    try {
        if (makeEncoder) {
            encoder = makeEncoder();
        }
    } catch (...) {
        encoder.reset();
    }
    if (!encoder) {
        error = photo_text::kEncoderUnavailable;
        return false;
    }

    std::vector<std::uint8_t> png;
    bool encoded = false;
    // A throwing encoder counts as a failed one, so bytes it may have left in png are never
    // written.
    try {
        encoded = encoder->encodeBgra(frame.pixels.data(), static_cast<std::uint32_t>(frame.width),
                                      static_cast<std::uint32_t>(frame.height),
                                      static_cast<std::size_t>(frame.stride), png);
    } catch (...) {
        encoded = false;
    }
    if (!encoded || png.empty()) {
        error = photo_text::kSaveFailed;
        return false;
    }
    switch (writeNewFile(path, png)) {
        case WriteResult::Written:
            return true;
        case WriteResult::Exists:
            // Appeared since the check above (another photo in the same millisecond): it is
            // left alone.
            error = evidence_text::kPhotoExists;
            return false;
        case WriteResult::Failed:
            break;
    }
    error = photo_text::kSaveFailed;
    return false;
}

PhotoOutcome takePhoto(const FramePtr& frame, const std::filesystem::path& dataDirectory,
                       std::string_view trackingNumber, const PngEncoderFactory& makeEncoder,
                       const WallClock& clock) {
    PhotoOutcome outcome;
    // Set before the frame is checked, so the outcome names the intended path even when there is
    // no frame.
    outcome.path = photoPath(dataDirectory, trackingNumber, clock);
    if (!frame) {
        outcome.error = photo_text::kNoFrame;
    } else if (outcome.path.empty()) {
        // A number that cannot name a folder: its folder cannot be created.
        outcome.error = evidence_text::kPhotoFolderFailed;
    } else {
        outcome.saved = savePhotoPng(*frame, outcome.path, outcome.error, makeEncoder);
    }
    outcome.statusText =
        outcome.saved
            ? std::vformat(photo_text::kSavedStatus, std::make_format_args(trackingNumber))
            : std::vformat(photo_text::kFailedStatus, std::make_format_args(outcome.error));
    return outcome;
}

}  // namespace lumenfold
