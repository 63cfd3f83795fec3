#include "scan/ProfileDecoder.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <format>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "scan/BarcodeReader.h"
#include "tools/fixtures/Symbols.h"

namespace lumenfold {
namespace {

using fixtures::renderSymbol;
using fixtures::Symbology;
using fixtures::SymbolStyle;

// One module per pixel, one row: 0 = bar, 255 = space, no quiet zone.
cv::Mat moduleRow(const std::string& text) {
    return renderSymbol(Symbology::Code128, text, SymbolStyle{1, 1, 0});
}

// A camera-like crop of a module row: `pxPerModule` pixels per module by area sampling (so
// edges fall between pixels), quiet zones of quietBefore and quietAfter modules, bars tilted
// by tiltDegrees, slight optical blur, grey paper, dark ink, and a little noise.
cv::Mat cameraCrop(const cv::Mat& modules, double pxPerModule, int rows = 24,
                   double tiltDegrees = 0.0, int quietBefore = 10, int quietAfter = 10) {
    constexpr int kFine = 20;
    cv::Mat fine;
    cv::resize(modules, fine, cv::Size(modules.cols * kFine, rows), 0, 0, cv::INTER_NEAREST);
    cv::copyMakeBorder(fine, fine, 0, 0, quietBefore * kFine, quietAfter * kFine,
                       cv::BORDER_CONSTANT, cv::Scalar(255));
    if (tiltDegrees != 0.0) {
        // Shear each row sideways: bars leaning by the tilt, as a rectification a little off
        // the bars' true angle leaves them.
        const double perRow = std::tan(tiltDegrees * CV_PI / 180.0) * kFine / pxPerModule;
        const cv::Matx23d shear(1, perRow, -perRow * rows / 2.0, 0, 1, 0);
        cv::warpAffine(fine, fine, shear, fine.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT,
                       cv::Scalar(255));
    }
    cv::Mat sampled;
    cv::resize(fine, sampled,
               cv::Size(static_cast<int>(std::lround(fine.cols * pxPerModule / kFine)), rows), 0, 0,
               cv::INTER_AREA);
    cv::GaussianBlur(sampled, sampled, cv::Size(0, 0), 0.45, 0.01);
    sampled.convertTo(sampled, CV_8U, (200.0 - 50.0) / 255.0, 50.0);
    cv::Mat noise(sampled.size(), CV_8SC1);
    cv::randn(noise, 0, 6);
    cv::Mat out;
    cv::add(sampled, noise, out, cv::noArray(), CV_8U);
    return out;
}

TEST(ProfileDecoder, ReadsCode128DownToOnePixelPerModule) {
    struct Case {
        std::string text;
        double pxPerModule;
        bool upsideDown;
    };
    const Case cases[] = {
        {"SF1234567890123", 1.0, false}, {"SF1234567890123", 1.2, false},
        {"SF1234567890123", 1.5, false}, {"JT3028475610923", 1.2, true},
        {"773012345678901", 1.0, true},  {"YT2204718839921", 1.5, false},
        {"ABC-12345678", 1.2, false},    {"75403826519487", 3.0, false},
    };
    cv::theRNG().state = 15;
    for (const Case& c : cases) {
        cv::Mat crop = cameraCrop(moduleRow(c.text), c.pxPerModule);
        if (c.upsideDown) {
            cv::flip(crop, crop, -1);
        }
        EXPECT_EQ(decodeBarProfile(crop), c.text) << c.text << " at " << c.pxPerModule;
    }
}

TEST(ProfileDecoder, TakesTheTiltOutOfBarsOffVertical) {
    // A tall crop whose bars lean two degrees: over its height they shift by two to three
    // modules, which smears a plain average of its rows. (Below about 1.3 px per module the
    // unsharpened deskewed profile is too soft on its own; decodeBarProfile sharpens it.)
    cv::theRNG().state = 16;
    for (const double px : {1.3, 1.5, 2.0}) {
        for (const double tilt : {-2.0, 2.0}) {
            const cv::Mat crop = cameraCrop(moduleRow("SF1234567890123"), px, 100, tilt);
            EXPECT_EQ(decodeCode128Profile(columnProfile(crop, 0, crop.rows)), "")
                << px << " " << tilt << ": the plain average should smear";
            EXPECT_EQ(decodeCode128Profile(deskewedProfile(crop)), "SF1234567890123")
                << px << " " << tilt;
            EXPECT_EQ(decodeBarProfile(crop), "SF1234567890123") << px << " " << tilt;
        }
    }
}

// The crop a finder's loose box gives: the bars on a label larger than them, a dark logo
// above and printed digits below, seen in perspective (the bars fan out and lean) and turned
// a little, sampled by the camera at pxPerModule with blur and noise, then enlarged three
// times as the rectification enlarges it.
cv::Mat looseEnlargedCrop(const cv::Mat& modules, double pxPerModule, double fan, double turn) {
    constexpr int kFine = 8;  // drawing pixels per camera pixel
    const double finePerModule = pxPerModule * kFine;
    const int barsWidth = static_cast<int>(std::lround((modules.cols + 20) * finePerModule));
    const int barsHeight = 30 * kFine;
    cv::Mat bars;
    cv::resize(modules, bars,
               cv::Size(static_cast<int>(std::lround(modules.cols * finePerModule)), barsHeight), 0,
               0, cv::INTER_NEAREST);
    cv::copyMakeBorder(bars, bars, 0, 0, (barsWidth - bars.cols) / 2,
                       barsWidth - bars.cols - (barsWidth - bars.cols) / 2, cv::BORDER_CONSTANT,
                       cv::Scalar(255));
    const int margin = 20 * kFine;
    cv::Mat label(barsHeight + 3 * margin, barsWidth + 2 * margin, CV_8UC1, cv::Scalar(255));
    label(cv::Rect(margin, kFine * 2, barsWidth / 3, 14 * kFine)).setTo(0);  // logo
    for (int x = margin; x + 8 * kFine < barsWidth; x += 14 * kFine) {       // digits
        cv::rectangle(label, cv::Rect(x, barsHeight + margin + 8 * kFine, 7 * kFine, 12 * kFine),
                      cv::Scalar(0), kFine);
    }
    bars.copyTo(label(cv::Rect(margin, margin, barsWidth, barsHeight)));
    const float w = static_cast<float>(label.cols);
    const float h = static_cast<float>(label.rows);
    const float in = static_cast<float>(fan * w / 2);
    const std::array<cv::Point2f, 4> from{cv::Point2f(0, 0), cv::Point2f(w, 0), cv::Point2f(w, h),
                                          cv::Point2f(0, h)};
    const std::array<cv::Point2f, 4> to{cv::Point2f(in, 0), cv::Point2f(w - in, 0),
                                        cv::Point2f(w, h), cv::Point2f(0, h)};
    cv::Mat seen;
    cv::warpPerspective(label, seen, cv::getPerspectiveTransform(from.data(), to.data()),
                        label.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::warpAffine(seen, seen, cv::getRotationMatrix2D(cv::Point2f(w / 2, h / 2), turn, 1.0),
                   seen.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::Mat sampled;
    cv::resize(seen, sampled, cv::Size(seen.cols / kFine, seen.rows / kFine), 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(sampled, sampled, cv::Size(0, 0), 0.45);
    sampled.convertTo(sampled, CV_8U, (200.0 - 50.0) / 255.0, 50.0);
    cv::Mat noise(sampled.size(), CV_8SC1);
    cv::randn(noise, 0, 5);
    cv::add(sampled, noise, sampled, cv::noArray(), CV_8U);
    cv::Mat enlarged;
    cv::resize(sampled, enlarged, cv::Size(), 3.0, 3.0, cv::INTER_CUBIC);
    return enlarged;
}

TEST(ProfileDecoder, ReadsTheFannedBarsOfALooseEnlargedCrop) {
    struct Case {
        double pxPerModule;
        double fan;   // share of the width the top edge is narrower than the bottom
        double turn;  // degrees
    };
    const std::string text = "SF1234567890123";
    cv::theRNG().state = 17;
    for (const Case c : {Case{1.0, 0.04, 2}, Case{1.2, 0.06, -3}, Case{1.5, 0.08, 4}}) {
        SCOPED_TRACE(testing::Message()
                     << c.pxPerModule << " px/module, fan " << c.fan << ", turned " << c.turn);
        const cv::Mat crop = looseEnlargedCrop(moduleRow(text), c.pxPerModule, c.fan, c.turn);
        EXPECT_EQ(decodeBarProfile(crop), text);
        // The band squared up lies over the bars alone: about their 30 rows, enlarged.
        const cv::Mat band = squareUpBars(crop);
        ASSERT_FALSE(band.empty());
        EXPECT_GT(band.rows, 30 * 3 * 0.6);
        EXPECT_LT(band.rows, 30 * 3 * 1.2);
    }
}

TEST(ProfileDecoder, ReadsCode93WithBothCheckCharacters) {
    struct Case {
        std::string text;
        double pxPerModule;
        bool upsideDown;
    };
    const Case cases[] = {
        {"DPK-826204627", 1.0, false},
        {"UY502850107", 1.2, true},
        {"SF7257966246", 1.5, false},
    };
    cv::theRNG().state = 18;
    for (const Case& c : cases) {
        const cv::Mat modules = renderSymbol(Symbology::Code93, c.text, SymbolStyle{1, 1, 0});
        cv::Mat crop = cameraCrop(modules, c.pxPerModule);
        if (c.upsideDown) {
            cv::flip(crop, crop, -1);
        }
        EXPECT_EQ(decodeBarProfile(crop), c.text) << c.text << " at " << c.pxPerModule;
        // One data character swapped for another: a check character no longer matches.
        cv::Mat damaged = modules.clone();
        modules(cv::Rect(9, 0, 9, 1)).copyTo(damaged(cv::Rect(18, 0, 9, 1)));
        ASSERT_GT(cv::norm(modules, damaged, cv::NORM_INF), 0) << c.text;
        EXPECT_EQ(decodeBarProfile(cameraCrop(damaged, c.pxPerModule)), "") << c.text;
    }
}

TEST(ProfileDecoder, RejectsAWrongCheckCharacter) {
    const std::string text = "SF1234567890123";
    cv::Mat modules = moduleRow(text);
    ASSERT_EQ(decodeBarProfile(cameraCrop(modules, 1.5)), text);
    // Layout: start (11 modules), data, check (11), stop (13). Copy a data character with a
    // different pattern over the check character.
    const int check = modules.cols - 13 - 11;
    bool replaced = false;
    for (int from = 11; from < check && !replaced; from += 11) {
        const cv::Mat source = modules(cv::Rect(from, 0, 11, 1));
        cv::Mat target = modules(cv::Rect(check, 0, 11, 1));
        if (cv::norm(source, target, cv::NORM_INF) > 0) {
            source.copyTo(target);
            replaced = true;
        }
    }
    ASSERT_TRUE(replaced);
    for (double px : {1.5, 3.0}) {
        EXPECT_EQ(decodeBarProfile(cameraCrop(modules, px)), "") << px;
    }
    // Nor when the bars are squared up out of a loose crop and read at a reduced width.
    for (double px : {1.0, 1.2, 1.5}) {
        EXPECT_EQ(decodeBarProfile(looseEnlargedCrop(modules, px, 0.06, -3)), "") << px;
    }
}

TEST(ProfileDecoder, CutSymbolsAndPlainGroundGiveNothing) {
    const cv::Mat modules = moduleRow("SF1234567890123");
    // Cut through the data: the stop pattern (or the start) is missing.
    const cv::Mat front = modules(cv::Rect(0, 0, modules.cols * 2 / 3, 1)).clone();
    const cv::Mat back =
        modules(cv::Rect(modules.cols / 3, 0, modules.cols - modules.cols / 3, 1)).clone();
    for (const cv::Mat& part : {front, back}) {
        EXPECT_EQ(decodeBarProfile(cameraCrop(part, 2.0)), "");
    }
    EXPECT_EQ(decodeBarProfile(cv::Mat(30, 300, CV_8UC1, cv::Scalar(180))), "");
    // A product code is no tracking number.
    const cv::Mat ean = renderSymbol(Symbology::EAN13, "6989674281684", SymbolStyle{2, 30, 10});
    EXPECT_EQ(decodeBarProfile(ean), "");
}

// Symbols without a check character, as the writer draws them (ITF with wide elements of 3
// modules, Code 39 with wide elements of 2).
struct Unchecked {
    Symbology symbology;
    const char* text;
};
const Unchecked kUnchecked[] = {
    {Symbology::ITF, "1234567890123452"},
    {Symbology::ITF, "7730125483"},  // genuine 10-digit numbers exist
    {Symbology::Code39, "JD0012345678"},
    {Symbology::Code39, "EU293008836CN"},
};

cv::Mat uncheckedRow(const Unchecked& symbol) {
    return renderSymbol(symbol.symbology, symbol.text, SymbolStyle{1, 1, 0});
}

// The quiet zone the crops of whole symbols get: the ten modules asked for and a little room.
constexpr int kRoomyQuiet = 14;

TEST(ProfileDecoder, ReadsItfAndCode39DownToOnePixelPerModule) {
    cv::theRNG().state = 19;
    for (const Unchecked& symbol : kUnchecked) {
        for (const double px : {1.0, 1.2, 1.5}) {
            for (const bool upsideDown : {false, true}) {
                SCOPED_TRACE(testing::Message() << symbol.text << " at " << px << " px/module"
                                                << (upsideDown ? ", upside down" : ""));
                cv::Mat crop =
                    cameraCrop(uncheckedRow(symbol), px, 24, 0.0, kRoomyQuiet, kRoomyQuiet);
                if (upsideDown) {
                    cv::flip(crop, crop, -1);
                }
                const ProfileRead read = readBarProfile(crop);
                EXPECT_EQ(read.text, symbol.text);
                EXPECT_FALSE(read.selfChecking);
                // Each decoder reads its own format only.
                const std::vector<float> profile = columnProfile(crop, 0, crop.rows);
                const bool itf = symbol.symbology == Symbology::ITF;
                EXPECT_EQ(decodeItfProfile(profile), itf ? symbol.text : "");
                EXPECT_EQ(decodeCode39Profile(profile), itf ? "" : symbol.text);
            }
        }
    }
}

// Start and end (exclusive) of the light run of modules at or after column from, or of the
// row's end.
std::pair<int, int> spaceFrom(const cv::Mat& modules, int from) {
    int a = from;
    while (a < modules.cols && modules.at<std::uint8_t>(0, a) == 0) {
        ++a;
    }
    int b = a;
    while (b < modules.cols && modules.at<std::uint8_t>(0, b) != 0) {
        ++b;
    }
    return {a, b};
}

// The first widest space of the row at or after column from.
std::pair<int, int> wideSpaceFrom(const cv::Mat& modules, int from) {
    int widest = 0;
    for (int x = 0; x < modules.cols;) {
        const auto [a, b] = spaceFrom(modules, x);
        widest = std::max(widest, b - a);
        x = std::max(b, x + 1);
    }
    for (int x = from; x < modules.cols;) {
        const auto [a, b] = spaceFrom(modules, x);
        if (b - a == widest) {
            return {a, b};
        }
        x = std::max(b, x + 1);
    }
    return {modules.cols, modules.cols};
}

// The row with the bar that starts at or after column from widened (extra > 0) or narrowed.
cv::Mat reshapedBar(const cv::Mat& modules, int from, int extra) {
    int a = from;
    while (modules.at<std::uint8_t>(0, a) != 0) {
        ++a;
    }
    int b = a;
    while (modules.at<std::uint8_t>(0, b) == 0) {
        ++b;
    }
    cv::Mat out;
    if (extra > 0) {
        cv::hconcat(
            std::vector<cv::Mat>{modules.colRange(0, b), cv::Mat(1, extra, CV_8UC1, cv::Scalar(0)),
                                 modules.colRange(b, modules.cols)},
            out);
    } else {
        cv::hconcat(modules.colRange(0, b + extra), modules.colRange(b, modules.cols), out);
    }
    return out;
}

// Widths of the runs of the row: its narrowest and its widest element.
std::pair<int, int> narrowAndWide(const cv::Mat& modules) {
    int narrow = modules.cols;
    int wide = 0;
    for (int x = 0; x < modules.cols;) {
        int y = x;
        while (y < modules.cols &&
               modules.at<std::uint8_t>(0, y) == modules.at<std::uint8_t>(0, x)) {
            ++y;
        }
        narrow = std::min(narrow, y - x);
        wide = std::max(wide, y - x);
        x = y;
    }
    return {narrow, wide};
}

// A narrow bar of the middle character made wide, or a wide one narrow: a pattern of no
// character (each has a fixed number of wide elements).
cv::Mat damagedRow(const cv::Mat& modules, bool widen) {
    const auto [narrow, wide] = narrowAndWide(modules);
    for (int x = modules.cols / 2; x < modules.cols; ++x) {
        if (modules.at<std::uint8_t>(0, x) != 0 && modules.at<std::uint8_t>(0, x + 1) == 0) {
            int run = 0;
            while (modules.at<std::uint8_t>(0, x + 1 + run) == 0) {
                ++run;
            }
            if (run == (widen ? narrow : wide)) {
                return reshapedBar(modules, x + 1, widen ? wide - narrow : narrow - wide);
            }
        }
    }
    return {};
}

TEST(ProfileDecoder, CutShortOrDamagedItfAndCode39GiveNothing) {
    // Each case: what was done to the symbol; the crop the decoder sees.
    struct Case {
        std::string what;
        cv::Mat crop;
    };
    cv::theRNG().state = 20;
    for (const Unchecked& symbol : kUnchecked) {
        const cv::Mat modules = uncheckedRow(symbol);
        for (const double px : {1.0, 1.5, 2.5}) {
            std::vector<Case> cases;
            const int mirror = static_cast<int>(std::lround(20 * px));
            for (const double at : {0.3, 0.6, 0.85}) {
                const int x = static_cast<int>(std::lround(at * modules.cols));
                // A crop edge through the bars: the samples end there.
                cases.push_back({std::format("crop edge at {} (front kept)", at),
                                 cameraCrop(modules.colRange(0, x), px, 24, 0.0, kRoomyQuiet, 0)});
                cases.push_back(
                    {std::format("crop edge at {} (back kept)", at),
                     cameraCrop(modules.colRange(x, modules.cols), px, 24, 0.0, 0, kRoomyQuiet)});
                // The frame edge through a wide space, the worst place: the rectified crop
                // mirrors the frame there, so the whole space shows twice, then bars again.
                const auto [a, b] = wideSpaceFrom(modules, x);
                if (b < modules.cols) {
                    cv::Mat front = cameraCrop(modules.colRange(0, b), px, 24, 0.0, kRoomyQuiet, 0);
                    cv::copyMakeBorder(front, front, 0, 0, 0, mirror, cv::BORDER_REFLECT);
                    cases.push_back(
                        {std::format("frame edge after the wide space near {}", at), front});
                    cv::Mat back =
                        cameraCrop(modules.colRange(a, modules.cols), px, 24, 0.0, 0, kRoomyQuiet);
                    cv::copyMakeBorder(back, back, 0, 0, mirror, 0, cv::BORDER_REFLECT);
                    cases.push_back(
                        {std::format("frame edge before the wide space near {}", at), back});
                }
            }
            // The whole symbol with the frame edge 3 modules (one wide space) beyond its stop
            // or before its start, as the front of a longer symbol cut through a wide space
            // shows: mirrored, 6 modules of ground, then its own bars again.
            cv::Mat edgeAfter = cameraCrop(modules, px, 24, 0.0, kRoomyQuiet, 3);
            cv::copyMakeBorder(edgeAfter, edgeAfter, 0, 0, 0, edgeAfter.cols, cv::BORDER_REFLECT);
            cases.push_back({"frame edge 3 modules after the stop", edgeAfter});
            cv::Mat edgeBefore = cameraCrop(modules, px, 24, 0.0, 3, kRoomyQuiet);
            cv::copyMakeBorder(edgeBefore, edgeBefore, 0, 0, edgeBefore.cols, 0,
                               cv::BORDER_REFLECT);
            cases.push_back({"frame edge 3 modules before the start", edgeBefore});
            // Only five modules of ground, then a printed line, at either end.
            const cv::Mat line(1, 3, CV_8UC1, cv::Scalar(0));
            const cv::Mat five(1, 5, CV_8UC1, cv::Scalar(255));
            cv::Mat shortBefore;
            cv::hconcat(std::vector<cv::Mat>{line, five, modules}, shortBefore);
            cases.push_back({"five modules of ground before the start",
                             cameraCrop(shortBefore, px, 24, 0.0, kRoomyQuiet, kRoomyQuiet)});
            cv::Mat shortAfter;
            cv::hconcat(std::vector<cv::Mat>{modules, five, line}, shortAfter);
            cases.push_back({"five modules of ground after the stop",
                             cameraCrop(shortAfter, px, 24, 0.0, kRoomyQuiet, kRoomyQuiet)});
            for (const bool widen : {true, false}) {
                const cv::Mat damaged = damagedRow(modules, widen);
                ASSERT_FALSE(damaged.empty()) << symbol.text;
                cases.push_back({widen ? "a narrow bar printed wide" : "a wide bar printed narrow",
                                 cameraCrop(damaged, px, 24, 0.0, kRoomyQuiet, kRoomyQuiet)});
            }
            // The same crops read whole, so nothing above fails for another reason.
            ASSERT_EQ(decodeBarProfile(cameraCrop(modules, px, 24, 0.0, kRoomyQuiet, kRoomyQuiet)),
                      symbol.text)
                << px;
            for (const Case& c : cases) {
                EXPECT_EQ(decodeBarProfile(c.crop), "")
                    << symbol.text << " at " << px << " px/module, " << c.what;
            }
        }
    }
}

TEST(ProfileDecoder, BandsReadingDifferentUncheckedTextsGiveNothing) {
    // Two ITF symbols of one length stacked in one crop: the top band reads one, the bottom
    // band the other, and without a check character neither can be trusted.
    cv::theRNG().state = 21;
    const Unchecked top{Symbology::ITF, "1234567890123452"};
    const Unchecked bottom{Symbology::ITF, "1234567890987652"};
    for (const double px : {1.2, 2.0}) {
        const cv::Mat a = cameraCrop(uncheckedRow(top), px, 24, 0.0, kRoomyQuiet, kRoomyQuiet);
        const cv::Mat b = cameraCrop(uncheckedRow(bottom), px, 24, 0.0, kRoomyQuiet, kRoomyQuiet);
        ASSERT_EQ(a.cols, b.cols);
        EXPECT_EQ(decodeBarProfile(a), top.text) << px;
        EXPECT_EQ(decodeBarProfile(b), bottom.text) << px;
        cv::Mat both;
        cv::vconcat(a, b, both);
        EXPECT_EQ(readBarProfile(both).text, "") << px;
    }
}

TEST(ProfileDecoder, RejectsImagesOfAnotherType) {
    EXPECT_THROW(decodeBarProfile(cv::Mat(10, 40, CV_8UC3)), std::invalid_argument);
}

}  // namespace
}  // namespace lumenfold
