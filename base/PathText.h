#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The core keeps paths as UTF-8 text on every platform. A std::string given to
// std::filesystem::path is read in the ANSI code page on Windows (Chinese folder names would
// turn into question marks), so the conversions go through char8_t, which means UTF-8 on both.
namespace lumenfold {

/// The path a UTF-8 text names.
inline std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

/// A path as UTF-8 text.
inline std::string utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace lumenfold
