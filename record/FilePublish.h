#pragma once

#include <filesystem>

#include "base/Status.h"

// Putting a finished file in place for good: flushed to the disk first, renamed without ever
// replacing an existing file, and the rename itself flushed.
namespace lumenfold {

/// Flushes a file's data and size to the disk.
StatusCode syncFile(const std::filesystem::path& file);

/// Flushes a directory's entries (a rename or removal inside it) to the disk.
StatusCode syncDirectory(const std::filesystem::path& directory);

/// Renames from to `to` inside one file system unless `to` already exists, which gives
/// statusFromErrno(EEXIST) and changes nothing. An existing file is never replaced, also on
/// file systems without an atomic no-replace rename.
StatusCode renameWithoutReplacing(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

}  // namespace lumenfold
