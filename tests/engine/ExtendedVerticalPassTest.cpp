/*
 * Checks which candidates the vertical pass picks and what the whole pass returns for drawn
 * scenes. Each scene is a grey canvas, usually with one symbol placed on it, turned into a frame
 * and handed to the pass with a CLAHE object that all scenes share. Text and label together show
 * which route produced the read: the vertical locator or the QR fallback. Where the number of QR
 * reads matters, a counting decoder is passed in as the last argument.
 */
#include "engine/ExtendedVerticalPass.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "scan/BarcodeReader.h"
#include "scan/ImagePrep.h"
#include "tools/fixtures/Symbols.h"

namespace lumenfold {
namespace {

using fixtures::blankCanvas;
using fixtures::greyToFrame;
using fixtures::placeSymbol;
using fixtures::renderSymbol;
using fixtures::Symbology;

// The box centre and size are fixed, so cases differ only in angle and transition count, the two
// values the selection is tested on.
BarcodeCandidate candidate(float angle, int transitions) {
    BarcodeCandidate c;
    c.box = cv::RotatedRect({100, 100}, {80, 20}, angle);
    c.transitions = transitions;
    return c;
}

TEST(VerticalTryPositions, NearVerticalWithEnoughTransitionsAtMostTwo) {
    struct Case {
        const char* name;
        std::vector<BarcodeCandidate> list;
        std::vector<std::size_t> expected;
    };
    // Both limits are inclusive: 67.5 degrees with 10 transitions passes, 9 transitions fail even
    // at 80 degrees. In the last case index 1 has the most transitions but lies at 10 degrees,
    // index 2 counts through the size of its angle (-80), and index 3 would qualify but comes
    // after two picks, which leaves {0, 2}.
    const Case cases[] = {
        {"only near-horizontal", {candidate(0, 30), candidate(20, 30)}, {}},
        {"exactly 67.5 and 10", {candidate(67.5f, 10)}, {0}},
        {"too few transitions", {candidate(80, 9)}, {}},
        {"third never tried",
         {candidate(90, 20), candidate(10, 40), candidate(-80, 20), candidate(75, 20)},
         {0, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verticalTryPositions(c.list), c.expected) << c.name;
    }
}

TEST(ExtendedVerticalPass, ReadsVerticalCodeAndJdQr) {
    auto clahe = makeClahe();
    {
        cv::Mat scene = blankCanvas({1920, 1080}, 190);
        placeSymbol(scene, renderSymbol(Symbology::Code128, "SF1234567890", {5, 150, 10}),
                    {960, 540}, 90);
        const DecodeAttempt a = extendedVerticalPass(*greyToFrame(scene), ScanBudget(), *clahe);
        EXPECT_EQ(a.text, "SF1234567890");
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test and the rest of the label may vary.
        EXPECT_EQ(a.label.rfind("扩展竖码定位", 0), 0u) << a.label;
    }
    {
        cv::Mat scene = blankCanvas({1920, 1080}, 190);
        // The payload carries a "-1-1-" tail, while the expected text ends before the first dash.
        placeSymbol(scene, renderSymbol(Symbology::QRCode, "JD0123456789012-1-1-", {8, 0, 4}),
                    {900, 500});
        const DecodeAttempt a = extendedVerticalPass(*greyToFrame(scene), ScanBudget(), *clahe);
        EXPECT_EQ(a.text, "JD0123456789012");
        EXPECT_EQ(a.label, "京东二维码兜底");
    }
    {
        const cv::Mat blank = blankCanvas({640, 480}, 128);
        int qrReads = 0;
        // Returning nothing for every call forces the pass through all its steps, and adding the
        // comparison counts only calls in QR mode.
        const GrayDecoder counting = [&](const cv::Mat&, ReaderSettings settings) {
            qrReads += settings.mode == ReaderMode::Qr;
            return std::string();
        };
        const DecodeAttempt a =
            extendedVerticalPass(*greyToFrame(blank), ScanBudget(), *clahe, counting);
        EXPECT_TRUE(a.text.empty());
        EXPECT_EQ(qrReads, 2);  // the fallback runs even without candidates, crop then frame
    }
    {
        // About 2.4 px per module in the frame: unreadable at 640 columns, read in the whole frame.
        cv::Mat scene = blankCanvas({1920, 1080}, 190);
        // Drawn at 1 px per module and then stretched, which gives the fractional module size of
        // 2.4 px.
        const cv::Mat qr = renderSymbol(Symbology::QRCode, "JD3440033476587-1-1-", {1, 0, 4});
        cv::Mat big;
        cv::resize(qr, big, {}, 2.4, 2.4, cv::INTER_LINEAR);
        placeSymbol(scene, big, {1000, 560});
        int qrReads = 0;
        const GrayDecoder counting = [&](const cv::Mat& image, ReaderSettings settings) {
            qrReads += settings.mode == ReaderMode::Qr;
            return decodeGray(image, settings);
        };
        const DecodeAttempt a =
            extendedVerticalPass(*greyToFrame(scene), ScanBudget(), *clahe, counting);
        EXPECT_EQ(a.text, "JD3440033476587");
        EXPECT_EQ(a.label, "京东二维码兜底");
        // Two QR reads show that the first one failed and the second, on the whole frame,
        // delivered the text.
        EXPECT_EQ(qrReads, 2);
    }
    for (const cv::Point2f at : {cv::Point2f(260, 1000), cv::Point2f(1840, 80)}) {
        // A label near the bottom-left or top-right edge: its QR code lies outside the central
        // crop, at a size the crop would read.
        cv::Mat scene = blankCanvas({1920, 1080}, 190);
        placeSymbol(scene, renderSymbol(Symbology::QRCode, "JD5834068860243-1-1-", {4, 0, 4}), at);
        const DecodeAttempt a = extendedVerticalPass(*greyToFrame(scene), ScanBudget(), *clahe);
        EXPECT_EQ(a.text, "JD5834068860243") << at;
        EXPECT_EQ(a.label, "京东二维码兜底");
    }
}

}  // namespace
}  // namespace lumenfold
