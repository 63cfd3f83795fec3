#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

// File-system helpers shared by the cleanup and the search.
namespace lumenfold {

/// Size and last-write time of a file, read in one query.
struct FileAttributes {
    std::uint64_t size = 0;
    /// To the second, as the file system keeps it: nanoseconds since 1970 would not hold the
    /// times after 2262 that a file can carry.
    std::chrono::sys_seconds lastWrite{};
};

/// Attributes of the path itself (a symbolic link is not followed); nothing when unreadable.
std::optional<FileAttributes> readFileAttributes(const std::filesystem::path& path);

/// Walks the tree under root depth first and calls onFile for every regular file. Symbolic
/// links are neither followed nor reported, directories whose listing is refused for lack of
/// permission are skipped; any other listing error ends the walk. The stop token is checked
/// before every entry.
void forEachRegularFile(const std::filesystem::path& root, std::stop_token stop,
                        const std::function<void(const std::filesystem::path&)>& onFile);

/// Calls onDirectory for every real directory (not a link) directly inside parent, checking
/// the stop token before every entry. A refused or failing listing ends quietly.
void forEachSubdirectory(const std::filesystem::path& parent, std::stop_token stop,
                         const std::function<void(const std::filesystem::path&)>& onDirectory);

}  // namespace lumenfold
