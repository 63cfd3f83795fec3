#include "locate/Rectify.h"

#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "scan/BarcodeReader.h"
#include "scan/ReaderOptions.h"
#include "tools/fixtures/Symbols.h"

namespace lumenfold {
namespace {

using fixtures::blankCanvas;
using fixtures::placeSymbol;
using fixtures::renderSymbol;
using fixtures::Symbology;

constexpr const char* kNumber = "SF1234567890123";

BarcodeCandidate candidateAt(cv::Point2f centre, cv::Size2f size, float angle, double scale = 1.0) {
    BarcodeCandidate c;
    c.box = cv::RotatedRect(centre, size, angle);
    c.scale = scale;
    return c;
}

TEST(RectifyCandidate, OutputSize) {
    struct Case {
        const char* name;
        cv::Size2f box;
        float angle;
        double scale;
        double k;
        double h;
        cv::Size expected;
    };
    const Case cases[] = {
        // 144 x 24 grows to the minimum 160 x 64, then to width 720.
        {"small box", {100, 20}, 0, 1.0, 1.44, 1.2, {720, 288}},
        {"wide box kept at its width", {1000, 100}, 0, 1.0, 1.44, 1.2, {1440, 120}},
        // 2400 x 900 at most, then shrunk to width 1800.
        {"huge box capped and shrunk", {2000, 1000}, 0, 1.0, 1.9, 1.2, {1800, 675}},
        {"length factor above 1.9 clamps", {300, 50}, 0, 1.0, 3.0, 1.2, {720, 81}},
        {"length factor 1.9", {300, 50}, 0, 1.0, 1.9, 1.2, {720, 81}},
        {"length factor below 1.2 clamps", {300, 50}, 0, 1.0, 0.5, 1.2, {720, 128}},
        {"height factor is not clamped", {300, 50}, 0, 1.0, 1.2, 5.0, {720, 500}},
        {"scale 0.5 doubles the box", {300, 50}, 0, 0.5, 1.44, 1.2, {864, 120}},
        {"long side given as height", {50, 300}, 0, 1.0, 1.44, 1.2, {720, 107}},
    };
    const cv::Mat source = blankCanvas({1920, 1080}, 128);
    for (const Case& c : cases) {
        const cv::Mat crop =
            rectifyCandidate(source, candidateAt({960, 540}, c.box, c.angle, c.scale), c.k, c.h);
        EXPECT_EQ(crop.size(), c.expected) << c.name;
        EXPECT_EQ(crop.type(), CV_8UC1) << c.name;
    }
}

TEST(RectifyCandidate, TurnsTheBarsUpright) {
    // The reader is told not to rotate: it only reads codes whose bars stand vertical.
    ZXing::ReaderOptions rowsOnly = readerOptions(ReaderMode::Strict);
    rowsOnly.setTryRotate(false);
    const cv::Mat symbol = renderSymbol(Symbology::Code128, kNumber, {3, 90, 10});
    const float barsLength = static_cast<float>(symbol.cols - 60);
    for (const double angle : {0.0, 30.0, 90.0, 135.0, -60.0}) {
        SCOPED_TRACE("turned by " + std::to_string(angle));
        cv::Mat grey(1080, 1920, CV_8UC1);
        cv::RNG(5).fill(grey, cv::RNG::NORMAL, 170, 10);
        placeSymbol(grey, symbol, {1000.0f, 500.0f}, angle);
        // The box as a finder reports it on a copy 0.75 the size, once with the long side as
        // width and once as height.
        const float a = static_cast<float>(-angle);
        const BarcodeCandidate across =
            candidateAt({750.0f, 375.0f}, {barsLength * 0.75f, 60.0f}, a, 0.75);
        const BarcodeCandidate along =
            candidateAt({750.0f, 375.0f}, {60.0f, barsLength * 0.75f}, a - 90.0f, 0.75);
        for (const BarcodeCandidate& candidate : {across, along}) {
            const cv::Mat crop = rectifyCandidate(grey, candidate, 1.44, 1.2);
            EXPECT_EQ(decodeGrayWithOptions(crop, rowsOnly), kNumber);
        }
    }
}

TEST(RectifyCandidate, OutsideTheSourceMirrorsIt) {
    // A box half outside the left edge of a source that is dark up to column 50, light after:
    // beyond the edge the patch shows the dark band again, then the light ground.
    cv::Mat source = blankCanvas({400, 300}, 220);
    source.colRange(0, 50).setTo(cv::Scalar(0));
    const cv::Mat crop = rectifyCandidate(source, candidateAt({10, 150}, {200, 40}, 0), 1.44, 1.2);
    ASSERT_EQ(crop.size(), cv::Size(720, 160));
    const int middle = crop.rows / 2;
    // The crop spans x from -134 to 154 of the source, 2.5 output columns per source column.
    const auto at = [&](double x) {
        return crop.at<uchar>(middle, static_cast<int>((x + 134) * 2.5));
    };
    EXPECT_EQ(at(-100), 220);  // mirror of x = 99
    EXPECT_EQ(at(-20), 0);     // mirror of x = 19
    EXPECT_EQ(at(20), 0);
    EXPECT_EQ(at(100), 220);
}

TEST(RectifyQuad, UprightCropOfAPerspectiveLabel) {
    cv::Mat image = blankCanvas({900, 500}, 220);
    placeSymbol(image, renderSymbol(Symbology::Code128, "JT0012345678"), {450, 250});
    BarcodeCandidate c;
    c.hasPerspective = true;
    c.scale = 0.5;  // quad in half-size working pixels
    c.perspectiveQuad = {cv::Point2f(120, 100), {330, 100}, {330, 150}, {120, 150}};
    const cv::Mat crop = rectifyQuad(image, c);
    ASSERT_FALSE(crop.empty());
    EXPECT_GT(crop.cols, crop.rows);
    EXPECT_EQ(decodeGray(crop, ReaderMode::Strict), "JT0012345678");

    c.hasPerspective = false;
    EXPECT_TRUE(rectifyQuad(image, c).empty());
}

}  // namespace
}  // namespace lumenfold
