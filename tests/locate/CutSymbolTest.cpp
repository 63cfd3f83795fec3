// A symbol without a check character (ITF, Code 39) cut by the edge of the image the reader is
// given must never give a number: the part read can itself be a valid, shorter symbol. The cut
// comes from a crop edge, from the frame edge seen through a rotated copy, or from a rectified
// patch that reaches past the frame or ends inside the symbol.

#include <cmath>
#include <format>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "locate/BarcodeCandidate.h"
#include "locate/Rectify.h"
#include "scan/BarcodeReader.h"
#include "scan/ImagePrep.h"
#include "scan/ProfileDecoder.h"
#include "tools/fixtures/Symbols.h"

namespace lumenfold {
namespace {

using fixtures::placeSymbol;
using fixtures::renderSymbol;
using fixtures::Symbology;
using fixtures::SymbolStyle;

struct Label {
    Symbology symbology;
    const char* text;
};

const Label kLabels[] = {
    {Symbology::ITF, "1234567890123452"},
    {Symbology::ITF, "7730125483"},  // genuine 10-digit numbers exist
    {Symbology::Code39, "JD0012345678"},
    {Symbology::Code39, "YT22047188"},
};

// Drawn at this many pixels per module, then scaled to the case's.
constexpr int kArtModule = 4;

// A grey bench frame with one symbol (and its quiet zone) turned by angle about the centre,
// at pxPerModule, with mild sensor noise; axis runs along the symbol from its first bar to
// its last, barsFrom/barsTo are those bars' ends.
struct Scene {
    cv::Mat frame;
    cv::Point2d barsFrom;
    cv::Point2d barsTo;
    double barHeight = 0;
};

Scene sceneOf(const Label& label, double pxPerModule, double angle) {
    const cv::Mat symbol =
        renderSymbol(label.symbology, label.text, SymbolStyle{kArtModule, 40 * kArtModule, 10});
    const int side = symbol.cols + 160;
    cv::Mat canvas(side, side, CV_8UC1, cv::Scalar(228));
    const cv::Point2f centre(side / 2.0f, side / 2.0f);
    placeSymbol(canvas, symbol, centre, angle);
    const double s = pxPerModule / kArtModule;
    Scene scene;
    cv::resize(canvas, scene.frame, cv::Size(), s, s, cv::INTER_AREA);
    cv::Mat noise(scene.frame.size(), CV_16SC1);
    cv::randn(noise, 0, 2.5);
    cv::Mat noisy;
    scene.frame.convertTo(noisy, CV_16SC1);
    noisy += noise;
    noisy.convertTo(scene.frame, CV_8UC1);
    const double a = angle * CV_PI / 180.0;
    // placeSymbol turns counter-clockwise on screen (y down).
    const cv::Point2d u(std::cos(a), -std::sin(a));
    const double halfBars = 0.5 * (symbol.cols - 2 * 10 * kArtModule) * s;
    const cv::Point2d c(centre.x * s, centre.y * s);
    scene.barsFrom = c - u * halfBars;
    scene.barsTo = c + u * halfBars;
    scene.barHeight = 40 * kArtModule * s;
    return scene;
}

cv::Point2d along(const Scene& scene, double t) {
    return scene.barsFrom + (scene.barsTo - scene.barsFrom) * t;
}

// The frame up to (keepLeft) or from column x.
cv::Mat cropAt(const cv::Mat& frame, int x, bool keepLeft) {
    return keepLeft ? frame(cv::Rect(0, 0, x, frame.rows))
                    : frame(cv::Rect(x, 0, frame.cols - x, frame.rows));
}

BarcodeCandidate candidateOver(cv::Point2d from, cv::Point2d to, double height) {
    BarcodeCandidate c;
    const cv::Point2d d = to - from;
    const cv::Point2d mid = (from + to) * 0.5;
    c.box = cv::RotatedRect(
        cv::Point2f(static_cast<float>(mid.x), static_cast<float>(mid.y)),
        cv::Size2f(static_cast<float>(std::hypot(d.x, d.y)), static_cast<float>(height)),
        static_cast<float>(std::atan2(d.y, d.x) * 180.0 / CV_PI));
    c.scale = 1.0;
    return c;
}

// Every read the engine makes of a frame of this kind: the frame itself with both reader
// modes, its rotated copies (the fixed angles, and the one that squares the symbol up), the
// grey-profile decoder on the rectified candidate over the symbol's bars, and the reader on
// that candidate, plain and with the wider quiet zone.
std::vector<std::pair<std::string, std::string>> readsOf(const cv::Mat& frame, double angle,
                                                         cv::Point2d barsFrom, cv::Point2d barsTo,
                                                         double barHeight) {
    std::vector<std::pair<std::string, std::string>> reads;
    reads.emplace_back("plain", decodeGray(frame, ReaderMode::Strict));
    reads.emplace_back("loose", decodeGray(frame, ReaderMode::Loose));
    for (const double turn : {-angle, 7.5, -15.0, 25.0}) {
        reads.emplace_back(std::format("turned {:+.1f}", turn),
                           decodeGray(rotateWithMirroredBorder(frame, turn), ReaderMode::Loose));
    }
    const BarcodeCandidate candidate = candidateOver(barsFrom, barsTo, barHeight);
    // The grey-profile decoder on the crop the deep pass gives it.
    reads.emplace_back("profile", decodeBarProfile(rectifyCandidate(frame, candidate, 1.3, 0.9)));
    reads.emplace_back(
        "rectified", decodeGray(rectifyCandidate(frame, candidate, 1.44, 1.2), ReaderMode::Loose));
    reads.emplace_back("rectified wide", decodeGray(rectifyCandidate(frame, candidate, 1.76, 2.4),
                                                    ReaderMode::Loose));
    return reads;
}

const double kPxPerModule[] = {1.0, 1.5, 2.0, 3.0};
const double kAngles[] = {0.0, 8.0, -24.0};
const double kCuts[] = {0.3, 0.6, 0.85, 0.95};

TEST(CutSymbols, WholeSymbolsAreRead) {
    cv::theRNG().state = 7;
    for (const Label& label : kLabels) {
        for (const double px : kPxPerModule) {
            for (const double angle : kAngles) {
                const Scene scene = sceneOf(label, px, angle);
                const auto reads =
                    readsOf(scene.frame, angle, scene.barsFrom, scene.barsTo, scene.barHeight);
                int right = 0;
                std::string all;
                for (const auto& [how, text] : reads) {
                    all += std::format(" {}='{}'", how, text);
                    EXPECT_TRUE(text.empty() || text == label.text)
                        << label.text << " at " << px << " px/module turned " << angle << ", "
                        << how << ": " << text;
                    right += text == label.text ? 1 : 0;
                }
                // Below 2 px per module area sampling blurs the narrow bars too much for the
                // rectified patch; other variants still read.
                if (px >= 2.0) {
                    EXPECT_EQ(reads[reads.size() - 2].second, label.text)
                        << label.text << " at " << px << " turned " << angle << all;
                }
                // The profile decoder reads the fine symbols the reader's rows lose (at one pixel
                // per module area sampling merges some narrow elements).
                if (px == 1.5) {
                    EXPECT_EQ(reads[reads.size() - 3].second, label.text)
                        << label.text << " at " << px << " turned " << angle << all;
                }
                // A tilted Code 39 at one pixel per module defeats every variant.
                if (px >= 1.5 || angle == 0.0) {
                    EXPECT_GE(right, 1) << label.text << " at " << px << " turned " << angle << all;
                }
            }
        }
    }
}

TEST(CutSymbols, FrameOrCropEdgeThroughTheBarsGivesNoNumber) {
    cv::theRNG().state = 8;
    for (const Label& label : kLabels) {
        for (const double px : kPxPerModule) {
            for (const double angle : kAngles) {
                const Scene scene = sceneOf(label, px, angle);
                for (const double cut : kCuts) {
                    // The vertical edge crosses every line along the bars at or before cut
                    // (left part kept) or at or after it (right part kept).
                    const cv::Point2d at = along(scene, cut);
                    const cv::Point2d axis = scene.barsTo - scene.barsFrom;
                    const double slope = std::abs(axis.y / std::hypot(axis.x, axis.y));
                    const double reach = 0.5 * scene.barHeight * slope + 1.0;
                    for (const bool keepLeft : {true, false}) {
                        const int x =
                            static_cast<int>(std::lround(keepLeft ? at.x - reach : at.x + reach));
                        // The frame ends inside the bars; the engine's variants of it (the
                        // rotated copies' corners and rectified patches reach past that edge).
                        const cv::Mat frame = cropAt(scene.frame, x, keepLeft).clone();
                        const cv::Point2d offset(keepLeft ? 0 : x, 0);
                        for (const auto& [how, text] :
                             readsOf(frame, angle, scene.barsFrom - offset, scene.barsTo - offset,
                                     scene.barHeight)) {
                            EXPECT_EQ(text, "")
                                << label.text << " at " << px << " px/module turned " << angle
                                << ", frame edge at " << cut
                                << (keepLeft ? " (left part) " : " (right part) ") << how;
                        }
                    }
                }
            }
        }
    }
}

TEST(CutSymbols, RectifiedPatchEndingInsideTheBarsGivesNoNumber) {
    cv::theRNG().state = 9;
    for (const Label& label : kLabels) {
        for (const double px : kPxPerModule) {
            for (const double angle : kAngles) {
                const Scene scene = sceneOf(label, px, angle);
                const cv::Point2d axis = scene.barsTo - scene.barsFrom;
                const double length = std::hypot(axis.x, axis.y);
                const cv::Point2d u = axis / length;
                for (const double cut : kCuts) {
                    // A candidate box over the start of the symbol with its quiet zone, whose
                    // rectified patch (1.2 times the box, the shortest the engine cuts) ends
                    // inside the bars at cut.
                    const cv::Point2d from = scene.barsFrom - u * (12.0 * px);
                    const cv::Point2d to = along(scene, cut);
                    const cv::Point2d mid = (from + to) * 0.5;
                    const cv::Point2d half = (to - from) * (0.5 / 1.2);
                    const BarcodeCandidate candidate =
                        candidateOver(mid - half, mid + half, scene.barHeight);
                    for (const double height : {1.2, 2.4}) {
                        const cv::Mat patch = rectifyCandidate(scene.frame, candidate, 1.2, height);
                        EXPECT_EQ(decodeGray(patch, ReaderMode::Strict), "")
                            << label.text << " at " << px << " turned " << angle << ", patch to "
                            << cut;
                        EXPECT_EQ(decodeGray(patch, ReaderMode::Loose), "")
                            << label.text << " at " << px << " turned " << angle << ", patch to "
                            << cut << " loose";
                        if (height == 1.2) {  // the profile decoder's crops are not taller
                            EXPECT_EQ(decodeBarProfile(patch), "")
                                << label.text << " at " << px << " turned " << angle
                                << ", patch to " << cut << " profile";
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace lumenfold
