#include "locate/SmallQrRegions.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "tools/fixtures/Symbols.h"

namespace lumenfold {
namespace {

using fixtures::renderSymbol;
using fixtures::Symbology;
using fixtures::SymbolStyle;

constexpr int kArt = 10;  // pixels per module as drawn, before the shrink to the test's size

// A 960 x 540 paper frame with a QR code at modulePx pixels per module turned by angle, and a
// Code 128 of about the same pixel pitch beside it; light blur and noise as a camera adds.
struct Frame {
    cv::Mat grey;
    cv::Point qrCentre;
    cv::Point barsCentre;
};

Frame smallQrFrame(double modulePx, double angle) {
    cv::Mat art(540 * kArt / 2, 960 * kArt / 2, CV_8UC1, cv::Scalar(225));
    const cv::Mat qr =
        renderSymbol(Symbology::QRCode, "JD0123456789012-1-1-", SymbolStyle{kArt, 0, 4});
    const cv::Mat bars =
        renderSymbol(Symbology::Code128, "SF1234567890123", SymbolStyle{kArt, 40 * kArt, 10});
    const cv::Point2f qrAt(art.cols * 0.3f, art.rows * 0.5f);
    const cv::Point2f barsAt(art.cols * 0.7f, art.rows * 0.5f);
    fixtures::placeSymbol(art, qr, qrAt, angle);
    fixtures::placeSymbol(art, bars, barsAt, -angle);
    Frame frame;
    const double s = modulePx / kArt;
    cv::resize(art, frame.grey, cv::Size(), s, s, cv::INTER_AREA);
    cv::GaussianBlur(frame.grey, frame.grey, cv::Size(), 0.5);
    cv::Mat noise(frame.grey.size(), CV_8SC1);
    cv::RNG(7).fill(noise, cv::RNG::NORMAL, 0, 4);
    cv::add(frame.grey, noise, frame.grey, cv::noArray(), CV_8U);
    frame.qrCentre = cv::Point(qrAt * static_cast<float>(s));
    frame.barsCentre = cv::Point(barsAt * static_cast<float>(s));
    return frame;
}

TEST(SmallQrRegions, FindsSmallQrCodesAndNotTheBarsBesideThem) {
    struct Case {
        double modulePx;
        double angle;
    };
    for (const Case c : {Case{1.6, 0}, Case{2.0, 25}, Case{2.5, 45}, Case{3.0, 70}}) {
        SCOPED_TRACE(testing::Message() << c.modulePx << " px/module, " << c.angle << " deg");
        const Frame frame = smallQrFrame(c.modulePx, c.angle);
        const std::vector<QrRegion> regions = findSmallQrRegions(frame.grey, 6);
        ASSERT_FALSE(regions.empty());
        // The code is the strongest isotropic texture of the frame; parallel bars are none.
        EXPECT_TRUE(regions.front().box.contains(frame.qrCentre));
        for (const QrRegion& region : regions) {
            EXPECT_FALSE(region.box.contains(frame.barsCentre));
        }
    }
}

TEST(SmallQrRegions, NoneOnPlainPaperOrAnImageItCannotUse) {
    cv::Mat paper(540, 960, CV_8UC1, cv::Scalar(220));
    cv::Mat noise(paper.size(), CV_8SC1);
    cv::RNG(7).fill(noise, cv::RNG::NORMAL, 0, 6);
    cv::add(paper, noise, paper, cv::noArray(), CV_8U);
    EXPECT_TRUE(findSmallQrRegions(paper, 6).empty());
    EXPECT_TRUE(findSmallQrRegions(cv::Mat(), 6).empty());
    EXPECT_TRUE(findSmallQrRegions(cv::Mat(1, 500, CV_8UC1, cv::Scalar(0)), 6).empty());
    EXPECT_TRUE(findSmallQrRegions(cv::Mat(100, 100, CV_8UC3, cv::Scalar::all(0)), 6).empty());
    const Frame frame = smallQrFrame(2.0, 10);
    EXPECT_TRUE(findSmallQrRegions(frame.grey, 0).empty());
    EXPECT_LE(findSmallQrRegions(frame.grey, 1).size(), 1u);
}

}  // namespace
}  // namespace lumenfold
