/*
 * Checks how barcodes are read from grey images, from the option sets for each mode to the one
 * text that decodeGray returns, or an empty string when none is accepted. Most scenes are rendered
 * on a white canvas, so the expected text is known exactly. The rules for reads that contradict
 * each other are tested on hand-made corner coordinates, without an image: first whether two reads
 * lie on the same symbol, then which of them survive.
 */
#include "scan/BarcodeReader.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "scan/ReaderOptions.h"

#include "tools/fixtures/Symbols.h"

namespace lumenfold {
namespace {

using fixtures::blankCanvas;
using fixtures::placeSymbol;
using fixtures::renderSymbol;
using fixtures::Symbology;

TEST(ReaderOptions, FixedOptionSets) {
    struct Case {
        const char* name;
        ZXing::ReaderOptions options;
        bool qr;
        bool thorough;
        int minLines;
        int maxSymbols;
    };
    // The columns after the options are qr, thorough, minLines and maxSymbols. Loose differs from
    // strict only in accepting a symbol seen on a single scan line; quick drops the extra attempts
    // and stops at one symbol.
    const Case cases[] = {
        {"strict", readerOptions(ReaderMode::Strict), false, true, 2, 8},
        {"loose", readerOptions(ReaderMode::Loose), false, true, 1, 8},
        {"quick", readerOptions(ReaderMode::Quick), false, false, 2, 1},
        {"qr", readerOptions(ReaderMode::Qr), true, true, 2, 2},
    };
    const ZXing::BarcodeFormats linear = ZXing::BarcodeFormat::Code128 |
                                         ZXing::BarcodeFormat::Code39 |
                                         ZXing::BarcodeFormat::Code93 | ZXing::BarcodeFormat::ITF;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& o = c.options;
        EXPECT_EQ(o.formats(), c.qr ? ZXing::BarcodeFormats(ZXing::BarcodeFormat::QRCode) : linear);
        EXPECT_EQ(o.tryHarder(), c.thorough);
        EXPECT_TRUE(o.tryRotate());
        EXPECT_EQ(o.tryInvert(), c.thorough);
        EXPECT_EQ(o.tryDownscale(), c.thorough);
        EXPECT_EQ(o.binarizer(), ZXing::Binarizer::LocalAverage);
        EXPECT_EQ(o.minLineCount(), c.minLines);
        EXPECT_EQ(o.maxNumberOfSymbols(), c.maxSymbols);
        EXPECT_FALSE(o.returnErrors());
        // Everything else stays at the library default.
        const ZXing::ReaderOptions defaults;
        EXPECT_EQ(o.textMode(), defaults.textMode());
        EXPECT_EQ(o.validateCode39CheckSum(), defaults.validateCode39CheckSum());
        EXPECT_EQ(o.downscaleFactor(), defaults.downscaleFactor());
        EXPECT_EQ(o.downscaleThreshold(), defaults.downscaleThreshold());
    }
    // A mode alone selects the local average binarizer; naming another one must leave the rest of
    // the mode, such as its two lines, as it was.
    const auto global = readerOptions({ReaderMode::Strict, ReaderBinarizer::GlobalHistogram});
    EXPECT_EQ(global.binarizer(), ZXing::Binarizer::GlobalHistogram);
    EXPECT_EQ(global.minLineCount(), 2);
}

struct SymbolSpec {
    Symbology symbology;
    const char* text;
};

// Symbols side by side, well apart, on a white canvas.
cv::Mat sceneOf(std::initializer_list<SymbolSpec> symbols) {
    // Each symbol gets a band 160 pixels high: two symbols make a canvas of 360 rows with
    // positions at 100 and 260, so no horizontal scan line crosses both.
    cv::Mat canvas = blankCanvas({900, 160 * static_cast<int>(symbols.size()) + 40});
    float y = 100;
    for (const SymbolSpec& s : symbols) {
        placeSymbol(canvas, renderSymbol(s.symbology, s.text), {450, y});
        y += 160;
    }
    return canvas;
}

TEST(DecodeGray, PicksLongestAcceptedText) {
    struct Case {
        const char* name;
        cv::Mat image;
        std::string expected;
    };
    // Among accepted texts the longest wins, wherever it stands: 10 characters beat 8 in either
    // order. Texts are checked before lengths are compared, so a refused one cannot hide a good
    // one.
    const Case cases[] = {
        {"EAN-13 is not enabled", sceneOf({{Symbology::EAN13, "5901234123457"}}), ""},
        {"lower case normalized", sceneOf({{Symbology::Code128, "abc12345"}}), "ABC12345"},
        {"short Code 128 loses to valid Code 39",
         sceneOf({{Symbology::Code128, "12345"}, {Symbology::Code39, "ABC-123456"}}), "ABC-123456"},
        {"longer of two, longer first",
         sceneOf({{Symbology::Code128, "1234567890"}, {Symbology::Code128, "12345678"}}),
         "1234567890"},
        {"longer of two, longer second",
         sceneOf({{Symbology::Code128, "12345678"}, {Symbology::Code128, "1234567890"}}),
         "1234567890"},
        {"Code 93", sceneOf({{Symbology::Code93, "YT1234567890"}}), "YT1234567890"},
        {"ITF", sceneOf({{Symbology::ITF, "0123456789"}}), "0123456789"},
        {"only invalid texts", sceneOf({{Symbology::Code128, "SF/12345678"}}), ""},
        {"QR ignored by linear options", sceneOf({{Symbology::QRCode, "JD0123456789012-1-1-"}}),
         ""},
        {"blank image", blankCanvas({320, 240}), ""},
    };
    const auto options = ReaderMode::Strict;
    for (const Case& c : cases) {
        EXPECT_EQ(decodeGray(c.image, options), c.expected) << c.name;
    }
}

TEST(DecodeGray, QrOptionsReadJdWaybillAndIgnoreLinearCodes) {
    const cv::Mat scene = sceneOf(
        {{Symbology::Code128, "SF1234567890123"}, {Symbology::QRCode, "JD0123456789012-1-1-"}});
    // The number ends at the first dash of the QR text. The same scene gives the linear code in
    // strict mode, so the mode alone decides which symbol counts.
    EXPECT_EQ(decodeGray(scene, ReaderMode::Qr), "JD0123456789012");
    EXPECT_EQ(decodeGray(scene, ReaderMode::Strict), "SF1234567890123");

    // Readable and shaped like a tracking number, but a QR text without the JD prefix is refused.
    const cv::Mat other = sceneOf({{Symbology::QRCode, "SF0123456789012"}});
    EXPECT_EQ(decodeGray(other, ReaderMode::Qr), "");
}

TEST(DecodeGray, ReadsStridedSubViewInPlace) {
    // Two symbols; the region of interest holds only the shorter one, so a reader that
    // ignored the row step or looked outside the view would see the other (or garbage).
    cv::Mat canvas = blankCanvas({1400, 300});
    placeSymbol(canvas, renderSymbol(Symbology::Code128, "SF123456789012345"), {400, 150});
    placeSymbol(canvas, renderSymbol(Symbology::Code128, "YT12345678"), {1100, 150});
    const cv::Mat roi = canvas(cv::Rect(850, 40, 500, 220));
    // These two checks make sure the view really has gaps between its rows: it is 500 pixels wide,
    // but its rows are 1400 bytes apart.
    ASSERT_FALSE(roi.isContinuous());
    ASSERT_EQ(roi.step[0], static_cast<size_t>(canvas.cols));
    EXPECT_EQ(decodeGray(roi, ReaderMode::Strict), "YT12345678");
    EXPECT_EQ(decodeGray(canvas, ReaderMode::Strict), "SF123456789012345");
}

// A horizontal linear read spanning x0..x1 over scan lines y0..y1.
SymbolRead rowRead(std::string text, int lines, float x0, float x1, float y0, float y1) {
    // The corners run around the box from (x0, y0), so the edge from the first to the second
    // corner follows the scan line. The geometry tests depend on this order.
    return {std::move(text), true, lines, {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}};
}

TEST(ContradictedReads, SameSymbolGeometry) {
    const SymbolRead base = rowRead("A", 3, 100, 500, 200, 230);
    // Turns about the origin, not about the symbol, so the read also moves: at 5 degrees its
    // centre goes from (300, 210) to about (281, 235), still close to the base.
    auto rotated = [](SymbolRead r, double degrees) {
        const double a = degrees * std::numbers::pi / 180.0;
        for (cv::Point2f& p : r.corners) {
            p = cv::Point2f(static_cast<float>(p.x * std::cos(a) - p.y * std::sin(a)),
                            static_cast<float>(p.x * std::sin(a) + p.y * std::cos(a)));
        }
        return r;
    };
    struct Case {
        const char* name;
        SymbolRead other;
        bool same;
    };
    // Lies within the base's rows and columns, so only the linear flag can make the answer false.
    SymbolRead qr = rowRead("B", 3, 100, 500, 205, 210);
    qr.linear = false;
    // The base is 400 long and covers rows 200 to 230. A read starting at row 250 is 20 away, 5 %
    // of the length, and still belongs to it; one starting at 270 is 40 away, 10 %, and does not.
    // Along the line, 300 to 700 shares 200 of 400 pixels and is enough, while 520 to 900 shares
    // nothing.
    const Case cases[] = {
        {"lines inside the other's", rowRead("B", 2, 102, 498, 210, 211), true},
        {"just beside, gap 20 = 5 % of 400", rowRead("B", 2, 102, 498, 250, 252), true},
        {"stacked symbol below, gap 40", rowRead("B", 9, 100, 500, 270, 300), false},
        {"half overlap along the lines", rowRead("B", 2, 300, 700, 210, 211), true},
        {"side by side on one row", rowRead("B", 2, 520, 900, 200, 230), false},
        {"scan lines 5 degrees apart", rotated(rowRead("B", 2, 102, 498, 210, 211), 5), true},
        {"scan lines at right angles",
         {"B", true, 2, {{{290, 10}, {290, 400}, {310, 400}, {310, 10}}}},
         false},
        {"a QR code is never a linear symbol", qr, false},
        {"degenerate read", rowRead("B", 2, 300, 300, 210, 210), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sameLinearSymbol(base, c.other), c.same) << c.name;
        // The answer must not depend on which read comes first.
        EXPECT_EQ(sameLinearSymbol(c.other, base), c.same) << c.name << " (swapped)";
    }
    // Reversed scan direction (a read from the rotated pass) is the same line.
    SymbolRead reversed = rowRead("B", 2, 102, 498, 210, 211);
    // Swapping both pairs turns the first edge from left-to-right into right-to-left while the box
    // stays the same, so a difference of 180 degrees has to count as parallel.
    std::swap(reversed.corners[0], reversed.corners[1]);
    std::swap(reversed.corners[2], reversed.corners[3]);
    EXPECT_TRUE(sameLinearSymbol(base, reversed));
}

TEST(ContradictedReads, OnlyAClearMajorityOfScanLinesSurvives) {
    const auto texts = [](const std::vector<SymbolRead>& reads) {
        std::vector<std::string> out;
        for (const SymbolRead& r : reads) {
            out.push_back(r.text);
        }
        return out;
    };
    using Texts = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<SymbolRead> reads;
        Texts kept;
    };
    // Two reads contradict each other when they lie on the same symbol with different texts. Four
    // lines against two is enough to win; three against two is not, so both go, and so do A1 and
    // A2 with two each. Equal texts are both kept, not merged, and the survivors stay in input
    // order.
    const Case cases[] = {
        {"misread of 2 lines beside a true read of 3: neither trusted",
         {rowRead("964527217658", 2, 155, 562, 212, 213),
          rowRead("960-139", 3, 153, 561, 218, 226)},
         {}},
        {"twice the lines wins",
         {rowRead("SF1234567890", 4, 100, 500, 200, 240),
          rowRead("SF1234567899", 2, 100, 500, 210, 211)},
         {"SF1234567890"}},
        {"same text twice is no contradiction",
         {rowRead("SF1234567890", 2, 100, 500, 200, 201),
          rowRead("SF1234567890", 2, 100, 500, 230, 231)},
         {"SF1234567890", "SF1234567890"}},
        {"different symbols apart keep their order",
         {rowRead("YT1", 2, 100, 500, 200, 230), rowRead("YT2", 2, 100, 500, 400, 430)},
         {"YT1", "YT2"}},
        {"one contradiction does not touch a third symbol",
         {rowRead("A1", 2, 100, 500, 200, 210), rowRead("YT3", 5, 100, 500, 600, 640),
          rowRead("A2", 2, 100, 500, 205, 215)},
         {"YT3"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(texts(dropContradictedReads(c.reads)), c.kept) << c.name;
    }
}

TEST(DecodeGray, MisreadRowsOfAShortCodeDoNotBecomeATrackingNumber) {
    // A rotated crop of a short Code 128 sticker ("960-139", not a tracking number) at about
    // 3 px per module. Two scan rows misread it as "964527217658", whose check character
    // happens to fit; the true text is read on the rows beside them.
    const cv::Mat still =
        cv::imread(LUMENFOLD_SCAN_TEST_DATA "/code128-misread-rows.png", cv::IMREAD_GRAYSCALE);
    // cv::imread reports an unreadable file by returning an empty image, so this separates missing
    // test data from a decoding result.
    ASSERT_FALSE(still.empty());
    EXPECT_EQ(decodeGray(still, ReaderMode::Strict), "");
    // Loose accepts a symbol from a single scan line, so a misread gets through most easily here.
    EXPECT_EQ(decodeGray(still, ReaderMode::Loose), "");
}

TEST(DecodeGray, RejectsNonGreyImages) {
    const cv::Mat colour(10, 10, CV_8UC3, cv::Scalar::all(255));
    // Three channels are refused with an exception rather than an empty text, which would look
    // like an image without a barcode.
    EXPECT_THROW(decodeGray(colour, ReaderMode::Strict), std::invalid_argument);
}

}  // namespace
}  // namespace lumenfold
