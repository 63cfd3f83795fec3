/*
 * Drives a real MainWindow with clicks, keys and the Qt event loop, and reads the outcome from its
 * widgets, its settings file, the logs of sounds and writers, and the files below the data
 * directory. The fixture holds the settings and services, and open() hands them to a window, so a
 * test changes the fixture first, then opens, acts and waits while the loop runs the poll tick.
 * Time is moved by shifting the fixture's clock. Modal windows are handled from a zero-delay timer
 * queued before the click, because that click returns only when the modal window has closed.
 */
#include "app/MainWindow.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "tests/app/MessageBoxCatcher.h"
#include "tests/app/StationRig.h"
#include "tests/support/RecordedSounds.h"
#include "tests/support/TempDirectory.h"
#include "tests/ui/QtPrinters.h"
#include "ui/main/MainWindowView.h"
#include "ui/main/PreviewWidget.h"
#include "ui/query/QueryWindow.h"
#include "ui/settings/SettingsWindow.h"

namespace lumenfold::app {
namespace {

using rig::MessageBoxCatcher;

// Texts the packer sees; the test holds the window to them.
const QString kWaitingScan = QStringLiteral("单号：等待扫码");
const QString kStopped = QStringLiteral("单号：扫码已停止");
const QString kCameraLost = QStringLiteral("摄像头连接已断开，请检查连接后点击“重新连接”");

QString recordingLine(const char* number, const char* state) {
    return QStringLiteral("录制单号：%1　|　录像：%2")
        .arg(QString::fromUtf8(number), QString::fromUtf8(state));
}

// GoogleTest builds a new fixture for each test, so the settings, folder, clock and logs of one
// test do not reach the next.
class MainWindowTest : public ::testing::Test {
  protected:
    // Points the data directory into the test's own folder, where videos() and photos() look.
    MainWindowTest() { settings.dataDirectory = (directory / "data").string(); }

    // A main window over a settings file holding the fixture's settings, on the bench camera.
    // beforeCreate can watch the window before it starts.
    std::unique_ptr<MainWindow> open(const std::function<void(MainWindow&)>& beforeCreate = {}) {
        std::string error;
        // The window is given only the folder and the services, so the settings have to be on disk
        // before it is built. Changing the fixture's settings after open() has no effect on the
        // window.
        EXPECT_TRUE(saveSettings(settings, error, directory.path())) << error;
        // The camera is handed over at this point, so a test that needs another one must replace
        // it before open().
        AppServices services = rig::rigServices(*camera, writes, clock);
        services.sounds = sounds;
        services.sessionIdle = sessionIdle;
        auto window = std::make_unique<MainWindow>(directory.path(), std::move(services));
        if (beforeCreate) {
            // This is the one moment when the window exists but create() has not run, so a spy
            // attached here also catches signals sent during the start.
            beforeCreate(*window);
        }
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(window->create());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window->view()));
        return window;
    }

    static QString status(MainWindow& window) { return window.view().statusLine()->text(); }
    static QString button(MainWindow& window) { return window.view().startStopButton()->text(); }

    // Runs the event loop (and so the poll tick) until the status line reads text.
    static bool waitForStatus(MainWindow& window, const QString& text,
                              std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        // The timeout is only an upper bound: the wait ends at the first match. On a timeout it
        // returns false, and the callers then print the text the line really shows.
        return QTest::qWaitFor([&] { return status(window) == text; }, timeout);
    }

    // Types the text and ends it with Return, the way a scan gun that acts as a keyboard sends a
    // line.
    static void typeLine(QWidget* target, const QString& text) {
        QTest::keyClicks(target, text);
        QTest::keyClick(target, Qt::Key_Return);
    }

    // Reads the disk again on each call, so it can be polled inside a wait. The tests take the
    // tracking number from the name of the folder that holds the file.
    std::vector<std::filesystem::path> videos() const {
        return rig::filesBelow(directory / "data" / "videos");
    }
    std::vector<std::filesystem::path> photos() const {
        return rig::filesBelow(directory / "data" / "photos");
    }

    test::TempDirectory directory;
    AppSettings settings;
    // Outlives the windows of the test.
    std::unique_ptr<rig::BenchCamera> camera = std::make_unique<rig::BenchCamera>();
    std::shared_ptr<rig::WriterLog> writes = std::make_shared<rig::WriterLog>();
    // Tests move this forward to let minutes pass without waiting for them.
    rig::ShiftedClock clock;
    std::shared_ptr<test::RecordedSounds> sounds = std::make_shared<test::RecordedSounds>();
    // Milliseconds since the last input in the desktop session, or nullopt when the session gives
    // no answer. Left empty by the tests that do not care.
    std::function<std::optional<std::int64_t>()> sessionIdle;
};

TEST_F(MainWindowTest, PhotoModeAtStartChecksThePhotoSwitch) {
    settings.businessMode = std::string(kBusinessModePhoto);
    auto window = open();
    ui::MainWindowView& view = window->view();
    EXPECT_TRUE(view.photoModeButton()->isChecked());
    EXPECT_FALSE(view.recordingModeButton()->isChecked());
    EXPECT_EQ(view.modeLine()->text(), QStringLiteral("拍照模式 · 扫码后约3秒自动拍照"));
    // The camera has not been started, so this is the short waiting text and not the photo-mode
    // text of statusLineText.
    EXPECT_EQ(status(*window), kWaitingScan);
    EXPECT_EQ(button(*window), QStringLiteral("开始扫码"));
}

TEST_F(MainWindowTest, QueryButtonOpensTheQueryWindowOverTheMainWindow) {
    // Written before the window opens, so the query has one photo to find. The number is the name
    // of the folder, and the list is expected to show that number.
    directory.write("data/photos/2026-12-01/SF1234567890/20261201-080000-000_SF1234567890.png",
                    "png");
    auto window = open();
    bool inspected = false;
    // Queued before the click at the end of the test, which enters the query window's own event
    // loop. The lambda runs inside that loop.
    QTimer::singleShot(0, [&] {
        QWidget* modal = nullptr;
        // The condition assigns and tests in one step: it keeps the modal widget for the code
        // below and goes on waiting while the pointer is null.
        EXPECT_TRUE(QTest::qWaitFor([&] { return (modal = QApplication::activeModalWidget()); }));
        auto* query = qobject_cast<ui::QueryWindow*>(modal);
        if (query != nullptr) {
            EXPECT_EQ(query->objectName(), QStringLiteral("QuillmarkQueryWindow"));
            EXPECT_FALSE(window->view().isEnabled());
            EXPECT_TRUE(query->isEnabled());
            // The result list is read only once the search button is enabled, which the test takes
            // as the sign that the search is over.
            EXPECT_TRUE(QTest::qWaitFor([&] { return query->searchButton()->isEnabled(); }));
            ASSERT_EQ(query->resultList()->topLevelItemCount(), 1);
            EXPECT_EQ(query->resultList()->topLevelItem(0)->text(0),
                      QStringLiteral("SF1234567890"));
            // Reached only when the modal widget was a QueryWindow with the expected single
            // result, so the check after the click fails if the lambda ended early.
            inspected = true;
        }
        // Closing the modal window ends its event loop and lets the click return. It is closed
        // even when it turned out to be another kind of window.
        if (modal != nullptr) {
            modal->close();
        }
    });
    QTest::mouseClick(window->view().queryButton(), Qt::LeftButton);
    EXPECT_TRUE(inspected);
    EXPECT_TRUE(window->view().isEnabled());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainWindowTest, ScanGunLinesOfFiveOrMoreCharactersAreHandedOn) {
    settings.scanMode = std::string(kScanModeScanner);
    auto window = open();
    QSignalSpy numbers(window.get(), &MainWindow::scanGunNumber);
    QPushButton* focused = window->view().startStopButton();
    // The button gets the focus on purpose: keys sent to it must be taken as scan-gun input before
    // they can press it.
    focused->setFocus();
    // Four characters are one short of the minimum, so this line is dropped. The next one has
    // exactly five and is passed on, and the third shows that letters and a hyphen survive.
    typeLine(focused, QStringLiteral("1234"));
    EXPECT_EQ(numbers.count(), 0);
    typeLine(focused, QStringLiteral("12345"));
    typeLine(focused, QStringLiteral("abc-12345"));
    ASSERT_EQ(numbers.count(), 2);
    // The first index picks the emission, the second its argument.
    EXPECT_EQ(numbers.at(0).at(0).toString(), QStringLiteral("12345"));
    EXPECT_EQ(numbers.at(1).at(0).toString(), QStringLiteral("abc-12345"));
    // The keys were the scan gun's: the focused button was never pressed.
    EXPECT_EQ(button(*window), QStringLiteral("开始扫码"));
}

TEST_F(MainWindowTest, ScanGunLineEndsAndModalDialogs) {
    settings.scanMode = std::string(kScanModeScanner);
    auto window = open();
    QSignalSpy numbers(window.get(), &MainWindow::scanGunNumber);
    QPushButton* focused = window->view().startStopButton();

    // A gun that ends its lines with CR LF gives one number per line.
    QTest::keyClicks(focused, QStringLiteral("SF123456"));
    QTest::keyClick(focused, Qt::Key_Return);
    // A line feed is control character 10 and J is the tenth letter, so it arrives as Ctrl+J with
    // the text "\n". It ends a line of no characters, which must not count as a second number.
    QTest::sendKeyEvent(QTest::Click, focused, Qt::Key_J, QStringLiteral("\n"),
                        Qt::ControlModifier);
    ASSERT_EQ(numbers.count(), 1);
    EXPECT_EQ(numbers.at(0).at(0).toString(), QStringLiteral("SF123456"));

    // While a modal window is open its own fields get the keys and nothing is captured.
    QDialog dialog(&window->view());
    // Modal but opened with show() and not exec(), so the test itself keeps running while the
    // dialog blocks the main window.
    dialog.setModal(true);
    // The dialog is the field's parent and deletes it.
    auto* field = new QLineEdit(&dialog);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("abc-12345"));
    EXPECT_EQ(field->text(), QStringLiteral("abc-12345"));
    dialog.close();
    ASSERT_EQ(QApplication::activeModalWidget(), nullptr);
    // Nothing typed into the dialog was kept for the next line.
    typeLine(focused, QStringLiteral("YT98765"));
    // Had the dialog's keys stayed in the buffer, this number would read abc-12345YT98765.
    ASSERT_EQ(numbers.count(), 2);
    EXPECT_EQ(numbers.at(1).at(0).toString(), QStringLiteral("YT98765"));
}

TEST_F(MainWindowTest, ScanGunFollowsTheLiveScanMode) {
    auto window = open();  // camera scanning
    QSignalSpy numbers(window.get(), &MainWindow::scanGunNumber);
    QPushButton* focused = window->view().startStopButton();
    // This line is long enough to count, so it is the scan mode and not the length that keeps it
    // back.
    typeLine(focused, QStringLiteral("12345"));
    EXPECT_EQ(numbers.count(), 0);

    // The settings are copied, changed and handed back as a whole, without opening the window
    // again.
    AppSettings changed = window->settings();
    changed.scanMode = std::string(kScanModeScanner);
    window->replaceSettings(changed);
    typeLine(focused, QStringLiteral("67890"));
    // One signal carrying only 67890 also shows that the 12345 typed earlier was not saved up for
    // the new mode.
    ASSERT_EQ(numbers.count(), 1);
    EXPECT_EQ(numbers.at(0).at(0).toString(), QStringLiteral("67890"));
}

TEST_F(MainWindowTest, ModeSwitchesSaveTheSetting) {
    auto window = open();
    ui::MainWindowView& view = window->view();
    QTest::mouseClick(view.photoModeButton(), Qt::LeftButton);
    EXPECT_EQ(window->settings().businessMode, kBusinessModePhoto);
    // The window's settings and the file are checked separately, because a switch could change one
    // and leave the other behind.
    EXPECT_EQ(loadSettings(directory.path()).businessMode, kBusinessModePhoto);
    EXPECT_EQ(view.modeLine()->text(), QStringLiteral("拍照模式 · 扫码后约3秒自动拍照"));

    // Switching back tests the other direction, and that the file is written again and not only
    // the first time.
    QTest::mouseClick(view.recordingModeButton(), Qt::LeftButton);
    EXPECT_EQ(window->settings().businessMode, kBusinessModeRecording);
    EXPECT_EQ(loadSettings(directory.path()).businessMode, kBusinessModeRecording);
    EXPECT_TRUE(view.recordingModeButton()->isChecked());
    EXPECT_EQ(view.modeLine()->text(), QStringLiteral("录制模式 · 自动扫码录像"));
}

TEST_F(MainWindowTest, ModeThatCannotBeSavedIsReported) {
    auto window = open();
    // A file where the config folder belongs: the settings file cannot be written.
    std::filesystem::remove_all(directory / "config");
    directory.write("config", "not a folder");
    // Has to exist before the click, because the message box opens while the click is being
    // handled. That is also why its count is checked without a wait.
    MessageBoxCatcher catcher;
    QTest::mouseClick(window->view().photoModeButton(), Qt::LeftButton);
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].title, QStringLiteral("保存模式失败"));
    EXPECT_FALSE(catcher.boxes[0].text.isEmpty());
    // The window works in the chosen mode anyway.
    EXPECT_EQ(window->settings().businessMode, kBusinessModePhoto);
    EXPECT_TRUE(window->view().photoModeButton()->isChecked());
}

// Start, a waybill read by the camera, a second waybill, stop: one video per number, each
// finished when the next begins, and the status line following the recorder.
TEST_F(MainWindowTest, RecordingFollowsTheWaybillsUnderTheCamera) {
    // Turned on for the labelZoom checks further down.
    settings.zoomLabelOnScan = true;
    auto window = open();
    QSignalSpy beeps(window.get(), &MainWindow::beeped);
    ui::PreviewWidget& preview = window->view().preview();

    QTest::mouseClick(window->view().startStopButton(), Qt::LeftButton);
    EXPECT_EQ(button(*window), QStringLiteral("停止扫码"));
    EXPECT_TRUE(preview.cameraRunning());
    // Pressing the button only starts the camera; the first frame follows some time later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview.frame() != nullptr; }, 10000));
    // Once the camera delivers frames, the line changes from the short waiting text to the one
    // statusLineText gives for recording mode without a number.
    ASSERT_TRUE(waitForStatus(*window, QStringLiteral("录制模式：等待扫码　|　录像：等待新单号")))
        << status(*window).toStdString();
    EXPECT_TRUE(videos().empty());

    camera->show("SF1234567890");
    ASSERT_TRUE(waitForStatus(*window, recordingLine("SF1234567890", "正在录像")))
        << status(*window).toStdString();
    ASSERT_EQ(beeps.count(), 1) << "beepOnScan";
    // The signal's argument is false for a scan beep and true for an error beep.
    EXPECT_FALSE(beeps.at(0).at(0).toBool());
    EXPECT_EQ(sounds->played, std::vector<EventSound>{EventSound::Scan});
    // The preview zooms onto the label for the packer.
    EXPECT_EQ(preview.labelZoom().text, "SF1234567890");
    EXPECT_TRUE(preview.labelZoom().rect.hasArea());
    EXPECT_TRUE(videos().empty()) << "nothing finished yet";

    // The second number both ends the first recording and begins its own, without a click in
    // between.
    camera->show("YT9876543210");
    ASSERT_TRUE(waitForStatus(*window, recordingLine("YT9876543210", "正在录像")))
        << status(*window).toStdString();
    // The first file may land on disk after the status line has moved on, so its arrival is waited
    // for separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return videos().size() == 1; }, 10000));
    EXPECT_EQ(videos()[0].parent_path().filename(), "SF1234567890");

    QTest::mouseClick(window->view().startStopButton(), Qt::LeftButton);
    EXPECT_EQ(status(*window), kStopped);
    EXPECT_EQ(button(*window), QStringLiteral("开始扫码"));
    EXPECT_FALSE(preview.cameraRunning());
    EXPECT_EQ(preview.frame(), nullptr);
    const auto files = videos();
    ASSERT_EQ(files.size(), 2u) << "stop saves the second video before it returns";
    // Joining the two folder names puts both into one failure message.
    EXPECT_EQ(files[0].parent_path().filename().string() + " " +
                  files[1].parent_path().filename().string(),
              "SF1234567890 YT9876543210");
    // The log carries its own mutex, which must be held while opened is read.
    std::lock_guard lock(writes->mutex);
    // One entry for each number, in the order shown: no recording was opened twice while a waybill
    // stayed under the camera.
    EXPECT_EQ(writes->opened, (std::vector<std::string>{"SF1234567890", "YT9876543210"}));
}

TEST_F(MainWindowTest, NoScanBeepWhenItIsOff) {
    settings.beepOnScan = false;
    auto window = open();
    QSignalSpy beeps(window.get(), &MainWindow::beeped);
    QTest::mouseClick(window->view().startStopButton(), Qt::LeftButton);
    camera->show("SF1234567890");
    ASSERT_TRUE(waitForStatus(*window, recordingLine("SF1234567890", "正在录像")))
        << status(*window).toStdString();
    // That a beep is missing can only be shown by waiting. The status line has proved that the
    // number was read, and another 100 ms of event loop gives a late beep time to appear.
    QTest::qWait(100);
    EXPECT_EQ(beeps.count(), 0);
    EXPECT_TRUE(sounds->played.empty());
}

TEST_F(MainWindowTest, ScanGunNumberStartsARecording) {
    settings.scanMode = std::string(kScanModeScanner);
    auto window = open();
    QTest::mouseClick(window->view().startStopButton(), Qt::LeftButton);
    EXPECT_EQ(status(*window), QStringLiteral("单号：等待扫码枪"));
    // Frames must be arriving before the waybill is shown, or its being ignored would prove
    // little.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->view().preview().frame() != nullptr; }));
    // The waybill under the camera is not read in scan-gun mode; the typed number counts.
    camera->show("YT9876543210");
    // Sent to the start/stop button, where a key that slipped through could stop the camera. The
    // lower-case letters must come out unchanged in the status line and the folder name.
    typeLine(window->view().startStopButton(), QStringLiteral("sf1234567890"));
    ASSERT_TRUE(waitForStatus(*window, recordingLine("sf1234567890", "正在录像")))
        << status(*window).toStdString();
    EXPECT_EQ(button(*window), QStringLiteral("停止扫码")) << "the keys never pressed the button";
    QTest::mouseClick(window->view().startStopButton(), Qt::LeftButton);
    const auto files = videos();
    // A single file means that the waybill YT9876543210 under the camera started no recording of
    // its own.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].parent_path().filename(), "sf1234567890");
}

TEST_F(MainWindowTest, UnpluggedCameraSavesTheRecordingAndSaysSoOnce) {
    auto window = open();
    QTest::mouseClick(window->view().startStopButton(), Qt::LeftButton);
    camera->show("SF1234567890");
    ASSERT_TRUE(waitForStatus(*window, recordingLine("SF1234567890", "正在录像")))
        << status(*window).toStdString();

    MessageBoxCatcher catcher;
    // Created after the scan, so the scan beep is not in its count and the single beep expected
    // below is the one for the lost camera.
    QSignalSpy beeps(window.get(), &MainWindow::beeped);
    camera->unplug();
    ASSERT_TRUE(waitForStatus(*window, kCameraLost)) << status(*window).toStdString();
    EXPECT_EQ(button(*window), QStringLiteral("重新连接"));
    // The message box may open later than the status text changes, so it gets a wait of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !catcher.boxes.empty(); }, 5000));
    QTest::qWait(300);  // many more ticks: the message is not repeated
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].title, QStringLiteral("摄像头已断开"));
    EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Critical);
    ASSERT_EQ(beeps.count(), 1);
    EXPECT_TRUE(beeps.at(0).at(0).toBool()) << "the error beep";
    ASSERT_FALSE(sounds->played.empty());
    // Only the last sound is compared, because the list still begins with the scan sound from
    // before the camera was unplugged.
    EXPECT_EQ(sounds->played.back(), EventSound::Error);
    // The red of the Alert tone, which a missing camera sets ahead of the number's green.
    EXPECT_EQ(window->view().statusLine()->palette().color(QPalette::WindowText),
              QColor(190, 25, 25));
    const auto files = videos();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].parent_path().filename(), "SF1234567890");
    // The video is on disk, yet the state is Interrupted and not the Saved that follows a press of
    // Space, so the two endings can be told apart.
    EXPECT_EQ(window->station().recordingStatus().state, RecordingState::Interrupted);
    EXPECT_EQ(window->station().recordingStatus().message, "摄像头中断");
}

// "空格键结束录像": Space saves the running recording as a stop would, the focused start/stop
// button is not pressed, and the number under the camera does not record again at once.
TEST_F(MainWindowTest, SpaceEndsTheRecordingAndPressesNoButton) {
    settings.stopOnSpace = true;
    auto window = open();
    QPushButton* startStop = window->view().startStopButton();
    QTest::mouseClick(startStop, Qt::LeftButton);
    // With the focus here, Space would press the button if the window did not take the key first,
    // as WithoutTheSettingSpacePressesTheFocusedButton shows.
    startStop->setFocus();
    camera->show("SF1234567890");
    ASSERT_TRUE(waitForStatus(*window, recordingLine("SF1234567890", "正在录像")))
        << status(*window).toStdString();

    QTest::keyClick(startStop, Qt::Key_Space);
    ASSERT_TRUE(waitForStatus(*window, recordingLine("SF1234567890", "录像已保存")))
        << status(*window).toStdString();
    // The button and the camera stay as they were: Space ends the recording, not the scanning.
    EXPECT_EQ(button(*window), QStringLiteral("停止扫码"));
    EXPECT_TRUE(window->view().preview().cameraRunning());
    ASSERT_EQ(videos().size(), 1u);
    EXPECT_EQ(window->station().recordingStatus().state, RecordingState::Saved);

    // Space with nothing recording does nothing either.
    QTest::keyClick(startStop, Qt::Key_Space);
    // The waybill still lies under the camera during this wait, so the checks below also cover a
    // second recording of the same number.
    QTest::qWait(200);
    EXPECT_EQ(button(*window), QStringLiteral("停止扫码"));
    EXPECT_EQ(videos().size(), 1u);
    std::lock_guard lock(writes->mutex);
    // The log is checked besides the files because a recording that was opened but not finished
    // would not yet show up in videos().
    EXPECT_EQ(writes->opened, std::vector<std::string>{"SF1234567890"});
}

TEST_F(MainWindowTest, WithoutTheSettingSpacePressesTheFocusedButton) {
    auto window = open();
    QPushButton* startStop = window->view().startStopButton();
    QTest::mouseClick(startStop, Qt::LeftButton);
    startStop->setFocus();
    camera->show("SF1234567890");
    ASSERT_TRUE(waitForStatus(*window, recordingLine("SF1234567890", "正在录像")))
        << status(*window).toStdString();
    QTest::keyClick(startStop, Qt::Key_Space);
    // Checked without a wait: the key press returns only after the button's action has stopped the
    // scanning.
    EXPECT_EQ(button(*window), QStringLiteral("开始扫码"));
    EXPECT_EQ(status(*window), kStopped);
}

// The camera's own save of the chosen camera at start: a failure is shown, not dropped.
TEST_F(MainWindowTest, AFailedSettingsSaveIsShown) {
    auto window = open();
    // open() has to write this file itself, so the obstacle is put in place only afterwards.
    const std::filesystem::path file = directory / "config" / "settings.ini";
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);  // nothing can be renamed onto it
    MessageBoxCatcher catcher;
    // Starting stores the id of the camera in use in the settings, and that save runs into the
    // folder.
    QTest::mouseClick(window->view().startStopButton(), Qt::LeftButton);
    // Unlike the box for a mode that cannot be saved, this one may come after the click has
    // returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !catcher.boxes.empty(); }, 5000));
    EXPECT_EQ(catcher.boxes[0].title, QStringLiteral("保存设置失败"));
    EXPECT_FALSE(catcher.boxes[0].text.isEmpty());
    EXPECT_EQ(button(*window), QStringLiteral("停止扫码")) << "the camera runs all the same";
}

TEST_F(MainWindowTest, PhotoModeTakesOnePhotoThreeSecondsAfterTheRead) {
    settings.businessMode = std::string(kBusinessModePhoto);
    auto window = open();
    QTest::mouseClick(window->view().startStopButton(), Qt::LeftButton);
    camera->show("SF1234567890");
    // The read arms the photo; the same tick's status line names the number.
    ASSERT_TRUE(waitForStatus(*window, QStringLiteral("拍照单号：SF1234567890　|　照片：等待拍摄")))
        << status(*window).toStdString();
    // A short real wait, far below three seconds, that lets poll ticks run in which a photo taken
    // too early would show.
    QTest::qWait(200);
    EXPECT_TRUE(photos().empty()) << "not before the 3 s";
    EXPECT_EQ(button(*window), QStringLiteral("停止扫码"));

    // Moves the clock past the delay counted from the read, so the test need not spend the three
    // seconds.
    clock.advanceMilliseconds(3000);
    ASSERT_TRUE(waitForStatus(*window, QStringLiteral("拍照完成：SF1234567890")))
        << status(*window).toStdString();
    // Read without a further wait: the text for a finished photo must not appear before its file
    // is there.
    const auto files = photos();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].parent_path().filename(), "SF1234567890");
    EXPECT_EQ(files[0].extension(), ".png");
    // The camera closed; the next parcel needs the button.
    EXPECT_EQ(button(*window), QStringLiteral("开始扫码"));
    EXPECT_FALSE(window->view().preview().cameraRunning());
    // The waybill is still in view, and more ticks must not produce a second photo of it.
    QTest::qWait(200);
    EXPECT_EQ(photos().size(), 1u);
    EXPECT_TRUE(videos().empty());
}

TEST_F(MainWindowTest, IdleCameraClosesAfterItsMinutesWithoutInput) {
    settings.idleCameraMinutes = 10;
    auto window = open();
    QTest::mouseClick(window->view().startStopButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->view().preview().frame() != nullptr; }));

    // Nine of the ten minutes. The short wait that follows gives the poll tick a chance to compare
    // the times.
    clock.advanceMilliseconds(9 * 60'000);
    QTest::qWait(100);
    EXPECT_EQ(button(*window), QStringLiteral("停止扫码"));
    // A key pressed now counts as input: another nine minutes are not enough either.
    QTest::keyClick(window->view().recordingModeButton(), Qt::Key_Shift);
    // Now 18 minutes since the start but only nine since the Shift key, so the camera stays open
    // only if the key restarted the count.
    clock.advanceMilliseconds(9 * 60'000);
    QTest::qWait(100);
    EXPECT_EQ(button(*window), QStringLiteral("停止扫码"));

    // Brings the time since the Shift key to ten minutes and one millisecond, just past the limit.
    clock.advanceMilliseconds(60'000 + 1);
    ASSERT_TRUE(
        waitForStatus(*window, QStringLiteral("摄像头已因闲置关闭，点击“恢复扫码”继续使用")));
    EXPECT_EQ(button(*window), QStringLiteral("恢复扫码"));
    EXPECT_FALSE(window->view().preview().cameraRunning());

    // The same button resumes the scanning, and the window takes the click as input, so the idle
    // time starts over.
    QTest::mouseClick(window->view().startStopButton(), Qt::LeftButton);
    EXPECT_EQ(button(*window), QStringLiteral("停止扫码"));
    EXPECT_EQ(status(*window), kWaitingScan);
}

// The desktop session's idle time counts: input in another program keeps the camera open;
// without an answer from the session the window's own input decides.
TEST_F(MainWindowTest, IdleCloseCountsTheWholeSession) {
    settings.idleCameraMinutes = 10;
    // One second, in milliseconds. Declared before the window, which may call the lambda below for
    // as long as it lives.
    std::optional<std::int64_t> sessionAnswer = 1000;  // the packer types elsewhere
    // Captured by reference, so the test can change the session's answer while the window is open.
    sessionIdle = [&sessionAnswer] { return sessionAnswer; };
    auto window = open();
    QTest::mouseClick(window->view().startStopButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->view().preview().frame() != nullptr; }));

    // The window's own last input is now 11 minutes old and over the limit of ten, but the session
    // reports one second, and that keeps the camera open.
    clock.advanceMilliseconds(11 * 60'000);
    QTest::qWait(100);
    EXPECT_EQ(button(*window), QStringLiteral("停止扫码"));

    // Now the session has been idle for 11 minutes as well, so the camera closes without the clock
    // being moved again.
    sessionAnswer = 11 * 60'000;
    ASSERT_TRUE(
        waitForStatus(*window, QStringLiteral("摄像头已因闲置关闭，点击“恢复扫码”继续使用")));

    // No answer from the session: the window's input (just now) keeps it open.
    QTest::mouseClick(window->view().startStopButton(), Qt::LeftButton);
    ASSERT_EQ(button(*window), QStringLiteral("停止扫码"));
    // Cleared before the next wait; a tick that still got the answer of 11 minutes could close the
    // camera just reopened.
    sessionAnswer.reset();
    clock.advanceMilliseconds(9 * 60'000);
    QTest::qWait(100);
    EXPECT_EQ(button(*window), QStringLiteral("停止扫码"));
    // Nine minutes were not enough; this makes ten minutes and one millisecond since the click,
    // counted from the window's input alone.
    clock.advanceMilliseconds(60'000 + 1);
    ASSERT_TRUE(
        waitForStatus(*window, QStringLiteral("摄像头已因闲置关闭，点击“恢复扫码”继续使用")));
}

TEST_F(MainWindowTest, AutoStartWithACamera) {
    settings.autoStartCamera = true;
    auto window = open();
    // No button is pressed in this test, so the start is recognised by the button's text changing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return button(*window) == QStringLiteral("停止扫码"); }));
    EXPECT_TRUE(window->view().preview().cameraRunning());
    // The start writes the id of the camera it uses to the settings file, though the test never
    // set one.
    EXPECT_EQ(loadSettings(directory.path()).preferredCamera, "usb-bench-camera");
}

TEST_F(MainWindowTest, AutoStartWithoutACameraAsksForOneOnce) {
    // Replaced before open() passes the camera on. The argument false makes a bench without a
    // camera.
    camera = std::make_unique<rig::BenchCamera>(false);
    settings.autoStartCamera = true;
    // Created before open(), because the start without a camera already happens in there.
    MessageBoxCatcher catcher;
    // Declared out here so that the spy outlives the callback that creates it. It cannot be
    // created sooner, since it needs the window.
    std::unique_ptr<QSignalSpy> beeps;
    auto window = open([&](MainWindow& created) {
        beeps = std::make_unique<QSignalSpy>(&created, &MainWindow::beeped);
    });
    EXPECT_EQ(button(*window), QStringLiteral("重新检测"));
    EXPECT_EQ(status(*window), QStringLiteral("未发现摄像头，请检查设备连接"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !catcher.boxes.empty(); }, 5000));
    // More poll ticks pass, and none of them may ask for a camera again.
    QTest::qWait(300);
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].title, QStringLiteral("未发现摄像头"));
    EXPECT_EQ(catcher.boxes[0].text,
              QStringLiteral("没有检测到可用摄像头。\n\n请连接摄像头并检查 USB、电源，然后点击"
                             "“开始扫码”重新检测。"));
    // One beep for the one message, counted from before create() ran.
    EXPECT_EQ(beeps->count(), 1);
    EXPECT_EQ(button(*window), QStringLiteral("重新检测"));
    EXPECT_FALSE(window->view().preview().cameraRunning());
}

// The settings window open over the main window, from inside its own event loop.
ui::SettingsWindow* openSettingsWindow() {
    // The cast gives null when no modal window is open and also when it is of another class. The
    // callers check the pointer again, because the EXPECT here reports the failure but does not
    // stop them.
    auto* dialog = qobject_cast<ui::SettingsWindow*>(QApplication::activeModalWidget());
    EXPECT_NE(dialog, nullptr);
    return dialog;
}

TEST_F(MainWindowTest, SettingsButtonOpensTheSettingsWindowAndAppliesASave) {
    auto window = open();
    ui::MainWindowView& view = window->view();
    QSignalSpy numbers(window.get(), &MainWindow::scanGunNumber);
    // A fatal assertion inside the lambda leaves only the lambda, so this flag tells the test body
    // that the dialog was really found.
    bool ran = false;
    QTimer::singleShot(0, [&] {
        ui::SettingsWindow* dialog = openSettingsWindow();
        ASSERT_NE(dialog, nullptr);
        ran = true;
        EXPECT_EQ(dialog->objectName(), QStringLiteral("QuillmarkSettingsWindow"));
        EXPECT_FALSE(view.isEnabled()) << "the main window waits for the settings window";
        // It shows the application's settings and cameras.
        EXPECT_EQ(qobject_cast<QLineEdit*>(dialog->control(ui::kDataDirectoryEditId))->text(),
                  QString::fromStdString(settings.dataDirectory));
        // The list must hold one entry for each camera the station knows, with no extra row.
        EXPECT_EQ(qobject_cast<QComboBox*>(dialog->control(ui::kCameraId))->count(),
                  static_cast<int>(window->station().cameras().size()));
        // Index 1 is the scan-gun mode, as the check for kScanModeScanner after the save confirms.
        qobject_cast<QComboBox*>(dialog->control(ui::kScanModeId))->setCurrentIndex(1);
        qobject_cast<QCheckBox*>(dialog->control(ui::kMirrorPreviewId))->setChecked(true);
        // A successful save closes the dialog, which ends its event loop and lets the click on the
        // settings button return.
        QTest::mouseClick(qobject_cast<QPushButton*>(dialog->control(ui::kSaveId)), Qt::LeftButton);
    });
    QTest::mouseClick(view.settingsButton(), Qt::LeftButton);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(view.isEnabled());
    EXPECT_EQ(window->settings().scanMode, kScanModeScanner);
    EXPECT_TRUE(window->settings().mirrorPreview);
    // Compares the whole settings, so a field that reached only the window or only the file would
    // be noticed.
    EXPECT_EQ(loadSettings(directory.path()), window->settings());
    // The saved scan mode is live: scan-gun lines now reach the station.
    typeLine(view.startStopButton(), QStringLiteral("67890"));
    EXPECT_EQ(numbers.count(), 1);
}

TEST_F(MainWindowTest, CancelAfterAFailedSaveKeepsTheSettings) {
    auto window = open();
    // A full copy taken before the dialog opens, for comparing all the settings at the end.
    const AppSettings before = window->settings();
    // From now on the settings file cannot be written: a folder takes its name.
    std::filesystem::remove(directory / "config/settings.ini");
    std::filesystem::create_directory(directory / "config/settings.ini");
    bool ran = false;
    QTimer::singleShot(0, [&] {
        ui::SettingsWindow* dialog = openSettingsWindow();
        ASSERT_NE(dialog, nullptr);
        ran = true;
        // Two edits of different kinds, a checkbox and a number. Neither may reach the window's
        // settings.
        qobject_cast<QCheckBox*>(dialog->control(ui::kAutoStartCameraId))->setChecked(true);
        qobject_cast<QLineEdit*>(dialog->control(ui::kDuplicateScanSecondsId))->setText("9");
        {
            // The inner block limits the catcher to the failed save, so it is gone before Cancel
            // is clicked.
            MessageBoxCatcher catcher;
            QTest::mouseClick(qobject_cast<QPushButton*>(dialog->control(ui::kSaveId)),
                              Qt::LeftButton);
            ASSERT_EQ(catcher.boxes.size(), 1u);
            EXPECT_EQ(catcher.boxes[0].title, QStringLiteral("保存设置失败"));
        }
        // The failed save has left the dialog open with its edits. Cancel drops them and ends the
        // event loop, so the click on the settings button can return.
        QTest::mouseClick(qobject_cast<QPushButton*>(dialog->control(ui::kCancelId)),
                          Qt::LeftButton);
    });
    QTest::mouseClick(window->view().settingsButton(), Qt::LeftButton);
    ASSERT_TRUE(ran);
    EXPECT_EQ(window->settings(), before);
    EXPECT_TRUE(window->view().isEnabled());
}

TEST_F(MainWindowTest, SavedAutostartFollowsTheCheckboxAndAFailureOnlyWarns) {
    std::string error;
    // This test builds its window without open(), since it has to set applyAutostart in the
    // services, so it writes the settings file itself.
    ASSERT_TRUE(saveSettings(settings, error, directory.path())) << error;
    std::vector<bool> calls;
    // The lambda below reads this by reference at each call, so assigning it later changes the
    // answer the window gets.
    StatusCode result = kStatusOk;
    AppServices services = rig::rigServices(*camera, writes, clock);
    services.applyAutostart = [&](bool enabled) {
        calls.push_back(enabled);
        return result;
    };
    auto window = std::make_unique<MainWindow>(directory.path(), std::move(services));
    ASSERT_TRUE(window->create());
    // One round through the settings window: the timer queues the edit and the save, then the
    // click opens the dialog. When the helper returns, the dialog has closed and the outcome can
    // be checked.
    const auto saveWithAutostart = [&](bool checked) {
        QTimer::singleShot(0, [checked] {
            ui::SettingsWindow* dialog = openSettingsWindow();
            ASSERT_NE(dialog, nullptr);
            qobject_cast<QCheckBox*>(dialog->control(ui::kAutoStartCameraId))->setChecked(checked);
            QTest::mouseClick(qobject_cast<QPushButton*>(dialog->control(ui::kSaveId)),
                              Qt::LeftButton);
        });
        QTest::mouseClick(window->view().settingsButton(), Qt::LeftButton);
    };
    {
        // Each round has its own catcher, so its count of boxes starts at zero.
        MessageBoxCatcher catcher;
        saveWithAutostart(true);
        EXPECT_TRUE(catcher.boxes.empty());
    }
    // One save gives one call, with the value of the checkbox.
    EXPECT_EQ(calls, std::vector<bool>{true});
    EXPECT_TRUE(loadSettings(directory.path()).autoStartCamera);

    // The entry cannot be removed: a warning, and the saved setting stays saved.
    result = statusFromErrno(EACCES);
    {
        MessageBoxCatcher catcher;
        saveWithAutostart(false);
        ASSERT_EQ(catcher.boxes.size(), 1u);
        EXPECT_EQ(catcher.boxes[0].title, QStringLiteral("开机启动"));
        EXPECT_EQ(catcher.boxes[0].text, QStringLiteral("设置已保存，但无法删除开机启动项。"));
        EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Warning);
    }
    // The second save called the function again, this time with false, and the failure did not
    // lead to another try.
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
    EXPECT_FALSE(loadSettings(directory.path()).autoStartCamera);
    EXPECT_FALSE(window->settings().autoStartCamera);
    EXPECT_TRUE(window->view().isEnabled());
}

}  // namespace
}  // namespace lumenfold::app
