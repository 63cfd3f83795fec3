#include "engine/SmallQrPass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <opencv2/imgproc.hpp>

#include "locate/SmallQrRegions.h"
#include "scan/BarcodeReader.h"
#include "tools/fixtures/Symbols.h"

namespace lumenfold {
namespace {

using fixtures::renderSymbol;
using fixtures::Symbology;
using fixtures::SymbolStyle;

// A 960 x 540 frame holding one QR code with text at modulePx pixels per module, turned by
// angle, printed grey on grey paper, blurred and noisy as a camera shows it; glare adds up to
// that many grey levels in a spot of about 30 pixels radius over the code, inkSpread thickens
// the ink by that many tenths of a module.
cv::Mat qrFrame(const char* text, double modulePx, double angle, double glare = 0,
                int inkSpread = 0) {
    constexpr int kArt = 10;
    const double s = modulePx / kArt;
    cv::Mat art(static_cast<int>(540 / s), static_cast<int>(960 / s), CV_8UC1, cv::Scalar(225));
    const cv::Mat qr = renderSymbol(Symbology::QRCode, text, SymbolStyle{kArt, 0, 4});
    fixtures::placeSymbol(art, qr, cv::Point2f(art.cols * 0.4f, art.rows * 0.6f), angle);
    if (inkSpread > 0) {
        cv::erode(art, art,
                  cv::getStructuringElement(cv::MORPH_ELLIPSE,
                                            cv::Size(2 * inkSpread + 1, 2 * inkSpread + 1)));
    }
    cv::Mat frame;
    cv::resize(art, frame, cv::Size(960, 540), 0, 0, cv::INTER_AREA);
    frame.convertTo(frame, CV_8U, 0.55, 95);  // ink at about 95, paper at about 220
    if (glare > 0) {
        cv::Mat spot(frame.size(), CV_32F);
        const cv::Point2f centre(960 * 0.4f, 540 * 0.6f);
        for (int r = 0; r < spot.rows; ++r) {
            for (int c = 0; c < spot.cols; ++c) {
                const double d2 = (c - centre.x) * (c - centre.x) + (r - centre.y) * (r - centre.y);
                spot.at<float>(r, c) =
                    static_cast<float>(glare * std::exp(-d2 / (2 * 30.0 * 30.0)));
            }
        }
        cv::Mat lit;
        frame.convertTo(lit, CV_32F);
        lit += spot;
        lit.convertTo(frame, CV_8U);  // saturates where the glare washes the print out
    }
    cv::GaussianBlur(frame, frame, cv::Size(), 0.7);
    cv::Mat noise(frame.size(), CV_8SC1);
    cv::RNG(7).fill(noise, cv::RNG::NORMAL, 0, 3);
    cv::add(frame, noise, frame, cv::noArray(), CV_8U);
    return frame;
}

TEST(SmallQrPass, ReadsQrCodesTooSmallForAPlainRead) {
    struct Case {
        double modulePx;
        double angle;
    };
    for (const Case c : {Case{1.8, 20}, Case{1.8, 60}, Case{2.0, 35}, Case{2.2, 35}}) {
        SCOPED_TRACE(testing::Message() << c.modulePx << " px/module, " << c.angle << " deg");
        const cv::Mat frame = qrFrame("JD0123456789012-1-1-", c.modulePx, c.angle);
        ASSERT_EQ(decodeGray(frame, ReaderSettings(ReaderMode::Qr)), "");
        const DecodeAttempt read = decodeSmallQrRegions(frame, 6, 0, "小码放大", ScanBudget()).read;
        EXPECT_EQ(read.text, "JD0123456789012");
        EXPECT_TRUE(read.label.starts_with("小码放大1-放大")) << read.label;
        EXPECT_TRUE(read.strong);
    }
}

TEST(SmallQrPass, PreparedCopiesReadCodesUnderGlareOrSpreadInkThatNoGreyEnlargementReads) {
    struct Case {
        double modulePx;
        double glare;
        int inkSpread;
        const char* copy;  // the prepared copy that reads it first
    };
    for (const Case c :
         {Case{2.2, 120, 0, "-放大2.5-锐化"}, Case{2.4, 140, 1, "-放大2.5-锐化局部阈值12+0"},
          Case{2.2, 140, 1, "-放大2.5-局部阈值8+0"}, Case{2.0, 140, 2, "-放大3-锐化局部阈值12-6"},
          Case{2.2, 100, 2, "-放大3.5-锐化"}}) {
        SCOPED_TRACE(testing::Message() << c.modulePx << " px/module, glare " << c.glare
                                        << ", ink spread " << c.inkSpread);
        const cv::Mat frame = qrFrame("JD0123456789012-1-1-", c.modulePx, 35, c.glare, c.inkSpread);
        const DecodeAttempt read = decodeSmallQrRegions(frame, 6, 0, "小码放大", ScanBudget()).read;
        EXPECT_EQ(read.text, "JD0123456789012");
        // The plain enlargements come first: a prepared copy's label means none of them read it.
        EXPECT_TRUE(read.label.ends_with(c.copy)) << read.label;
        EXPECT_TRUE(read.strong);
    }
}

// A clock that moves one tick each time it is read: a budget that ends at tick n allows n - 1
// steps, whatever the machine's speed.
struct SteppingClock {
    std::shared_ptr<Ticks> now = std::make_shared<Ticks>(0);
    TickClock clock() const {
        return [now = now] { return ++*now; };
    }
};

TEST(SmallQrPass, FramesWithShortSlicesGoRoundThePreparedCopies) {
    // Under glare: no plain enlargement reads it, and only a copy far down the list.
    const cv::Mat frame = qrFrame("JD0123456789012-1-1-", 2.2, 35, 140);
    const std::size_t patches = findSmallQrRegions(frame, 6).size();
    ASSERT_GT(patches, 0u);
    const std::size_t count = smallQrPreparedTryCount();
    // Enough steps for the start, the plain enlargements and two prepared copies on every patch.
    const auto shortSlice = [&] {
        SteppingClock clock;
        return ScanBudget(clock.clock(), static_cast<Ticks>(2 + 3 * patches + 2 * patches));
    };
    const SmallQrResult first = decodeSmallQrRegions(frame, 6, 0, "小码放大", shortSlice());
    ASSERT_EQ(first.read.text, "") << first.read.label;
    EXPECT_EQ(first.nextTry, 2u);

    std::uint64_t next = first.nextTry;
    std::string text;
    for (std::size_t frameNo = 0; frameNo < count && text.empty(); ++frameNo) {
        const SmallQrResult run = decodeSmallQrRegions(frame, 6, next, "小码放大", shortSlice());
        EXPECT_GT(run.nextTry, next);
        next = run.nextTry;
        text = run.read.text;
    }
    EXPECT_EQ(text, "JD0123456789012");

    // A slice long enough for every copy goes round once and leaves the start where it was.
    const cv::Mat unreadable = [&] {
        cv::Mat lost = frame.clone();
        lost(cv::Rect(374, 280, 20, 90)).setTo(cv::Scalar(220));
        return lost;
    }();
    const SmallQrResult all = decodeSmallQrRegions(unreadable, 6, 7, "小码放大", ScanBudget());
    EXPECT_EQ(all.read.text, "");
    EXPECT_EQ(all.nextTry, 7 + count);
}

TEST(SmallQrPass, AGlaredCodeWithTooManyModulesLostIsNotRead) {
    cv::Mat frame = qrFrame("JD0123456789012-1-1-", 2.2, 35, 120);
    // The code (about 60 pixels a side, centred at 384, 324) loses a band of a third of its
    // width to paper: beyond its error correction whatever the threshold.
    frame(cv::Rect(374, 280, 20, 90)).setTo(cv::Scalar(220));
    EXPECT_EQ(decodeSmallQrRegions(frame, 6, 0, "小码放大", ScanBudget()).read.text, "");
}

TEST(SmallQrPass, NothingWithoutBudgetOrPatchesOrForATextThatIsNoTrackingNumber) {
    const cv::Mat frame = qrFrame("JD0123456789012-1-1-", 1.8, 35);
    const ScanBudget ended([] { return Ticks{10}; }, Ticks{5});
    EXPECT_EQ(decodeSmallQrRegions(frame, 6, 0, "小码放大", ended).read.text, "");
    EXPECT_EQ(decodeSmallQrRegions(frame, 0, 0, "小码放大", ScanBudget()).read.text, "");
    const cv::Mat link = qrFrame("https://example.com/t/PFNBD27ZV7", 1.8, 35);
    EXPECT_EQ(decodeSmallQrRegions(link, 6, 0, "小码放大", ScanBudget()).read.text, "");
}

}  // namespace
}  // namespace lumenfold
