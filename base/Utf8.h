#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumenfold {

/// True when text is well-formed UTF-8: no stray or missing continuation bytes, no
/// overlong forms, no surrogate code points, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

/// Strict conversion to UTF-16; invalid input gives an empty string.
std::u16string utf8ToUtf16(std::string_view text);

/// The text itself when it is valid UTF-8, otherwise empty (the strict rule applied to
/// texts that stay UTF-8).
std::string strictUtf8(std::string_view text);

/// Number of UTF-16 code units the text needs, or nothing when it is not valid UTF-8.
std::optional<std::size_t> utf16Length(std::string_view text);

}  // namespace lumenfold
