#include "app/MainWindow.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "tests/support/TempDirectory.h"
#include "tests/ui/QtPrinters.h"
#include "ui/main/MainWindowView.h"
#include "ui/main/PreviewWidget.h"

namespace lumenfold::app {
namespace {

// The text and title of the next modal message box, which it then closes.
struct MessageBoxCatcher {
    QString title;
    QString text;
    QTimer timer;

    MessageBoxCatcher() {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                text = box->text();
                box->close();
                timer.stop();
            }
        });
        timer.start();
    }
};

class MainWindowTest : public ::testing::Test {
  protected:
    // A main window over a settings file holding these settings.
    std::unique_ptr<MainWindow> open(const AppSettings& settings) {
        std::string error;
        EXPECT_TRUE(saveSettings(settings, error, directory.path())) << error;
        auto window = std::make_unique<MainWindow>(directory.path());
        EXPECT_TRUE(window->create());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window->view()));
        return window;
    }

    void typeLine(QWidget* target, const QString& text) {
        QTest::keyClicks(target, text);
        QTest::keyClick(target, Qt::Key_Return);
    }

    test::TempDirectory directory;
};

TEST_F(MainWindowTest, PhotoModeAtStartChecksThePhotoSwitch) {
    AppSettings settings;
    settings.businessMode = std::string(kBusinessModePhoto);
    auto window = open(settings);
    ui::MainWindowView& view = window->view();
    EXPECT_TRUE(view.photoModeButton()->isChecked());
    EXPECT_FALSE(view.recordingModeButton()->isChecked());
    EXPECT_EQ(view.modeLine()->text(), QStringLiteral("拍照模式 · 扫码后约3秒自动拍照"));
    EXPECT_EQ(view.statusLine()->text(), QStringLiteral("单号：等待扫码"));
}

TEST_F(MainWindowTest, RecordingModeAtStart) {
    auto window = open(AppSettings{});
    EXPECT_TRUE(window->view().recordingModeButton()->isChecked());
    EXPECT_EQ(window->view().modeLine()->text(), QStringLiteral("录制模式 · 自动扫码录像"));
}

TEST_F(MainWindowTest, ScanGunLinesOfFiveOrMoreCharactersAreHandedOn) {
    AppSettings settings;
    settings.scanMode = std::string(kScanModeScanner);
    auto window = open(settings);
    QSignalSpy numbers(window.get(), &MainWindow::scanGunNumber);
    QPushButton* focused = window->view().startStopButton();
    focused->setFocus();
    typeLine(focused, QStringLiteral("1234"));
    EXPECT_EQ(numbers.count(), 0);
    typeLine(focused, QStringLiteral("12345"));
    typeLine(focused, QStringLiteral("abc-12345"));
    ASSERT_EQ(numbers.count(), 2);
    EXPECT_EQ(numbers.at(0).at(0).toString(), QStringLiteral("12345"));
    EXPECT_EQ(numbers.at(1).at(0).toString(), QStringLiteral("abc-12345"));
}

TEST_F(MainWindowTest, ScanGunFollowsTheLiveScanMode) {
    auto window = open(AppSettings{});  // camera scanning
    QSignalSpy numbers(window.get(), &MainWindow::scanGunNumber);
    QPushButton* focused = window->view().startStopButton();
    typeLine(focused, QStringLiteral("12345"));
    EXPECT_EQ(numbers.count(), 0);

    AppSettings settings = window->settings();
    settings.scanMode = std::string(kScanModeScanner);
    window->replaceSettings(settings);
    typeLine(focused, QStringLiteral("67890"));
    ASSERT_EQ(numbers.count(), 1);
    EXPECT_EQ(numbers.at(0).at(0).toString(), QStringLiteral("67890"));
}

TEST_F(MainWindowTest, ModeSwitchesSaveTheSetting) {
    auto window = open(AppSettings{});
    ui::MainWindowView& view = window->view();
    QTest::mouseClick(view.photoModeButton(), Qt::LeftButton);
    EXPECT_EQ(window->settings().businessMode, kBusinessModePhoto);
    EXPECT_EQ(loadSettings(directory.path()).businessMode, kBusinessModePhoto);
    EXPECT_EQ(view.modeLine()->text(), QStringLiteral("拍照模式 · 扫码后约3秒自动拍照"));

    QTest::mouseClick(view.recordingModeButton(), Qt::LeftButton);
    EXPECT_EQ(window->settings().businessMode, kBusinessModeRecording);
    EXPECT_EQ(loadSettings(directory.path()).businessMode, kBusinessModeRecording);
    EXPECT_TRUE(view.recordingModeButton()->isChecked());
    EXPECT_EQ(view.modeLine()->text(), QStringLiteral("录制模式 · 自动扫码录像"));
}

TEST_F(MainWindowTest, ModeThatCannotBeSavedIsReported) {
    auto window = open(AppSettings{});
    // A file where the config folder belongs: the settings file cannot be written.
    std::filesystem::remove_all(directory / "config");
    directory.write("config", "not a folder");
    MessageBoxCatcher catcher;
    QTest::mouseClick(window->view().photoModeButton(), Qt::LeftButton);
    EXPECT_EQ(catcher.title, QStringLiteral("保存模式失败"));
    EXPECT_FALSE(catcher.text.isEmpty());
    // The window works in the chosen mode anyway.
    EXPECT_EQ(window->settings().businessMode, kBusinessModePhoto);
    EXPECT_TRUE(window->view().photoModeButton()->isChecked());
}

TEST_F(MainWindowTest, LabelZoomNeedsTheSettingAndAFrame) {
    AppSettings settings;
    settings.mirrorPreview = true;
    auto window = open(settings);
    const std::vector<CandidateBox> boxes{{1, 1700, 900, 100, 50}};

    window->setPreviewFrame(makeBgraFrame(1920, 1080));
    window->setUpLabelZoom("SF1234567890", boxes);
    EXPECT_EQ(window->labelZoom(), LabelZoom{}) << "setting off";
    EXPECT_FALSE(window->recordingOptions().zoomOn);
    EXPECT_TRUE(window->recordingOptions().mirror);

    settings.zoomLabelOnScan = true;
    window->replaceSettings(settings);
    window->setPreviewFrame(nullptr);
    window->setUpLabelZoom("SF1234567890", boxes);
    EXPECT_EQ(window->labelZoom(), LabelZoom{}) << "no preview frame";

    window->setPreviewFrame(makeBgraFrame(1920, 1080));
    window->setUpLabelZoom("SF1234567890", boxes);
    EXPECT_EQ(window->labelZoom().rect, (ZoomRect{576, 324, 1920, 1080}));
    EXPECT_EQ(window->labelZoom().text, "SF1234567890");
    const RecordingOptions options = window->recordingOptions();
    EXPECT_TRUE(options.zoomOn);
    EXPECT_EQ(options.zoomX, 576);
    EXPECT_EQ(options.zoomWidth, 1344);
    EXPECT_EQ(options.zoomMilliseconds, 3000u);

    // A scan-gun number zooms onto the centre.
    window->setUpLabelZoom("YT0000000001", {});
    EXPECT_EQ(window->labelZoom().rect, (ZoomRect{288, 162, 1632, 918}));

    // Photo mode keeps the zoom; recording mode ends it.
    QTest::mouseClick(window->view().photoModeButton(), Qt::LeftButton);
    EXPECT_TRUE(window->labelZoom().rect.hasArea());
    QTest::mouseClick(window->view().recordingModeButton(), Qt::LeftButton);
    EXPECT_EQ(window->labelZoom(), LabelZoom{});
    EXPECT_FALSE(window->recordingOptions().zoomOn);
}

TEST_F(MainWindowTest, ButtonsAreReported) {
    auto window = open(AppSettings{});
    QSignalSpy startStop(window.get(), &MainWindow::startStopRequested);
    QSignalSpy query(window.get(), &MainWindow::queryRequested);
    QSignalSpy settings(window.get(), &MainWindow::settingsRequested);
    QSignalSpy closing(window.get(), &MainWindow::closing);
    QTest::mouseClick(window->view().startStopButton(), Qt::LeftButton);
    QTest::mouseClick(window->view().queryButton(), Qt::LeftButton);
    QTest::mouseClick(window->view().settingsButton(), Qt::LeftButton);
    window->view().close();
    EXPECT_EQ(startStop.count(), 1);
    EXPECT_EQ(query.count(), 1);
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(closing.count(), 1);
}

}  // namespace
}  // namespace lumenfold::app
