#include "ui/main/MainWindowView.h"

#include <vector>

#include <gtest/gtest.h>
#include <QLabel>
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
        EXPECT_EQ(label ? label->text() : button->text(), c.text);
        const QVariant id = c.control->property(kControlIdProperty);
        EXPECT_EQ(id.isValid() ? id.toInt() : 0, c.id);
        const QFont font = c.control->font();
        ASSERT_GE(font.families().size(), 2);
        EXPECT_EQ(font.families().at(0), QStringLiteral("Microsoft YaHei UI"));
        EXPECT_EQ(font.families().at(1), QStringLiteral("Noto Sans CJK SC"));
        EXPECT_EQ(font.pixelSize(), c.pixelSize);
        EXPECT_EQ(font.bold(), c.bold);
    }
    EXPECT_EQ(view.preview().geometry(), QRect(14, 76, 1422, 790));
    EXPECT_EQ(view.statusLine()->alignment(), Qt::AlignCenter);
}

TEST(MainWindowViewTest, LayoutFollowsTheClientWidth) {
    MainWindowView view;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    for (const auto& [clientWidth, statusWidth] :
         {std::pair{1000, 100}, std::pair{1200, 262}, std::pair{1450, 512}}) {
        view.resize(clientWidth, 700);
        EXPECT_EQ(view.statusLine()->geometry(), QRect(924, 15, statusWidth, 42)) << clientWidth;
        EXPECT_EQ(view.preview().geometry(), QRect(14, 76, clientWidth - 28, 610));
        // The header does not move.
        EXPECT_EQ(view.startStopButton()->geometry(), QRect(472, 17, 110, 38));
        EXPECT_EQ(view.settingsButton()->geometry(), QRect(712, 17, 84, 38));
    }
}

TEST(MainWindowViewTest, Colours) {
    MainWindowView view;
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
