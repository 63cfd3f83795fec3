/*
 * Runs utf16ToUtf8 over a table that pairs UTF-16 text with the exact bytes expected. A surrogate
 * with no partner does not fail the conversion: it turns into EF BF BD, the encoding of U+FFFD,
 * and the text around it is kept.
 */
#include "front/Utf16.h"

#include <string>

#include <gtest/gtest.h>

namespace lumenfold::front {
namespace {

TEST(Utf16Test, ToUtf8) {
    struct Case {
        const char* name;
        std::u16string text;
        std::string utf8;
    };
    // Expected bytes are escaped, so the source file's encoding cannot alter them. One literal is
    // split before "b" because b is a hex digit and would extend the \xBD escape.
    const Case cases[] = {
        {"empty", u"", ""},
        {"ascii scan-gun line", u"abc-12345_X", "abc-12345_X"},
        {"two-byte letters", u"Ünï", "\xC3\x9Cn\xC3\xAF"},
        {"CJK", u"单号", "\xE5\x8D\x95\xE5\x8F\xB7"},
        {"surrogate pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"lone high surrogate", std::u16string{u'a', char16_t(0xD800), u'b'},
         "a\xEF\xBF\xBD"
         "b"},
        {"lone low surrogate", std::u16string{char16_t(0xDC00)}, "\xEF\xBF\xBD"},
        {"high surrogate at the end", std::u16string{u'1', char16_t(0xDBFF)}, "1\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf16ToUtf8(c.text), c.utf8) << c.name;
    }
}

}  // namespace
}  // namespace lumenfold::front
