#pragma once

#include <filesystem>
#include <string>

namespace lumenfold {

/// Copies a piece of evidence to destination (taken in its lexical normal form), creating the
/// destination's missing folders and replacing an existing file there. A destination that names
/// a folder (an existing one, or a name ending in a separator, "." or "..") is refused before
/// anything is made. Copying a file onto itself (same device and inode, through any name)
/// succeeds without touching it. False with the error text on failure; a failed copy leaves
/// whatever it wrote.
bool copyEvidenceFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                      std::string& errorText);

/// Makes sure the data directory the user chose exists: it must be absolute (start with "/")
/// and its normal form (normalDataDirectory, the form every store operation uses) must end up
/// a directory after creating it with its parents. False with the error text otherwise.
bool ensureDataDirectory(const std::string& directory, std::string& errorText);

}  // namespace lumenfold
