#include "engine/ProfilePass.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "tools/fixtures/Symbols.h"

namespace lumenfold {
namespace {

using fixtures::renderSymbol;
using fixtures::Symbology;
using fixtures::SymbolStyle;

// A grey frame with a Code 128 at 1.2 px per module, turned 10 degrees, and a candidate box
// over its bars as the finders report one.
struct FineCode {
    cv::Mat frame;
    BarcodeCandidate candidate;
};

FineCode fineCode(const char* text) {
    constexpr int kArt = 10;
    const cv::Mat symbol = renderSymbol(Symbology::Code128, text, SymbolStyle{kArt, 40 * kArt, 10});
    cv::Mat canvas(symbol.cols + 400, symbol.cols + 400, CV_8UC1, cv::Scalar(215));
    const cv::Point2f centre(canvas.cols / 2.0f, canvas.rows / 2.0f);
    fixtures::placeSymbol(canvas, symbol, centre, 10.0);
    FineCode code;
    const double s = 1.2 / kArt;
    cv::resize(canvas, code.frame, cv::Size(), s, s, cv::INTER_AREA);
    const float bars = static_cast<float>((symbol.cols - 20 * kArt) * s);
    code.candidate.box = cv::RotatedRect(centre * static_cast<float>(s),
                                         cv::Size2f(bars, static_cast<float>(40 * kArt * s)), -10);
    code.candidate.scale = 1.0;
    return code;
}

TEST(ProfilePass, ReadsACandidateTooFineForTheBinarizingReader) {
    const FineCode code = fineCode("SF1234567890123");
    const std::vector<BarcodeCandidate> candidates{BarcodeCandidate{}, code.candidate};
    // The first candidate lies elsewhere; the second is read, with its number in the label.
    std::vector<BarcodeCandidate> list = candidates;
    list[0].box = cv::RotatedRect({40, 40}, {60, 20}, 0);
    list[0].scale = 1.0;
    const DecodeAttempt read =
        decodeCandidateProfiles(code.frame, list, 4, "灰度剖面", ScanBudget());
    EXPECT_EQ(read.text, "SF1234567890123");
    EXPECT_EQ(read.label, "灰度剖面2");
    EXPECT_TRUE(read.strong);
    // Only the first maxCandidates are tried, and none once the budget has ended.
    EXPECT_EQ(decodeCandidateProfiles(code.frame, list, 1, "灰度剖面", ScanBudget()).text, "");
    const ScanBudget ended([] { return Ticks{10}; }, Ticks{5});
    EXPECT_EQ(decodeCandidateProfiles(code.frame, list, 4, "灰度剖面", ended).text, "");
}

}  // namespace
}  // namespace lumenfold
