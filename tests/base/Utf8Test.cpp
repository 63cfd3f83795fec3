#include "base/Utf8.h"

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

}  // namespace
}  // namespace lumenfold
