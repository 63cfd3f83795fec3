#include "engine/ProfilePass.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "tools/fixtures/Symbols.h"

namespace lumenfold {
namespace {

using fixtures::renderSymbol;
using fixtures::Symbology;
using fixtures::SymbolStyle;

// A grey frame with a symbol (Code 128 unless told) at 1.2 px per module and turned 10 degrees
// unless told, and a candidate box over its bars as the finders report one.
struct FineCode {
    cv::Mat frame;
    BarcodeCandidate candidate;
};

FineCode fineCode(const char* text, Symbology symbology = Symbology::Code128, double angle = 10.0,
                  double pxPerModule = 1.2) {
    constexpr int kArt = 10;
    const cv::Mat symbol = renderSymbol(symbology, text, SymbolStyle{kArt, 40 * kArt, 10});
    cv::Mat canvas(symbol.cols + 400, symbol.cols + 400, CV_8UC1, cv::Scalar(215));
    const cv::Point2f centre(canvas.cols / 2.0f, canvas.rows / 2.0f);
    fixtures::placeSymbol(canvas, symbol, centre, angle);
    FineCode code;
    const double s = pxPerModule / kArt;
    cv::resize(canvas, code.frame, cv::Size(), s, s, cv::INTER_AREA);
    const float bars = static_cast<float>((symbol.cols - 20 * kArt) * s);
    code.candidate.box = cv::RotatedRect(centre * static_cast<float>(s),
                                         cv::Size2f(bars, static_cast<float>(40 * kArt * s)),
                                         static_cast<float>(-angle));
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

// Module index where the first widest space of the symbol's module row at or after share of
// its width ends: a frame edge there leaves a whole-looking shorter symbol with a wide space
// of ground, the worst cut.
int wideSpaceEnd(Symbology symbology, const char* text, double share) {
    const cv::Mat row = renderSymbol(symbology, text, SymbolStyle{1, 1, 0});
    const auto runEnd = [&](int x) {
        while (x < row.cols && row.at<std::uint8_t>(0, x) != 0) {
            ++x;
        }
        return x;
    };
    int widest = 0;
    for (int x = 0; x < row.cols; ++x) {
        if (row.at<std::uint8_t>(0, x) != 0) {
            const int end = runEnd(x);
            widest = std::max(widest, end - x);
            x = end;
        }
    }
    for (int x = static_cast<int>(share * row.cols); x < row.cols; ++x) {
        if (row.at<std::uint8_t>(0, x) != 0) {
            const int end = runEnd(x);
            if (end - x == widest) {
                return end;
            }
            x = end;
        }
    }
    return row.cols;
}

TEST(ProfilePass, ReadsItfAndCode39WholeButNothingOfThemCutByTheFrameEdge) {
    struct Case {
        Symbology symbology;
        const char* text;
        double cutNear;  // share of the bars after which the frame ends in a wide space; 0: whole
    };
    const Case cases[] = {
        {Symbology::ITF, "1234567890123452", 0.0},  {Symbology::ITF, "1234567890123452", 0.6},
        {Symbology::ITF, "1234567890123452", 0.85}, {Symbology::ITF, "7730125483", 0.0},
        {Symbology::ITF, "7730125483", 0.5},        {Symbology::Code39, "JD0012345678", 0.0},
        {Symbology::Code39, "JD0012345678", 0.5},   {Symbology::Code39, "JD0012345678", 0.8},
    };
    constexpr double kPxPerModule = 1.5;
    for (const Case& c : cases) {
        // Upright, so that the frame's edge runs along the bars; the candidate box still covers
        // them all, so its crop reaches past the frame and shows it mirrored.
        const FineCode code = fineCode(c.text, c.symbology, 0.0, kPxPerModule);
        cv::Mat frame = code.frame;
        if (c.cutNear > 0) {
            const double barsFrom =
                code.candidate.box.center.x - code.candidate.box.size.width / 2.0;
            const int edge = static_cast<int>(std::lround(
                barsFrom + wideSpaceEnd(c.symbology, c.text, c.cutNear) * kPxPerModule));
            frame = code.frame.colRange(0, edge).clone();
        }
        const DecodeAttempt read =
            decodeCandidateProfiles(frame, {code.candidate}, 4, "灰度剖面", ScanBudget());
        EXPECT_EQ(read.text, c.cutNear > 0 ? "" : c.text)
            << c.text << ", frame edge after the wide space near " << c.cutNear;
    }
}

}  // namespace
}  // namespace lumenfold
