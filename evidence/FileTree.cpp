#include "evidence/FileTree.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <system_error>

namespace lumenfold {
namespace {

// Whether the entry has that type and is not a link. The type comes with the listing on the
// usual file systems, so this costs no call of its own and the caller's one attribute read per
// file is the only one; only where the listing has no type is the entry asked (without
// following links).
bool isRealEntryOfType(const std::filesystem::directory_entry& entry,
                       std::filesystem::file_type type) {
    std::error_code error;
    if (entry.is_symlink(error) || error) {
        return false;
    }
    const bool matches = type == std::filesystem::file_type::regular ? entry.is_regular_file(error)
                                                                     : entry.is_directory(error);
    return matches && !error;
}

}  // namespace

std::optional<FileAttributes> readFileAttributes(const std::filesystem::path& path) {
#if defined(_WIN32)
    // The entry itself, a link included (GetFileAttributesExW does not follow reparse points).
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return std::nullopt;
    }
    // FILETIME counts 100 ns ticks since 1601.
    constexpr std::int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;
    const auto ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
        data.ftLastWriteTime.dwLowDateTime);
    const std::int64_t since1970 = ticks - kTicksFrom1601To1970;
    const std::int64_t seconds =
        since1970 >= 0 ? since1970 / 10'000'000 : -((-since1970 + 9'999'999) / 10'000'000);
    return FileAttributes{
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
        std::chrono::sys_seconds(std::chrono::seconds(seconds))};
#else
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0 || info.st_size < 0) {
        return std::nullopt;
    }
    return FileAttributes{static_cast<std::uint64_t>(info.st_size),
                          std::chrono::sys_seconds(std::chrono::seconds(info.st_mtim.tv_sec))};
#endif
}

void forEachRegularFile(const std::filesystem::path& root, std::stop_token stop,
                        const std::function<void(const std::filesystem::path&)>& onFile) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (stop.stop_requested()) {
            return;
        }
        if (isRealEntryOfType(*it, fs::file_type::regular)) {
            onFile(it->path());
        }
    }
}

void forEachSubdirectory(const std::filesystem::path& parent, std::stop_token stop,
                         const std::function<void(const std::filesystem::path&)>& onDirectory) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(parent, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (stop.stop_requested()) {
            return;
        }
        if (isRealEntryOfType(*it, fs::file_type::directory)) {
            onDirectory(it->path());
        }
    }
}

}  // namespace lumenfold
