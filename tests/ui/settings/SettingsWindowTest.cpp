/*
 * Checks the settings window from its layout and initial values to validation, saving, the disk
 * indicator and the scan-gun test opened from it. The fixture builds the window from its own
 * settings, cameras and services; the replaced services record their calls in a ServiceLog, while
 * saving still writes a real file below a temporary directory. Tests change the fixture's settings
 * or cameras before open(), edit controls by id, click, and then compare workingCopy(), the file
 * or the log. Tests of the modal entry point queue their clicks on a zero timer first, because
 * runSettingsWindow() returns only once the window has closed. Disk measurements arrive from
 * another thread, so those tests step the probe and wait.
 */
#include "ui/settings/SettingsWindow.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "settings/SettingsFile.h"
#include "tests/app/MessageBoxCatcher.h"
#include "tests/support/TempDirectory.h"
#include "tests/ui/QtPrinters.h"
#include "ui/settings/ScanGunTestWindow.h"

namespace lumenfold::ui {
namespace {

namespace fs = std::filesystem;
using app::rig::MessageBoxCatcher;

// The warnings are compared as whole texts. This one covers input that is no usable number; the
// three after it cover numbers that parse but lie outside their range.
const QString kNumberWarning = QStringLiteral("请输入有效的整数秒数。");
const QString kRetentionWarning = QStringLiteral("视频保存天数必须在 1 到 90 天之间。");
const QString kMaxWarning = QStringLiteral("视频录制最长必须在 5 到 86400 秒之间。");
const QString kIntervalWarning = QStringLiteral("同面单扫描间隔必须在 0 到 60 秒之间。");

// What the window did through its services.
struct ServiceLog {
    std::vector<QString> opened;
    int scanGunTests = 0;
    // What the replaced directory chooser returns next; empty stands for a dialog the user
    // cancelled.
    std::optional<QString> nextChosenDirectory;
    std::mutex mutex;  // the measurement runs on the probe thread
    // Holds each directory passed to the measurement, in call order. Take the mutex for reading as
    // well as for writing.
    std::vector<std::string> measured;
    // A clock in milliseconds that moves only when a test advances it, so the wait between probes
    // can be tested without real time passing.
    std::atomic<std::int64_t> now{1'000'000};
};

// The services capture the fixture by pointer, so a window must not outlive it. The tests keep
// their windows as locals, which are gone before the fixture's members are destroyed.
class SettingsWindowTest : public ::testing::Test {
  protected:
    SettingsWindowTest() {
        settings.dataDirectory = (directory / "data").string();
        // The link of the second entry in cameras, so the window has to look the camera up instead
        // of just taking the first.
        settings.preferredCamera = "/dev/v4l/by-id/usb-B-video-index0";
        settings.preferredMode = "1920x1080@30.0 MJPG";
        settings.beepOnScan = false;  // nothing in the window edits it
        volume = directory.makeDirectory("volume");
    }

    SettingsWindowServices services() {
        // Starts from the product's services for the temporary directory and replaces only those
        // below. Writing the settings is left as it is, so a save can be read back with
        // loadSettings().
        SettingsWindowServices s = productSettingsWindowServices(directory.path());
        s.chooseDirectory = [this](QWidget*, const QString&) { return log.nextChosenDirectory; };
        s.openDataDirectory = [this](QWidget*, const QString& d) { log.opened.push_back(d); };
        s.scanGunTest = [this](QWidget* owner) {
            ++log.scanGunTests;
            // Runs the real modal test window, so this call returns only after that window has
            // closed.
            runScanGunTest(owner);
        };
        // Called on the probe thread, hence the lock around the log. Any non-empty directory
        // measures 37 percent; an empty one has no result, which the window shows as "--".
        s.measureDiskUsage = [this](const std::string& d) -> std::optional<int> {
            std::lock_guard lock(log.mutex);
            log.measured.push_back(d);
            return d.empty() ? std::nullopt : std::optional<int>(37);
        };
        s.milliseconds = [this] { return log.now.load(); };
        // The temporary folder "volume" plays a mounted drive.
        s.volumeRoot = [this](const fs::path& p) { return p == "/" || p == volume; };
        return s;
    }

    // Hands over the settings and cameras as they are at this moment, so a test changes them
    // beforehand. The window is merely shown, not run modally, so the test goes on at once and can
    // use it directly.
    std::unique_ptr<SettingsWindow> open() {
        auto window = std::make_unique<SettingsWindow>(nullptr, settings, cameras, services());
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    template <typename Widget>
    static Widget* control(SettingsWindow& window, int id) {
        // The cast checks the widget's type as well as its presence: an id that belongs to another
        // kind of control also gives null and a failure naming the id.
        auto* widget = qobject_cast<Widget*>(window.control(id));
        EXPECT_NE(widget, nullptr) << id;
        return widget;
    }

    static void setText(SettingsWindow& window, int id, const QString& text) {
        control<QLineEdit>(window, id)->setText(text);
    }

    // Takes the lock itself. Don't call it while holding log.mutex, as a std::mutex can't be
    // locked twice by the same thread.
    std::size_t measuredCount() {
        std::lock_guard lock(log.mutex);
        return log.measured.size();
    }

    test::TempDirectory directory;
    fs::path volume;
    AppSettings settings;
    std::vector<CameraInfo> cameras = {{"USB Camera A", "/dev/v4l/by-id/usb-A-video-index0"},
                                       {"USB Camera B", "/dev/v4l/by-id/usb-B-video-index0"}};
    ServiceLog log;
};

TEST_F(SettingsWindowTest, ControlsAtTheirPlaces) {
    auto window = open();
    EXPECT_EQ(window->objectName(), QStringLiteral("QuillmarkSettingsWindow"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("设置"));
    EXPECT_EQ(window->size(), QSize(870, 590));
    // Equal minimum and maximum sizes keep the user from resizing the window, so the fixed
    // positions below hold.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    struct Case {
        int id;
        QRect rect;
        // Left empty for edits and combo boxes, whose text is not compared here.
        QString text;  // buttons and check boxes
    };
    const std::vector<Case> cases = {
        {kHighQualityOutputId,
         {270, 22, 390, 28},
         QStringLiteral("高画质输出（只影响录像，不改变扫码链路）")},
        {kDataDirectoryEditId, {138, 63, 250, 30}, {}},
        {kChooseDirectoryId, {400, 62, 92, 32}, QStringLiteral("选择目录")},
        {kDeleteOldWhenLowSpaceId, {650, 64, 180, 28}, QStringLiteral("空间不足删除旧视频")},
        {kRetentionDaysId, {138, 105, 72, 30}, {}},
        {kScanModeId, {138, 147, 116, 30}, {}},
        {kZoomLabelOnScanId, {270, 147, 250, 28}, QStringLiteral("开始录制时放大面单")},
        {kScanGunTestId, {530, 145, 112, 32}, QStringLiteral("扫码枪测试")},
        {kIdleCameraId, {138, 189, 170, 30}, {}},
        {kMaxRecordingSecondsId, {138, 273, 72, 30}, {}},
        {kDuplicateScanSecondsId, {138, 315, 72, 30}, {}},
        {kMirrorPreviewId, {138, 357, 115, 28}, QStringLiteral("左右翻转")},
        {kImproveScanAccuracyId, {265, 357, 150, 28}, QStringLiteral("提升扫码准确率")},
        {kTrackingWatermarkId, {425, 357, 145, 28}, QStringLiteral("录制单号水印")},
        {kWatermarkColorId, {580, 354, 120, 30}, {}},
        {kFlipVerticalId, {710, 357, 120, 28}, QStringLiteral("上下翻转")},
        {kAutoStartCameraId, {138, 393, 135, 28}, QStringLiteral("开机启动")},
        {kStopOnSpaceId, {300, 393, 170, 28}, QStringLiteral("空格键结束录像")},
        {kRecordAudioId, {485, 393, 230, 28}, QStringLiteral("录制声音（默认麦克风）")},
        {kCameraId, {138, 447, 520, 30}, {}},
        {kSaveId, {624, 500, 98, 34}, QStringLiteral("保存")},
        {kCancelId, {732, 500, 98, 34}, QStringLiteral("取消")},
    };
    for (const Case& c : cases) {
        QWidget* widget = window->control(c.id);
        ASSERT_NE(widget, nullptr) << c.id;
        EXPECT_EQ(widget->geometry(), c.rect) << c.id;
        EXPECT_EQ(widget->font().pixelSize(), 16) << c.id;
        // Push buttons and check boxes both derive from QAbstractButton. The caption has to fit
        // the width less 24 for a check box and less 8 for a push button: 366 of 390 for the first
        // case, 90 of 98 for the save button.
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            EXPECT_EQ(button->text(), c.text) << c.id;
            // Nothing is cut off at the given sizes.
            EXPECT_LE(button->fontMetrics().horizontalAdvance(c.text),
                      c.rect.width() - (qobject_cast<QCheckBox*>(widget) ? 24 : 8))
                << c.id;
        }
    }
    EXPECT_TRUE(control<QPushButton>(*window, kSaveId)->isDefault());
    EXPECT_EQ(window->diskBar()->geometry(), QRect(503, 67, 85, 22));
    EXPECT_EQ(window->diskPercent()->geometry(), QRect(590, 67, 52, 24));
    EXPECT_EQ(window->diskBar()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(window->diskPercent()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(QApplication::focusWidget(), window->control(kDataDirectoryEditId));
    // The labels have no ids, so they are found by type; each must be wide enough for its own
    // text.
    for (QLabel* label : window->findChildren<QLabel*>()) {
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
            << label->text().toStdString();
    }
}

TEST_F(SettingsWindowTest, InitialValues) {
    // Set before open(), since the window takes its values from the settings passed to its
    // constructor.
    settings.highQualityOutput = true;
    settings.deleteOldWhenLowSpace = false;
    settings.recordAudio = true;
    settings.scanMode = std::string(kScanModeScanner);
    settings.watermarkColor = std::string(kWatermarkColorRed);
    // The minutes and the switch after them are two fields but a single choice in the window: 30
    // with the switch on appears as the thirty-minute entry.
    settings.idleCameraMinutes = 30;
    settings.closeCameraWhenIdle = true;
    settings.videoRetentionDays = 7;
    settings.maxRecordingSeconds = 600;
    settings.duplicateScanSeconds = 0;
    auto window = open();
    EXPECT_EQ(control<QLineEdit>(*window, kDataDirectoryEditId)->text(),
              QString::fromStdString(settings.dataDirectory));
    EXPECT_TRUE(control<QCheckBox>(*window, kHighQualityOutputId)->isChecked());
    EXPECT_FALSE(control<QCheckBox>(*window, kDeleteOldWhenLowSpaceId)->isChecked());
    EXPECT_TRUE(control<QCheckBox>(*window, kRecordAudioId)->isChecked());
    // Neither this field nor autoStartCamera is set above, so these two lines check that the
    // defaults of AppSettings reach the window: watermark on, automatic start off.
    EXPECT_TRUE(control<QCheckBox>(*window, kTrackingWatermarkId)->isChecked());
    EXPECT_FALSE(control<QCheckBox>(*window, kAutoStartCameraId)->isChecked());
    EXPECT_EQ(control<QComboBox>(*window, kScanModeId)->currentText(), QStringLiteral("扫码枪"));
    EXPECT_EQ(control<QComboBox>(*window, kWatermarkColorId)->currentText(),
              QStringLiteral("红色水印"));
    EXPECT_EQ(control<QComboBox>(*window, kIdleCameraId)->currentText(),
              QStringLiteral("30分钟无操作"));
    EXPECT_EQ(control<QLineEdit>(*window, kRetentionDaysId)->text(), QStringLiteral("7"));
    EXPECT_EQ(control<QLineEdit>(*window, kMaxRecordingSecondsId)->text(), QStringLiteral("600"));
    EXPECT_EQ(control<QLineEdit>(*window, kDuplicateScanSecondsId)->text(), QStringLiteral("0"));
    auto* camera = control<QComboBox>(*window, kCameraId);
    EXPECT_TRUE(camera->isEnabled());
    EXPECT_EQ(camera->count(), 2);
    // Entries are shown by camera name, while the choice is made by link: the preferred link
    // belongs to the second camera.
    EXPECT_EQ(camera->currentText(), QStringLiteral("USB Camera B"));
}

TEST_F(SettingsWindowTest, CameraChoiceAtOpening) {
    struct Case {
        const char* name;
        std::vector<CameraInfo> cameras;
        int selected;
    };
    // In the second case the entries at 0 and 1 both carry the preferred link, and index 1 must
    // win. With no cameras the combo box reports -1 and is disabled.
    const std::vector<Case> cases = {
        {"preferred camera missing: the first", {{"A", "/dev/video0"}, {"C", "/dev/video2"}}, 0},
        {"several share the link: the last",
         {{"A", "/dev/v4l/by-id/usb-B-video-index0"},
          {"B", "/dev/v4l/by-id/usb-B-video-index0"},
          {"C", "/dev/video2"}},
         1},
        {"no camera: nothing selected", {}, -1},
    };
    for (const Case& c : cases) {
        // Replaces the fixture's list before open() reads it. Each window is destroyed at the end
        // of its turn, so no selection carries over.
        cameras = c.cameras;
        auto window = open();
        auto* camera = control<QComboBox>(*window, kCameraId);
        EXPECT_EQ(camera->currentIndex(), c.selected) << c.name;
        EXPECT_EQ(camera->isEnabled(), !c.cameras.empty()) << c.name;
    }
}

TEST_F(SettingsWindowTest, NumberEditsTakeDigitsOnly) {
    auto window = open();
    auto* edit = control<QLineEdit>(*window, kMaxRecordingSecondsId);
    edit->clear();
    // Only 1, 2, 3 and 4 get through; the letter, the signs, the blank and the point are dropped
    // one key at a time.
    QTest::keyClicks(edit, QStringLiteral("1a2-3 4.+"));
    // A full-width digit is a digit to Unicode, not to the number parse.
    QKeyEvent fullWidth(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("５"));
    // sendEvent() delivers the event before it returns, so the text can be compared straight away.
    QApplication::sendEvent(edit, &fullWidth);
    EXPECT_EQ(edit->text(), QStringLiteral("1234"));
    // Pasted text is held to the same rule.
    edit->insert(QStringLiteral("56"));
    // Inserted text is accepted or refused as a whole. "56" went in, but the "e" rejects all of
    // "7e3": not even its 7 is kept, and the edit stays at "123456".
    edit->insert(QStringLiteral("7e3"));
    EXPECT_EQ(edit->text(), QStringLiteral("123456"));
}

// Each case edits a fresh window and clicks save. An empty warning means the save must succeed and
// expect() examines the result; otherwise exactly that warning must appear and nothing may be
// written.
TEST_F(SettingsWindowTest, Save) {
    struct Case {
        const char* name;
        std::function<void(SettingsWindow&)> edit;
        QString warning;  // empty: saved
        // May be left out; an empty std::function tests false and is skipped in the loop.
        std::function<void(const AppSettings&)> expect = {};
    };
    const std::string v = volume.string();
    // The interval 4294967296 is one more than a 32-bit unsigned field can hold. Cut down to 32
    // bits it would become 0, a permitted interval, so the case makes sure that it is refused as a
    // number instead.
    const std::vector<Case> cases = {
        {"blank directory", [](SettingsWindow& w) { setText(w, kDataDirectoryEditId, "  \t "); },
         QStringLiteral("请选择证据数据目录。")},
        {"a relative directory asks for a full path",
         [](SettingsWindow& w) { setText(w, kDataDirectoryEditId, "data/证据"); },
         QStringLiteral("请选择完整的保存目录，例如 /home/用户名/Lumenfold。")},
        {"a home-relative directory too",
         [](SettingsWindow& w) { setText(w, kDataDirectoryEditId, "~/Lumenfold"); },
         QStringLiteral("请选择完整的保存目录，例如 /home/用户名/Lumenfold。")},
        {"the root gets a Lumenfold folder",
         [](SettingsWindow& w) { setText(w, kDataDirectoryEditId, " / "); },
         {},
         [](const AppSettings& s) { EXPECT_EQ(s.dataDirectory, "/Lumenfold"); }},
        {"a new volume gets a Lumenfold folder",
         [&](SettingsWindow& w) { setText(w, kDataDirectoryEditId, QString::fromStdString(v)); },
         {},
         [&](const AppSettings& s) { EXPECT_EQ(s.dataDirectory, v + "/Lumenfold"); }},
        {"a volume holding videos stays",
         [&](SettingsWindow& w) {
             // An existing "videos" folder keeps the volume's root as the data directory, with no
             // Lumenfold folder added. It is made here, after the loop's cleanup and before the
             // click that looks for it.
             fs::create_directory(volume / "videos");
             setText(w, kDataDirectoryEditId, QString::fromStdString(v));
         },
         {},
         [&](const AppSettings& s) { EXPECT_EQ(s.dataDirectory, v); }},
        {"an ordinary folder as typed, trimmed",
         [&](SettingsWindow& w) {
             // Only the outer blanks go. The folder lies below the volume but is not its root, so
             // nothing is appended.
             setText(w, kDataDirectoryEditId, QString::fromStdString(" " + v + "/证据 "));
         },
         {},
         [&](const AppSettings& s) { EXPECT_EQ(s.dataDirectory, v + "/证据"); }},
        {"empty maximum", [](SettingsWindow& w) { setText(w, kMaxRecordingSecondsId, ""); },
         kNumberWarning},
        {"interval of 2^32",
         [](SettingsWindow& w) { setText(w, kDuplicateScanSecondsId, "4294967296"); },
         kNumberWarning},
        {"empty retention", [](SettingsWindow& w) { setText(w, kRetentionDaysId, ""); },
         kNumberWarning},
        {"retention 0 is reported before the maximum",
         [](SettingsWindow& w) {
             // Both values are out of range, 0 below 1 and 4 below 5, yet only one box may appear,
             // so the order of the checks decides which.
             setText(w, kRetentionDaysId, "0");
             setText(w, kMaxRecordingSecondsId, "4");
         },
         kRetentionWarning},
        {"retention 91", [](SettingsWindow& w) { setText(w, kRetentionDaysId, "91"); },
         kRetentionWarning},
        {"maximum 4", [](SettingsWindow& w) { setText(w, kMaxRecordingSecondsId, "4"); },
         kMaxWarning},
        {"maximum 86401", [](SettingsWindow& w) { setText(w, kMaxRecordingSecondsId, "86401"); },
         kMaxWarning},
        {"interval 61", [](SettingsWindow& w) { setText(w, kDuplicateScanSecondsId, "61"); },
         kIntervalWarning},
        {"the limits' edges",
         [](SettingsWindow& w) {
             // The highest maximum, the lowest interval and the highest retention. Since 86401 and
             // 91 are refused in the cases above, this pins both upper limits as inclusive.
             setText(w, kMaxRecordingSecondsId, "86400");
             setText(w, kDuplicateScanSecondsId, "0");
             setText(w, kRetentionDaysId, "90");
         },
         {},
         [](const AppSettings& s) {
             EXPECT_EQ(s.maxRecordingSeconds, 86400u);
             EXPECT_EQ(s.duplicateScanSeconds, 0u);
             EXPECT_EQ(s.videoRetentionDays, 90u);
         }},
        {"another camera empties the mode",
         [](SettingsWindow& w) { control<QComboBox>(w, kCameraId)->setCurrentIndex(0); },
         {},
         [](const AppSettings& s) {
             EXPECT_EQ(s.preferredCamera, "/dev/v4l/by-id/usb-A-video-index0");
             // A mode belongs to the camera it was chosen for, so the one stored for camera B must
             // not be kept for camera A.
             EXPECT_EQ(s.preferredMode, "");
         }},
        {"the same camera keeps the mode",
         [](SettingsWindow&) {},
         {},
         [](const AppSettings& s) {
             EXPECT_EQ(s.preferredCamera, "/dev/v4l/by-id/usb-B-video-index0");
             // Nothing was edited, so the mode stays along with its camera, and fields without a
             // control come through the save as well.
             EXPECT_EQ(s.preferredMode, "1920x1080@30.0 MJPG");
             EXPECT_FALSE(s.beepOnScan);
             EXPECT_EQ(s.businessMode, kBusinessModeRecording);
         }},
        {"开机启动 sets autoStartCamera; beepOnScan passes through",
         [](SettingsWindow& w) { control<QCheckBox>(w, kAutoStartCameraId)->setChecked(true); },
         {},
         [](const AppSettings& s) {
             EXPECT_TRUE(s.autoStartCamera);
             EXPECT_FALSE(s.beepOnScan);
         }},
        {"choices",
         [](SettingsWindow& w) {
             // The indexes fix the order of the entries: 1 is the scan gun, 0 is red and 3 is
             // sixty minutes. That last choice also has to turn on closeCameraWhenIdle.
             control<QComboBox>(w, kScanModeId)->setCurrentIndex(1);
             control<QComboBox>(w, kWatermarkColorId)->setCurrentIndex(0);
             control<QComboBox>(w, kIdleCameraId)->setCurrentIndex(3);
         },
         {},
         [](const AppSettings& s) {
             EXPECT_EQ(s.scanMode, kScanModeScanner);
             EXPECT_EQ(s.watermarkColor, kWatermarkColorRed);
             EXPECT_EQ(s.idleCameraMinutes, 60u);
             EXPECT_TRUE(s.closeCameraWhenIdle);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what earlier cases left on disk. A remaining "videos" folder would change how the
        // volume's root is treated, and a settings file from an earlier save would break the check
        // that a refused one writes nothing.
        fs::remove_all(volume / "videos");
        fs::remove_all(directory / "config");
        auto window = open();
        c.edit(*window);
        // In place before the click, because the warning appears while the click is still being
        // handled.
        MessageBoxCatcher catcher;
        QTest::mouseClick(control<QPushButton>(*window, kSaveId), Qt::LeftButton);
        if (c.warning.isEmpty()) {
            EXPECT_TRUE(catcher.boxes.empty());
            EXPECT_TRUE(window->saved());
            EXPECT_FALSE(window->isVisible());
            // The working copy is compared as a whole with the file read back, so a field that is
            // lost or altered in writing fails every successful case, not only the one that edits
            // it.
            const AppSettings& saved = window->workingCopy();
            // What was handed back is what the file holds.
            EXPECT_EQ(loadSettings(directory.path()), saved);
            if (c.expect) {
                c.expect(saved);
            }
        } else {
            // Stops here unless there is exactly one box, as the lines below index the first.
            ASSERT_EQ(catcher.boxes.size(), 1u);
            EXPECT_EQ(catcher.boxes[0].title, QStringLiteral("设置"));
            EXPECT_EQ(catcher.boxes[0].text, c.warning);
            EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Warning);
            EXPECT_FALSE(window->saved());
            EXPECT_TRUE(window->isVisible());
            // A refused save must stop before the file is created, not merely report the problem.
            EXPECT_FALSE(fs::exists(settingsFilePath(directory.path())));
        }
    }
}

TEST_F(SettingsWindowTest, EveryCheckBoxIsBoundToItsField) {
    struct Case {
        int id;
        // A pointer to member lets one loop read and flip a different field for each check box.
        bool AppSettings::* field;
    };
    const std::vector<Case> cases = {
        {kHighQualityOutputId, &AppSettings::highQualityOutput},
        {kDeleteOldWhenLowSpaceId, &AppSettings::deleteOldWhenLowSpace},
        {kZoomLabelOnScanId, &AppSettings::zoomLabelOnScan},
        {kMirrorPreviewId, &AppSettings::mirrorPreview},
        {kFlipVerticalId, &AppSettings::flipVertical},
        {kTrackingWatermarkId, &AppSettings::trackingWatermark},
        {kStopOnSpaceId, &AppSettings::stopOnSpace},
        {kRecordAudioId, &AppSettings::recordAudio},
        {kImproveScanAccuracyId, &AppSettings::improveScanAccuracy},
        {kAutoStartCameraId, &AppSettings::autoStartCamera},
    };
    for (const Case& c : cases) {
        auto window = open();
        QCheckBox* box = control<QCheckBox>(*window, c.id);
        // The box must start out equal to its field, or the click below would not produce the
        // opposite value.
        ASSERT_EQ(box->isChecked(), settings.*c.field) << c.id;
        QTest::mouseClick(box, Qt::LeftButton);
        QTest::mouseClick(control<QPushButton>(*window, kSaveId), Qt::LeftButton);
        ASSERT_TRUE(window->saved()) << c.id;
        // The whole struct is compared, with one field flipped, so a box tied to the wrong field,
        // or to a second one as well, fails. The fixture's settings stay untouched, so each turn
        // starts from the same values.
        AppSettings expected = settings;
        expected.*c.field = !(settings.*c.field);
        EXPECT_EQ(window->workingCopy(), expected) << c.id;
    }
}

TEST_F(SettingsWindowTest, FailedSaveKeepsTheWindowAndCancelDiscards) {
    // The settings file cannot be written: its name is taken by a folder.
    directory.makeDirectory("config/settings.ini");
    // Starts out holding a value, so the final check can pass only if runSettingsWindow() really
    // returned an empty result.
    std::optional<AppSettings> result = AppSettings{};
    bool ran = false;
    // Queued before the blocking call below; it fires once the modal window's event loop is
    // running and can then find that window.
    QTimer::singleShot(0, [&] {
        auto* window = qobject_cast<SettingsWindow*>(QApplication::activeModalWidget());
        ASSERT_NE(window, nullptr);
        // An ASSERT inside a lambda leaves only the lambda, so this flag tells the test that the
        // steps got past finding the window.
        ran = true;
        control<QCheckBox>(*window, kAutoStartCameraId)->setChecked(true);
        {
            // Its scope covers just the failing save; the cancel click afterwards runs without it.
            MessageBoxCatcher catcher;
            QTest::mouseClick(control<QPushButton>(*window, kSaveId), Qt::LeftButton);
            ASSERT_EQ(catcher.boxes.size(), 1u);
            EXPECT_EQ(catcher.boxes[0].title, QStringLiteral("保存设置失败"));
            EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Critical);
            EXPECT_TRUE(catcher.boxes[0].text.contains(QStringLiteral("无法写入")));
        }
        EXPECT_TRUE(window->isVisible());
        // The edit is already in the working copy although the write failed, so that copy alone
        // does not prove a save. The caller must still get nothing after cancel.
        EXPECT_TRUE(window->workingCopy().autoStartCamera);
        QTest::mouseClick(control<QPushButton>(*window, kCancelId), Qt::LeftButton);
    });
    result = runSettingsWindow(nullptr, settings, cameras, services());
    EXPECT_TRUE(ran);
    EXPECT_FALSE(result.has_value());
}

TEST_F(SettingsWindowTest, CloseBoxDiscards) {
    // Queued first, because runSettingsWindow() blocks until the close() below ends its loop.
    QTimer::singleShot(0, [&] {
        auto* window = QApplication::activeModalWidget();
        ASSERT_NE(window, nullptr);
        // Makes a change before closing, so there is something to discard; the result must be
        // empty and no settings file may exist.
        control<QCheckBox>(*qobject_cast<SettingsWindow*>(window), kRecordAudioId)
            ->setChecked(true);
        window->close();
    });
    EXPECT_FALSE(runSettingsWindow(nullptr, settings, cameras, services()).has_value());
    EXPECT_FALSE(fs::exists(settingsFilePath(directory.path())));
}

TEST_F(SettingsWindowTest, ChooseDirectoryFillsTheEditOnlyWhenConfirmed) {
    auto window = open();
    auto* edit = control<QLineEdit>(*window, kDataDirectoryEditId);
    // The cancelled dialog: the path already in the edit has to stay.
    log.nextChosenDirectory = std::nullopt;
    QTest::mouseClick(control<QPushButton>(*window, kChooseDirectoryId), Qt::LeftButton);
    EXPECT_EQ(edit->text(), QString::fromStdString(settings.dataDirectory));
    log.nextChosenDirectory = QStringLiteral("/media/u/证据盘");
    QTest::mouseClick(control<QPushButton>(*window, kChooseDirectoryId), Qt::LeftButton);
    EXPECT_EQ(edit->text(), QStringLiteral("/media/u/证据盘"));
    // A confirmed choice only fills the edit; storing it still takes a click on save.
    EXPECT_FALSE(window->saved());
}

TEST_F(SettingsWindowTest, DiskIndicatorFollowsTheEdit) {
    auto window = open();
    // Steps the probe by hand and lets events run until the percentage matches, for at most 10
    // seconds, since the result comes from another thread. Repeated steps do no harm: an unchanged
    // text is not measured again while the clock stands still.
    const auto shows = [&](const QString& text) {
        return QTest::qWaitFor(
            [&] {
                window->diskProbeStep();
                return window->diskPercent()->text() == text;
            },
            10000);
    };
    // Probed at once with the initial directory.
    ASSERT_TRUE(shows(QStringLiteral("37%")));
    EXPECT_EQ(window->diskBar()->value(), 37);
    {
        std::lock_guard lock(log.mutex);
        // The first entry is the directory the window was opened with, before any edit.
        EXPECT_EQ(log.measured.front(), settings.dataDirectory);
    }
    // A new text is probed at the next step, trimmed; an empty one shows "--" and 0.
    setText(*window, kDataDirectoryEditId, QStringLiteral("  "));
    // The two blanks trim to an empty path, for which the replaced measurement has no result.
    ASSERT_TRUE(shows(QStringLiteral("--")));
    EXPECT_EQ(window->diskBar()->value(), 0);
    {
        std::lock_guard lock(log.mutex);
        EXPECT_EQ(log.measured.back(), "");
    }
    // The unchanged text waits 5 s for its next probe.
    const std::size_t before = measuredCount();
    // The clock does not move here, so none of the steps may start a measurement. The short waits
    // give the probe thread time to log one if it were started by mistake.
    for (int i = 0; i < 5; ++i) {
        window->diskProbeStep();
        QTest::qWait(5);
    }
    EXPECT_EQ(measuredCount(), before);
    // Moves the clock from 1,000,000 to 1,005,000, which makes the unchanged text due again.
    log.now += 5000;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            window->diskProbeStep();
            // Equality, not "at least": the steps repeat until the count is seen, and the clock
            // has stopped again, so just one new probe is due.
            return measuredCount() == before + 1;
        },
        10000));
}

TEST_F(SettingsWindowTest, DiskIndicatorOpensTheDataDirectory) {
    auto window = open();
    setText(*window, kDataDirectoryEditId, QStringLiteral("  /srv/证据  "));
    QTest::mouseClick(window->diskBar(), Qt::LeftButton);
    QTest::mouseClick(window->diskPercent(), Qt::LeftButton);
    // The right button must do nothing. The four openings expected below come from the two left
    // clicks, Space and Return.
    QTest::mouseClick(window->diskPercent(), Qt::RightButton);
    window->diskPercent()->setFocus();
    QTest::keyClick(window->diskPercent(), Qt::Key_Space);
    window->diskBar()->setFocus();
    QTest::keyClick(window->diskBar(), Qt::Key_Return);
    // Each entry is the trimmed text of the edit as it stands, not the saved directory, which was
    // never changed.
    EXPECT_EQ(log.opened, std::vector<QString>(4, QStringLiteral("/srv/证据")));
    // Enter on the indicator opens the folder and does not press Save.
    EXPECT_FALSE(window->saved());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(SettingsWindowTest, ScanGunTestOpensOverTheSettingsWindow) {
    // The outer optional tells whether runSettingsWindow() has returned, the inner one whether it
    // handed back settings.
    std::optional<std::optional<AppSettings>> result;
    bool sawTest = false;
    QTimer::singleShot(0, [&] {
        auto* window = qobject_cast<SettingsWindow*>(QApplication::activeModalWidget());
        ASSERT_NE(window, nullptr);
        // Queued before the click further down, which blocks in the test window's own loop. This
        // step runs inside that loop, and its close() is what lets the click return.
        QTimer::singleShot(0, [&, window] {
            QWidget* test = QApplication::activeModalWidget();
            ASSERT_NE(test, nullptr);
            sawTest = test->objectName() == QStringLiteral("QuillmarkScanGunTestWindow");
            // Being blocked by a modal window does not by itself change isEnabled(), so this
            // checks that the settings window was really disabled; it must be enabled again once
            // the click returns.
            EXPECT_FALSE(window->isEnabled());
            test->close();
        });
        QTest::mouseClick(control<QPushButton>(*window, kScanGunTestId), Qt::LeftButton);
        EXPECT_TRUE(window->isEnabled());
        EXPECT_TRUE(window->isVisible());
        // Ends the outer modal loop, so the blocking call below can return.
        window->close();
    });
    result = runSettingsWindow(nullptr, settings, cameras, services());
    EXPECT_TRUE(sawTest);
    EXPECT_EQ(log.scanGunTests, 1);
    // Closing without a save leaves the inner optional empty, even after a detour through the
    // scan-gun test.
    EXPECT_FALSE(result->has_value());
}

}  // namespace
}  // namespace lumenfold::ui
