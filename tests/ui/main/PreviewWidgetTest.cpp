/*
 * Paints the preview widget into an image and judges it by the colour of chosen pixels. The tests
 * feed it synthetic frames of flat colours, and the expected rectangles are worked out by hand for
 * a widget of 1000 x 600. The fixture gives the widget a clock that reads a counter in the test,
 * so a label zoom can be run up to its deadline without waiting. The banner text function is
 * tested apart from the widget, against font metrics alone.
 */
#include "ui/main/PreviewWidget.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <QFontMetrics>
#include <QImage>
#include <QPixmap>

#include "tests/ui/QtPrinters.h"
#include "ui/main/UiFont.h"

namespace lumenfold::ui {
namespace {

const QColor kPanel(14, 22, 31);
const QColor kBanner(10, 116, 72);
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBlue(0, 0, 255);
const QColor kWhite(255, 255, 255);

// Writes blue, green, red and then alpha, the byte order of a BGRA frame. Rows are reached through
// stride, not width * 4, so padding at the end of a row would do no harm. QRect's bottom() and
// right() are inclusive, hence the <= in both loops. Nothing is clipped: the area must lie inside
// the frame.
void fill(DecodedFrame& frame, const QRect& area, const QColor& color, std::uint8_t alpha) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            std::uint8_t* pixel = &frame.pixels[static_cast<std::size_t>(y) * frame.stride +
                                                static_cast<std::size_t>(x) * 4];
            pixel[0] = static_cast<std::uint8_t>(color.blue());
            pixel[1] = static_cast<std::uint8_t>(color.green());
            pixel[2] = static_cast<std::uint8_t>(color.red());
            pixel[3] = alpha;
        }
    }
}

// A frame with four coloured quadrants: red top left, green top right, blue bottom left,
// white bottom right. alpha is what the camera left in the fourth byte.
FramePtr quadrantFrame(int width, int height, std::uint8_t alpha = 255) {
    auto frame = makeBgraFrame(width, height);
    // The right and bottom quadrants take what the halves leave, so an odd size has no unpainted
    // column or row: a width of 5 splits into 2 and 3.
    const int w = width / 2;
    const int h = height / 2;
    fill(*frame, {0, 0, w, h}, kRed, alpha);
    fill(*frame, {w, 0, width - w, h}, kGreen, alpha);
    fill(*frame, {0, h, w, height - h}, kBlue, alpha);
    fill(*frame, {w, h, width - w, height - h}, kWhite, alpha);
    return frame;
}

QImage grabbed(PreviewWidget& preview) {
    // RGB32 has no alpha, so pixelColor() reports opaque colours, which compare equal to the
    // three-component constants above.
    return preview.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QColor at(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

// Colours of the centres of the four quadrants of the drawn area (x, y, width, height).
std::vector<QColor> quadrantColours(const QImage& image, QRect drawn) {
    // Quarter points, far from the edges where scaling may blend colours. For {0, 19, 1000, 562},
    // qx is 250 and qy is 140, which samples (250, 159), (750, 159), (250, 439) and (750, 439).
    const int qx = drawn.width() / 4;
    const int qy = drawn.height() / 4;
    return {at(image, drawn.x() + qx, drawn.y() + qy),
            at(image, drawn.x() + 3 * qx, drawn.y() + qy),
            at(image, drawn.x() + qx, drawn.y() + 3 * qy),
            at(image, drawn.x() + 3 * qx, drawn.y() + 3 * qy)};
}

// Pixels of the image inside area whose colour is close to colour.
int countNear(const QImage& image, const QRect& area, const QColor& colour, int tolerance) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The tolerance holds for each channel separately, and 0 asks for the exact colour.
            // Text needs some slack because smoothing mixes its edge pixels with the background.
            if (std::abs(c.red() - colour.red()) <= tolerance &&
                std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance) {
                ++count;
            }
        }
    }
    return count;
}

class PreviewWidgetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        preview.resize(1000, 600);
        // The lambda reads now at each call, so a test moves the widget's time just by adding to
        // the member.
        preview.setClock([this] { return now; });
    }

    PreviewWidget preview;
    Ticks now = 1'000'000'000;
};

TEST_F(PreviewWidgetTest, WaitingTextsCentredOnTheDarkPanel) {
    const QFontMetrics metrics(uiFont(17));
    for (const auto& [running, text] :
         {std::pair{false, QStringLiteral("等待启动摄像头")},
          std::pair{true, QStringLiteral("摄像头已启动，正在等待第一帧")}}) {
        SCOPED_TRACE(running);
        preview.setCameraRunning(running);
        const QImage image = grabbed(preview);
        EXPECT_EQ(at(image, 0, 0), kPanel);
        EXPECT_EQ(at(image, 999, 599), kPanel);
        // The text's light pixels sit in a box of its size around the centre, and only there.
        const int half = metrics.horizontalAdvance(text) / 2;
        // The box is widened by 2 px on each side, for rounding of the halved width and for
        // smoothed glyph edges.
        const QRect textBox(500 - half - 2, 300 - metrics.height() / 2 - 2, 2 * half + 4,
                            metrics.height() + 4);
        const QColor light(220, 225, 230);
        EXPECT_GT(countNear(image, textBox, light, 40), 50);
        EXPECT_EQ(countNear(image, QRect(0, 0, 1000, 600), light, 40),
                  countNear(image, textBox, light, 40));
        // Shorter text would also stay inside the box, so this checks that light pixels reach its
        // left end.
        EXPECT_GT(countNear(image, QRect(500 - half - 2, 280, 40, 40), light, 40), 0)
            << "the text starts at its centred left edge";
    }
}

TEST_F(PreviewWidgetTest, FrameIsLetterboxedWithItsAspectKept) {
    // 1920 x 1080 in 1000 x 600: drawn 1000 x 562 at y = 19.
    preview.setFrame(quadrantFrame(1920, 1080));
    const QImage image = grabbed(preview);
    // 1000 * 1080 / 1920 is 562.5, drawn as 562, and (600 - 562) / 2 is 19, so the picture covers
    // rows 19 to 580. Rows 17 and 582 lie two pixels outside it, rows 21 and 578 two pixels
    // inside.
    EXPECT_EQ(at(image, 500, 17), kPanel);
    EXPECT_EQ(at(image, 500, 582), kPanel);
    EXPECT_EQ(at(image, 10, 21), kRed);
    EXPECT_EQ(at(image, 990, 578), kWhite);
    EXPECT_EQ(quadrantColours(image, {0, 19, 1000, 562}),
              (std::vector<QColor>{kRed, kGreen, kBlue, kWhite}));
}

TEST_F(PreviewWidgetTest, FourthByteOfThePixelsIsIgnored) {
    // With alpha 0 a painter that honoured the fourth byte would let the dark panel show through
    // instead of the four colours.
    preview.setFrame(quadrantFrame(1920, 1080, 0));
    EXPECT_EQ(quadrantColours(grabbed(preview), {0, 19, 1000, 562}),
              (std::vector<QColor>{kRed, kGreen, kBlue, kWhite}));
}

TEST_F(PreviewWidgetTest, MirrorAndFlip) {
    struct Case {
        bool mirror;
        bool flip;
        std::vector<QColor> quadrants;
    };
    preview.setFrame(quadrantFrame(640, 480));  // 4:3 in 1000 x 600: 800 x 600 at x = 100
    // Colours are listed top left, top right, bottom left, bottom right. Mirror swaps the two in
    // each row, flip swaps the rows, and both together reverse the list.
    for (const Case& c : std::vector<Case>{{false, false, {kRed, kGreen, kBlue, kWhite}},
                                           {true, false, {kGreen, kRed, kWhite, kBlue}},
                                           {false, true, {kBlue, kWhite, kRed, kGreen}},
                                           {true, true, {kWhite, kBlue, kGreen, kRed}}}) {
        SCOPED_TRACE(testing::Message() << "mirror " << c.mirror << " flip " << c.flip);
        preview.setMirror(c.mirror);
        preview.setFlip(c.flip);
        const QImage image = grabbed(preview);
        EXPECT_EQ(quadrantColours(image, {100, 0, 800, 600}), c.quadrants);
        // The picture covers columns 100 to 899, so 98 and 901 are panel in each of the four
        // cases.
        EXPECT_EQ(at(image, 98, 300), kPanel);
        EXPECT_EQ(at(image, 901, 300), kPanel);
    }
}

TEST_F(PreviewWidgetTest, LabelZoomShowsTheRegionWithABannerForThreeSeconds) {
    // Red frame with a green label region; the zoom of the box at (1700, 900) is exactly
    // the region (576, 324) to (1920, 1080).
    auto frame = makeBgraFrame(1920, 1080);
    fill(*frame, {0, 0, 1920, 1080}, kRed, 255);
    // Painted over the red. The region is 1344 x 756, and 576 + 1344 = 1920 and 324 + 756 = 1080,
    // so it touches the frame's right and bottom edges.
    fill(*frame, {576, 324, 1344, 756}, kGreen, 255);
    preview.setFrame(frame);
    preview.setZoomLabelOnScan(true);
    const std::vector<CandidateBox> boxes{{1, 1700, 900, 100, 50}};
    preview.setLabelZoom(startLabelZoom(1920, 1080, boxes, "SF1234567890", now));

    const QImage zoomed = grabbed(preview);
    // 1344 x 756 drawn 1000 x 562 at y = 19: all green but the banner.
    EXPECT_EQ(at(zoomed, 2, 21), kGreen);
    EXPECT_EQ(at(zoomed, 997, 578), kGreen);
    EXPECT_EQ(at(zoomed, 500, 17), kPanel);
    // Any strip of the frame from outside the region would show up here as red.
    EXPECT_EQ(countNear(zoomed, {0, 19, 1000, 562}, kRed, 60), 0);
    // Banner (14, 14) to (410, 52) from the picture's corner, with white text in it.
    const QRect banner(14, 19 + 14, 396, 38);
    EXPECT_EQ(at(zoomed, banner.left() + 1, banner.top() + 1), kBanner);
    EXPECT_EQ(at(zoomed, banner.right() - 1, banner.bottom() - 1), kBanner);
    EXPECT_EQ(at(zoomed, banner.left() - 2, banner.top() + 5), kGreen);
    EXPECT_EQ(at(zoomed, banner.left() + 5, banner.bottom() + 2), kGreen);
    EXPECT_GT(countNear(zoomed, banner, kWhite, 30), 100);
    EXPECT_EQ(countNear(zoomed, {banner.left(), banner.top(), 12, 38}, kWhite, 30), 0)
        << "text starts 12 px inside the banner";

    // Mirroring turns the picture, not the banner.
    preview.setMirror(true);
    const QImage mirrored = grabbed(preview);
    EXPECT_EQ(mirrored.copy(banner), zoomed.copy(banner));
    preview.setMirror(false);

    // Setting off or deadline passed: the whole frame again, no banner.
    preview.setZoomLabelOnScan(false);
    // (20, 40) tells the states apart: it lies inside the banner but left of its text, and in the
    // whole frame it falls on the red part.
    EXPECT_EQ(at(grabbed(preview), 20, 40), kRed);
    preview.setZoomLabelOnScan(true);
    // The zoom is not started again when the setting returns, so its deadline still counts from
    // the first now. After 29,999,999 ticks it is shown, and at 30,000,000 it is gone: the
    // deadline itself is already outside.
    now += 29'999'999;
    EXPECT_EQ(at(grabbed(preview), 20, 40), kBanner);
    now += 1;
    const QImage after = grabbed(preview);
    EXPECT_EQ(at(after, 20, 40), kRed);
    EXPECT_EQ(countNear(after, banner, kBanner, 0), 0);
}

TEST(LabelZoomBannerTextTest, FitsOrIsCutWithAnEllipsis) {
    const QFontMetrics metrics(uiFont(17));
    // 384 is the banner's width of 396 less the 12 px before the text.
    const QString shortText = labelZoomBannerText(QStringLiteral("SF1234567890"), metrics, 384);
    EXPECT_EQ(shortText, QStringLiteral("面单放大 · 约3秒后恢复　SF1234567890"));

    const QString number(60, QLatin1Char('7'));
    const QString cut = labelZoomBannerText(number, metrics, 384);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
    EXPECT_TRUE(cut.startsWith(QStringLiteral("面单放大 · 约3秒后恢复　777")));
    EXPECT_LE(metrics.horizontalAdvance(cut), 384);
}

}  // namespace
}  // namespace lumenfold::ui
