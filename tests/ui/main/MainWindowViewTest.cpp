/*
 * Tests the main window both as the user sees it and as the window logic drives it. Geometry,
 * texts, ids and fonts are read from the controls, text colours from their palettes, and mirror
 * and flip from the pixels of a grabbed window. Clicks go in as mouse events and are counted by
 * signal spies, while setters are called directly and read back. Tests that depend on layout or
 * mouse input first show the window and wait until it is exposed.
 */
#include "ui/main/MainWindowView.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "tests/ui/QtPrinters.h"
#include "ui/main/PreviewWidget.h"
#include "ui/main/StatusLine.h"

namespace lumenfold::ui {
namespace {

QColor textColor(const QWidget* widget) {
    return widget->palette().color(QPalette::WindowText);
}

// A frame whose left half is red and right half blue, with a green band over the top quarter.
FramePtr halvesFrame(int width, int height) {
    auto frame = makeBgraFrame(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // stride counts bytes per row, while x is scaled by the 4 bytes of a BGRA pixel.
            std::uint8_t* pixel = &frame->pixels[static_cast<std::size_t>(y) * frame->stride +
                                                 static_cast<std::size_t>(x) * 4];
            const bool band = y < height / 4;
            // The conditional binds weaker than ||, so band and half are settled first. In a 1920
            // x 1080 frame the band covers rows 0 to 269: (0, 100) is green, (0, 500) gets blue 0
            // and red 255, and (1500, 500) gets blue 255 and red 0.
            pixel[0] = band || x < width / 2 ? 0 : 255;   // blue
            pixel[1] = band ? 255 : 0;                    // green
            pixel[2] = band || x >= width / 2 ? 0 : 255;  // red
            pixel[3] = 255;
        }
    }
    return frame;
}

TEST(MainWindowViewTest, WindowIdentity) {
    MainWindowView view;
    EXPECT_EQ(view.objectName(), QStringLiteral("QuillmarkNativeMvp"));
    EXPECT_EQ(view.windowTitle(), QStringLiteral("Lumenfold"));
    EXPECT_EQ(view.size(), QSize(1450, 880));
}

TEST(MainWindowViewTest, ControlsAtTheirPlacesWithTextsIdsAndFonts) {
    MainWindowView view;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    struct Case {
        QWidget* control;
        QString text;
        int id;  // 0: no identifier
        int pixelSize;
        bool bold;
        QRect geometry;
    };
    const std::vector<Case> cases = {
        {view.productName(), QStringLiteral("Lumenfold"), 0, 21, true, {14, 7, 214, 27}},
        {view.modeLine(),
         QStringLiteral("录制模式 · 自动扫码录像"),
         0,
         13,
         false,
         {14, 37, 240, 21}},
        {view.startStopButton(), QStringLiteral("开始扫码"), 1003, 17, false, {472, 17, 110, 38}},
        {view.recordingModeButton(),
         QStringLiteral("录制模式"),
         1004,
         17,
         false,
         {260, 17, 100, 38}},
        {view.photoModeButton(), QStringLiteral("拍照模式"), 1005, 17, false, {364, 17, 100, 38}},
        {view.queryButton(), QStringLiteral("查询证据"), 1006, 17, false, {592, 17, 110, 38}},
        {view.settingsButton(), QStringLiteral("设置"), 1007, 17, false, {712, 17, 84, 38}},
        {view.statusLine(), QStringLiteral("单号：等待扫码"), 0, 17, true, {924, 15, 512, 42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ASSERT_NE(c.control, nullptr);
        EXPECT_EQ(c.control->parentWidget(), &view);
        EXPECT_TRUE(c.control->isVisible());
        EXPECT_EQ(c.control->geometry(), c.geometry);
        const auto* label = qobject_cast<QLabel*>(c.control);
        const auto* button = qobject_cast<QPushButton*>(c.control);
        // Each control in the table must be a QLabel or a QPushButton; with another type both
        // casts give null and button->text() would dereference it.
        EXPECT_EQ(label ? label->text() : button->text(), c.text);
        const QVariant id = c.control->property(kControlIdProperty);
        // Reading a property that was not set gives an invalid QVariant, which counts as id 0
        // here.
        EXPECT_EQ(id.isValid() ? id.toInt() : 0, c.id);
        const QFont font = c.control->font();
        ASSERT_GE(font.families().size(), 2);
        EXPECT_EQ(font.families().at(0), QStringLiteral("Microsoft YaHei UI"));
        EXPECT_EQ(font.families().at(1), QStringLiteral("Noto Sans CJK SC"));
        EXPECT_EQ(font.pixelSize(), c.pixelSize);
        EXPECT_EQ(font.bold(), c.bold);
    }
    // The margins are 14 px: 1450 - 2 * 14 = 1422 wide and 880 - 76 - 14 = 790 high.
    EXPECT_EQ(view.preview().geometry(), QRect(14, 76, 1422, 790));
    EXPECT_EQ(view.statusLine()->alignment(), Qt::AlignCenter);
}

TEST(MainWindowViewTest, LayoutFollowsTheClientWidth) {
    MainWindowView view;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The status line runs from x = 924 to 14 px before the right edge: 1450 - 924 - 14 = 512 and
    // 1200 - 924 - 14 = 262. At 1000 that would leave 62, so a least width of 100 applies.
    for (const auto& [clientWidth, statusWidth] :
         {std::pair{1000, 100}, std::pair{1200, 262}, std::pair{1450, 512}}) {
        view.resize(clientWidth, 700);
        EXPECT_EQ(view.statusLine()->geometry(), QRect(924, 15, statusWidth, 42)) << clientWidth;
        // The height follows the window as well: 700 - 76 - 14 = 610.
        EXPECT_EQ(view.preview().geometry(), QRect(14, 76, clientWidth - 28, 610));
        // The header does not move.
        EXPECT_EQ(view.startStopButton()->geometry(), QRect(472, 17, 110, 38));
        EXPECT_EQ(view.settingsButton()->geometry(), QRect(712, 17, 84, 38));
    }
}

TEST(MainWindowViewTest, MirrorAndFlipSeenInTheWindow) {
    // A 1080p frame in the 1450 x 880 window: the panel (14, 76, 1422, 790) shows it
    // 1404 x 790 from (23, 76). Read back from a grab of the whole window.
    MainWindowView view;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.preview().setFrame(halvesFrame(1920, 1080));
    const QColor red(255, 0, 0);
    const QColor blue(0, 0, 255);
    const QColor green(0, 255, 0);
    const QColor panel(14, 22, 31);
    struct Case {
        bool mirror;
        bool flip;
        QColor left;    // lower left of the picture
        QColor right;   // lower right
        QColor top;     // a point 40 px below the picture's top edge
        QColor bottom;  // 40 px above its bottom edge, in the middle of a half
    };
    // Mirror swaps left and right, flip swaps top and bottom. Both top and bottom are sampled in
    // the left half, so mirror also changes the one outside the green band: with both on, the top
    // is blue and the bottom green.
    const std::vector<Case> cases = {
        {false, false, red, blue, green, red},
        {true, false, blue, red, green, blue},
        {false, true, red, blue, red, green},
        {true, true, blue, red, blue, green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mirror " << c.mirror << " flip " << c.flip);
        view.preview().setMirror(c.mirror);
        view.preview().setFlip(c.flip);
        // grab() renders the window on the spot, so the new settings show without waiting for a
        // paint event.
        const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shot.size(), QSize(1450, 880));
        // The letterbox bars left and right of the picture, inside the panel.
        EXPECT_EQ(shot.pixelColor(18, 400), panel);
        // Each bar is (1422 - 1404) / 2 = 9 px wide: x 14 to 22 on the left and 1427 to 1435 on
        // the right, with 18 and 1431 in their middles.
        EXPECT_EQ(shot.pixelColor(1431, 400), panel);
        // Picture halves (away from the band) and the band's row.
        EXPECT_EQ(shot.pixelColor(23 + 351, 76 + 500), c.left);
        // 351 and 1053 are one and three quarters of 1404, the middles of the halves. The band is
        // about 197 px high, so row 500 misses it at the top and also when flipped, where it
        // starts near row 593. Rows 40 and 750 fall in the band without and with flip.
        EXPECT_EQ(shot.pixelColor(23 + 1053, 76 + 500), c.right);
        EXPECT_EQ(shot.pixelColor(23 + 351, 76 + 40), c.top);
        EXPECT_EQ(shot.pixelColor(23 + 351, 76 + 750), c.bottom);
    }
}

TEST(MainWindowViewTest, Colours) {
    MainWindowView view;
    // Palette colours can be read without showing the window. The grey of the status line is its
    // colour before any tone is set, and each later tone replaces the one before.
    EXPECT_EQ(textColor(view.productName()), QColor(22, 52, 92));
    EXPECT_EQ(textColor(view.modeLine()), QColor(100, 116, 139));
    EXPECT_EQ(textColor(view.statusLine()), QColor(70, 70, 70));
    view.setStatusTone(StatusTone::Alert);
    EXPECT_EQ(textColor(view.statusLine()), QColor(190, 25, 25));
    view.setStatusTone(StatusTone::Number);
    EXPECT_EQ(textColor(view.statusLine()), QColor(8, 125, 52));
}

TEST(MainWindowViewTest, ModeSwitchesAreAnExclusivePushLikePair) {
    MainWindowView view;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QPushButton* recording = view.recordingModeButton();
    QPushButton* photo = view.photoModeButton();
    EXPECT_TRUE(recording->isCheckable());
    EXPECT_TRUE(photo->isCheckable());
    EXPECT_TRUE(recording->isChecked());
    EXPECT_FALSE(photo->isChecked());

    // true selects photo mode, and the call changes the switches and the mode line together,
    // unlike a click.
    view.showBusinessMode(true);
    EXPECT_TRUE(photo->isChecked());
    EXPECT_FALSE(recording->isChecked());
    EXPECT_EQ(view.modeLine()->text(), QStringLiteral("拍照模式 · 扫码后约3秒自动拍照"));

    // A click checks the clicked switch and unchecks the other before the window logic hears
    // of it; clicking the checked one keeps it checked.
    QSignalSpy recordingClicks(&view, &MainWindowView::recordingModeClicked);
    QSignalSpy photoClicks(&view, &MainWindowView::photoModeClicked);
    QTest::mouseClick(recording, Qt::LeftButton);
    EXPECT_TRUE(recording->isChecked());
    EXPECT_FALSE(photo->isChecked());
    QTest::mouseClick(recording, Qt::LeftButton);
    EXPECT_TRUE(recording->isChecked());
    // The click on the switch that was already checked is reported too, so a receiver must cope
    // with a request for the mode it is in.
    EXPECT_EQ(recordingClicks.count(), 2);
    EXPECT_EQ(photoClicks.count(), 0);
    // The mode line is the window logic's to change.
    EXPECT_EQ(view.modeLine()->text(), QStringLiteral("拍照模式 · 扫码后约3秒自动拍照"));
    view.showBusinessMode(false);
    EXPECT_EQ(view.modeLine()->text(), QStringLiteral("录制模式 · 自动扫码录像"));
}

TEST(MainWindowViewTest, ButtonsReportClicksAndSettersShow) {
    MainWindowView view;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy startStop(&view, &MainWindowView::startStopClicked);
    QSignalSpy query(&view, &MainWindowView::queryClicked);
    QSignalSpy settings(&view, &MainWindowView::settingsClicked);
    QTest::mouseClick(view.startStopButton(), Qt::LeftButton);
    QTest::mouseClick(view.queryButton(), Qt::LeftButton);
    QTest::mouseClick(view.settingsButton(), Qt::LeftButton);
    EXPECT_EQ(startStop.count(), 1);
    EXPECT_EQ(query.count(), 1);
    EXPECT_EQ(settings.count(), 1);

    view.setStartStopText(QStringLiteral("重新检测"));
    view.setStartStopEnabled(false);
    QTest::mouseClick(view.startStopButton(), Qt::LeftButton);
    // The count stays at 1 because a disabled button does not emit clicked for a mouse press.
    EXPECT_EQ(startStop.count(), 1);
    EXPECT_EQ(view.startStopButton()->text(), QStringLiteral("重新检测"));
    view.setStatusText(QStringLiteral("未发现摄像头，请检查设备连接"));
    EXPECT_EQ(view.statusLine()->text(), QStringLiteral("未发现摄像头，请检查设备连接"));

    QSignalSpy closing(&view, &MainWindowView::closing);
    view.close();
    EXPECT_EQ(closing.count(), 1);
}

}  // namespace
}  // namespace lumenfold::ui
