#include "record/PhotoCapture.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <format>
#include <memory>
#include <system_error>
#include <vector>

#include "evidence/EvidenceTexts.h"
#include "evidence/StoreLayout.h"

namespace lumenfold {
namespace {

bool usableFrame(const DecodedFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0 || frame.width > 0x3FFFFFFF) {
        return false;
    }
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
    return !ec && status.type() != std::filesystem::file_type::not_found;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

enum class WriteResult { Written, Exists, Failed };

// Creates path (never opening an existing file) and writes bytes; a file it created but
// could not complete is removed.
WriteResult writeNewFile(const std::filesystem::path& path,
                         const std::vector<std::uint8_t>& bytes) {
    errno = 0;
    std::FILE* raw = std::fopen(path.c_str(), "wbx");
    if (raw == nullptr) {
        return errno == EEXIST ? WriteResult::Exists : WriteResult::Failed;
    }
    std::unique_ptr<std::FILE, FileCloser> file(raw);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    ok = std::fflush(file.get()) == 0 && ok;
    // fclose reports what the last flush left over (a full disk shows up here too).
    ok = std::fclose(file.release()) == 0 && ok;
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return WriteResult::Failed;
    }
    return WriteResult::Written;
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
    if (folder.empty() || path.filename().empty() ||
        (std::filesystem::create_directories(folder, ec), ec)) {
        error = evidence_text::kPhotoFolderFailed;
        return false;
    }

    std::unique_ptr<PngEncoder> encoder;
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
