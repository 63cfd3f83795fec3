/*
 * Table tests for the path from decoded symbol text to an accepted tracking number. Text is first
 * normalized, then held to length and character rules, and for QR codes also to the shape of a
 * number starting with JD. Refused text comes back as an empty string.
 */
#include "scan/TrackingNumber.h"

#include <string>

#include <gtest/gtest.h>

namespace lumenfold {
namespace {

TEST(NormalizeCode, TrimsOuterSpaceAndUppercasesAsciiOnly) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {" jd0123456789 ", "JD0123456789"},
        {"\t\r\nab 12\v\f", "AB 12"},  // inner space kept
        {"", ""},
        {"   ", ""},
        {"caf\xC3\xA9", "CAF\xC3\xA9"},              // non-ASCII bytes untouched
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0X\xC2\xA0"},  // a no-break space is not ASCII space
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalizeCode(c.input), c.expected) << c.input;
    }
}

TEST(IsTrackingNumber, LengthAndCharacterRules) {
    struct Case {
        std::string text;
        bool expected;
    };
    // Eight to 32 bytes pass, counted after trimming, made of ASCII letters, digits and hyphens;
    // no digit is required, as the row of hyphens shows. Two literals are split because the escape
    // would otherwise take in the digits after it, and the explicit length 9 keeps the bytes
    // behind the NUL.
    const Case cases[] = {
        {"AB-12345", true},  // 8 bytes
        {"AB-1234", false},  // 7 bytes
        {std::string(32, '7'), true},
        {std::string(33, '7'), false},
        {" sf1234567890 ", true},  // normalized first
        {"SF 1234567890", false},  // inner space
        {"SF/1234567890", false},
        {"SF.1234567890", false},
        {"SF_1234567890", false},
        {"\xC3\xA9"
         "1234567890",
         false},                          // lower-case letter outside ASCII
        {"12345678\xEF\xBC\x91", false},  // full-width digit
        {std::string("1234\0"
                     "5678",
                     9),
         false},  // embedded NUL
        {"--------", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isTrackingNumber(c.text), c.expected) << c.text;
    }
}

TEST(AcceptDecodedText, LinearAndQrRules) {
    struct Case {
        std::string text;
        SymbolKind kind;
        std::string expected;
    };
    // A QR text is either the bare number or the number followed by at least two digit groups,
    // each closed by a hyphen. The result is cut at the first hyphen, so jd0123456789012-12-3-
    // gives JD0123456789012. A linear code keeps its hyphens: JD0123456789012-1-1- is 20 bytes of
    // allowed characters and passes whole.
    const Case cases[] = {
        {" jd0123456789 ", SymbolKind::Linear, "JD0123456789"},
        {"AB-12345", SymbolKind::Linear, "AB-12345"},
        {"AB-1234", SymbolKind::Linear, ""},
        {"JD0123456789012-1-1-", SymbolKind::Linear, "JD0123456789012-1-1-"},  // no QR rule
        {"JD0123456789012-1-1-", SymbolKind::QrCode, "JD0123456789012"},
        {"jd0123456789012-12-3-", SymbolKind::QrCode, "JD0123456789012"},
        {"JD0123456789012-1-2-3-", SymbolKind::QrCode, "JD0123456789012"},
        {"JD0123456789012", SymbolKind::QrCode, "JD0123456789012"},
        {"JD0123456789012-1-", SymbolKind::QrCode, ""},     // one group
        {"JD0123456789012-1-1", SymbolKind::QrCode, ""},    // no closing hyphen
        {"JD0123456789012-1--1-", SymbolKind::QrCode, ""},  // two hyphens in a row
        {"JD0123456789012-A-1-", SymbolKind::QrCode, ""},   // letter in a group
        {"JD0123456789012--", SymbolKind::QrCode, ""},
        {"JD012-1-1-", SymbolKind::QrCode, ""},       // number too short
        {"SF0123456789012", SymbolKind::QrCode, ""},  // not a JD waybill
        {"J", SymbolKind::QrCode, ""},
        {"JD", SymbolKind::QrCode, ""},
        {"JD 0123456789", SymbolKind::QrCode, ""},
        {"https://example.com/JD0123456789", SymbolKind::QrCode, ""},
    };
    for (const Case& c : cases) {
        const char* kind = c.kind == SymbolKind::QrCode ? "QR" : "linear";
        EXPECT_EQ(acceptDecodedText(c.text, c.kind), c.expected) << kind << " " << c.text;
    }
}

}  // namespace
}  // namespace lumenfold
