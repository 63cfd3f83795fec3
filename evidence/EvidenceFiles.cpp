#include "evidence/EvidenceFiles.h"

#include <optional>
#include <system_error>

#include "evidence/EvidenceTexts.h"
#include "evidence/StoreLayout.h"

namespace lumenfold {
namespace {

// Same device and file number (same volume and file index on Windows); false when either is
// missing.
bool isSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace

bool copyEvidenceFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                      std::string& errorText) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) {
        errorText = evidence_text::kCopySourceMissing;
        return false;
    }
    // Normal form first, so that "a/../b.mp4" makes no folder a. A name that can only be a
    // folder ("dir/", "dir/.", "..") is refused before anything is made.
    const fs::path target = destination.lexically_normal();
    if (!target.has_filename() || target.filename() == "." || target.filename() == "..") {
        errorText = evidence_text::kCopyFailed;
        return false;
    }
    // Copying onto itself would truncate the evidence before reading it.
    if (isSameFile(source, target)) {
        return true;
    }
    if (fs::is_directory(target, ec)) {
        errorText = evidence_text::kCopyFailed;
        return false;
    }
    if (const fs::path parent = target.parent_path(); !parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) {
            errorText = evidence_text::kCopyFolderFailed;
            return false;
        }
    }
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        errorText = evidence_text::kCopyFailed;
        return false;
    }
    return true;
}

bool ensureDataDirectory(const std::string& directory, std::string& errorText) {
    const std::optional<std::filesystem::path> normal = normalDataDirectory(directory);
    if (!normal) {
        errorText = evidence_text::kDataDirectoryNotAbsolute;
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(*normal, ec);
    if (!ec && std::filesystem::is_directory(*normal, ec)) {
        return true;
    }
    errorText = std::string(evidence_text::kDataDirectoryUnavailable) + directory;
    return false;
}

}  // namespace lumenfold
