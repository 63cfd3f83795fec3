/*
 * Checks, measures and converts UTF-8, with one strict decoder, decodeUtf8CodePoint(), under all
 * the other functions. Each loop hands it the rest of the text and advances by the returned
 * length, which is at least 1, so the loops end. The strict functions give up at the first
 * malformed sequence, while utf8ToUtf32Replacing() marks it and goes on.
 */
#include "base/Utf8.h"

#include <cstdint>

namespace lumenfold {

std::optional<Utf8CodePoint> decodeUtf8CodePoint(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    const auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byteAt(0);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        return Utf8CodePoint{lead, 1};
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // C0 and C1 could only begin overlong forms, so two-byte leads start at C2. Leads from F5
        // up would pass U+10FFFF and match no branch.
        length = 2;
        value = lead & 0x1Fu;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byteAt(i);
        if ((next & 0xC0u) != 0x80u) {
            return std::nullopt;
        }
        value = (value << 6) | (next & 0x3Fu);
    }
    // Catches what the lead ranges let through: E0 80 80 decodes to 0, below 0x800; ED A0 80 to
    // the surrogate 0xD800; F4 90 80 80 to 0x110000.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    return Utf8CodePoint{value, length};
}

bool isValidUtf8(std::string_view text) {
    return utf16Length(text).has_value();
}

std::optional<std::size_t> utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::optional<Utf8CodePoint> cp = decodeUtf8CodePoint(text.substr(pos));
        if (!cp) {
            return std::nullopt;
        }
        units += cp->value >= 0x10000 ? 2 : 1;
        pos += cp->length;
    }
    return units;
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // No sequence needs more UTF-16 units than it has bytes, so the string never has to grow
    // again.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::optional<Utf8CodePoint> cp = decodeUtf8CodePoint(text.substr(pos));
        if (!cp) {
            return {};
        }
        if (cp->value >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper ten bits 0x3D and lower ten bits 0x200 give the
            // pair D83D DE00.
            const char32_t v = cp->value - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp->value));
        }
        pos += cp->length;
    }
    return out;
}

std::string strictUtf8(std::string_view text) {
    return isValidUtf8(text) ? std::string(text) : std::string();
}

std::u32string utf8ToUtf32Replacing(std::string_view text) {
    constexpr char32_t kReplacement = 0xFFFD;
    std::u32string out;
    for (std::size_t pos = 0; pos < text.size();) {
        if (const std::optional<Utf8CodePoint> cp = decodeUtf8CodePoint(text.substr(pos))) {
            out.push_back(cp->value);
            pos += cp->length;
        } else {
            out.push_back(kReplacement);
            // Stepping one byte, not the length the lead announced, keeps what follows: E2 82 41
            // gives two marks and then the letter A.
            ++pos;
        }
    }
    return out;
}

}  // namespace lumenfold
