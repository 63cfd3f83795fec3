#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace lumenfold {

/// Folder made inside a bare volume root chosen as a new data directory. Shown to the user:
/// never change.
inline constexpr std::string_view kVolumeRootStoreName = "Lumenfold";

/// Whether a path (in lexical normal form, without a trailing separator) is "/" or the root
/// of a mounted volume.
using VolumeRootTest = std::function<bool(const std::filesystem::path&)>;

/// The real test: "/" or a directory whose device differs from its parent's (a mount point).
bool isVolumeRoot(const std::filesystem::path& path);

/// Two data-directory texts name the same path: compared character by character after runs of
/// separators are taken as one and a trailing separator is dropped ("/" stays "/").
bool sameDataDirectoryText(std::string_view a, std::string_view b);

/// The data directory the settings window stores for a trimmed, non-empty text the user chose.
/// A text that is not a volume root is taken unchanged. A bare volume root is taken unchanged
/// when it is the current data directory already, when it holds an entry named "videos" (an
/// existing store), or when that cannot be determined; otherwise the store goes into the
/// folder kVolumeRootStoreName inside it, so "/" becomes "/Lumenfold".
std::string chooseDataDirectory(std::string_view text, std::string_view currentDataDirectory,
                                const VolumeRootTest& volumeRoot = isVolumeRoot);

}  // namespace lumenfold
