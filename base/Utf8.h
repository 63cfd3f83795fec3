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

/// One code point taken from the front of a UTF-8 text.
struct Utf8CodePoint {
    char32_t value = 0;      ///< the code point
    std::size_t length = 0;  ///< bytes it takes, 1 to 4
};

/// The code point at the start of text by the strict rule of isValidUtf8, or nothing when text
/// is empty or starts with a malformed sequence. Walks a text code point by code point.
std::optional<Utf8CodePoint> decodeUtf8CodePoint(std::string_view text);

/// The code points of text for drawing it: every byte that starts no well-formed sequence
/// becomes U+FFFD and decoding goes on at the next byte, so a broken byte shows as one mark
/// instead of blanking the whole text.
std::u32string utf8ToUtf32Replacing(std::string_view text);

}  // namespace lumenfold
