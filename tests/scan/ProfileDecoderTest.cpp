#include "scan/ProfileDecoder.h"

#include <array>
#include <cmath>
#include <string>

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
// edges fall between pixels), a quiet zone of ten modules, bars tilted by tiltDegrees, slight
// optical blur, grey paper, dark ink, and a little noise.
cv::Mat cameraCrop(const cv::Mat& modules, double pxPerModule, int rows = 24,
                   double tiltDegrees = 0.0) {
    constexpr int kFine = 20;
    cv::Mat fine;
    cv::resize(modules, fine, cv::Size(modules.cols * kFine, rows), 0, 0, cv::INTER_NEAREST);
    cv::copyMakeBorder(fine, fine, 0, 0, 10 * kFine, 10 * kFine, cv::BORDER_CONSTANT,
                       cv::Scalar(255));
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
    // Other symbologies are not read as Code 128.
    const cv::Mat itf = renderSymbol(Symbology::ITF, "12345678901234", SymbolStyle{2, 30, 10});
    EXPECT_EQ(decodeBarProfile(itf), "");
}

TEST(ProfileDecoder, RejectsImagesOfAnotherType) {
    EXPECT_THROW(decodeBarProfile(cv::Mat(10, 40, CV_8UC3)), std::invalid_argument);
}

}  // namespace
}  // namespace lumenfold
