#include "base/Utf8.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace lumenfold {
namespace {

TEST(Utf8, StrictConversionTable) {
    struct Case {
        std::string input;
        std::u16string expected;  // empty for invalid input (and for empty input)
        bool valid;
    };
    const Case cases[] = {
        {"", u"", true},
        {"JD0123", u"JD0123", true},
        {"\xE5\xBF\xAB\xE9\x80\x9F", u"快速", true},
        {"\xF0\x9F\x93\xA6", u"\U0001F4E6", true},  // surrogate pair
        {"\xC3", u"", false},                       // truncated
        {"\x80"
         "A",
         u"", false},                      // stray continuation
        {"\xC0\xAF", u"", false},          // overlong '/'
        {"\xE0\x80\xAF", u"", false},      // overlong three-byte
        {"\xED\xA0\x80", u"", false},      // encoded surrogate
        {"\xF4\x90\x80\x80", u"", false},  // above U+10FFFF
        {"\xFF", u"", false},
        {"AB\xE5\xBF", u"", false},  // valid prefix, broken tail
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8ToUtf16(c.input), c.expected) << c.input;
        EXPECT_EQ(isValidUtf8(c.input), c.valid) << c.input;
        EXPECT_EQ(strictUtf8(c.input), c.valid ? c.input : std::string()) << c.input;
    }
}

TEST(Utf8, Utf16LengthCountsCodeUnits) {
    EXPECT_EQ(utf16Length("abc"), 3u);
    EXPECT_EQ(utf16Length("\xE5\xBF\xAB"), 1u);
    EXPECT_EQ(utf16Length("\xF0\x9F\x93\xA6"), 2u);
    EXPECT_FALSE(utf16Length("\xC3").has_value());
}

TEST(Utf8, DecodesOneCodePointByTheStrictRule) {
    struct Case {
        std::string input;
        char32_t value;  // 0 with length 0: nothing decoded
        std::size_t length;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"A\xFF", U'A', 1},      // only the front counts
        {"\xC2\xA0x", 0xA0, 2},  // smallest two-byte form
        {"\xE5\xBF\xAB", U'快', 3},
        {"\xEF\xBF\xBF", 0xFFFF, 3},
        {"\xF0\x9F\x93\xA6", 0x1F4E6, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},  // largest code point
        {"\xC1\xBF", 0, 0},                 // overlong two-byte
        {"\xE0\x9F\xBF", 0, 0},             // overlong three-byte
        {"\xF0\x8F\xBF\xBF", 0, 0},         // overlong four-byte
        {"\xED\xBF\xBF", 0, 0},             // encoded surrogate
        {"\xF4\x90\x80\x80", 0, 0},         // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", 0, 0},     // five-byte lead
        {"\xBF", 0, 0},                     // stray continuation
        {"\xE5\xBF", 0, 0},                 // cut short
        {"\xE5\x41\xAB", 0, 0},             // continuation missing
    };
    for (const Case& c : cases) {
        const std::optional<Utf8CodePoint> cp = decodeUtf8CodePoint(c.input);
        if (c.length == 0) {
            EXPECT_FALSE(cp.has_value()) << testing::PrintToString(c.input);
            continue;
        }
        ASSERT_TRUE(cp.has_value()) << testing::PrintToString(c.input);
        EXPECT_EQ(cp->value, c.value) << testing::PrintToString(c.input);
        EXPECT_EQ(cp->length, c.length) << testing::PrintToString(c.input);
    }
}

TEST(Utf8, ReplacingDecodeMarksEachBrokenByteAndGoesOn) {
    struct Case {
        std::string input;
        std::u32string expected;
    };
    const Case cases[] = {
        {"", U""},
        {"SF 123 \xE5\xBF\xAB", U"SF 123 快"},
        {"a\xE5\xBF"
         "b",
         U"a\uFFFD\uFFFDb"},                            // cut short: each byte marked
        {"\xC0\xAFz", U"\uFFFD\uFFFDz"},                // overlong
        {"\xED\xA0\x80!", U"\uFFFD\uFFFD\uFFFD!"},      // encoded surrogate
        {"\xFF\xF0\x9F\x93\xA6", U"\uFFFD\U0001F4E6"},  // good sequence after a bad byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8ToUtf32Replacing(c.input), c.expected) << testing::PrintToString(c.input);
    }
}

}  // namespace
}  // namespace lumenfold
