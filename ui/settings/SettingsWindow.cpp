#include "ui/settings/SettingsWindow.h"

#include <filesystem>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QUrl>

#include "base/Utf8.h"
#include "evidence/EvidenceTexts.h"
#include "settings/SettingsFile.h"
#include "ui/common/ControlId.h"
#include "ui/common/DialogFont.h"
#include "ui/common/OpenDataDirectory.h"
#include "ui/settings/ScanGunTestWindow.h"

namespace lumenfold::ui {

namespace {

const QString kWarningCaption = QStringLiteral("设置");

// Idle-close choices in the order of the combo box.
constexpr std::uint32_t kIdleMinutes[] = {0, 10, 30, 60};

QString toQString(const std::string& utf8) {
    return QString::fromStdU16String(utf8ToUtf16(utf8));
}

std::string toUtf8(const QString& text) {
    return text.toUtf8().toStdString();
}

template <typename Widget>
Widget* placed(Widget* widget, const QRect& rect, int id = 0, const char* objectName = nullptr) {
    widget->setGeometry(rect);
    if (id != 0) {
        widget->setProperty(kControlIdProperty, id);
    }
    if (objectName != nullptr) {
        widget->setObjectName(QLatin1StringView(objectName));
    }
    return widget;
}

QLabel* label(QWidget* parent, const QString& text, const QRect& rect) {
    return placed(new QLabel(text, parent), rect);
}

// The row names at the left. 112 px rather than 110: seven characters of the 16 px font
// ("闲时关闭摄像头", "同面单扫描间隔") need 112, and the controls start at 138.
QLabel* rowLabel(QWidget* parent, const QString& text, int top) {
    return label(parent, text, {24, top, 112, 24});
}

// Information only: a bordered, centred label.
QLabel* infoBox(QWidget* parent, const QString& text, const QRect& rect) {
    auto* box = placed(new QLabel(text, parent), rect);
    box->setFrameShape(QFrame::Box);
    box->setAlignment(Qt::AlignCenter);
    return box;
}

QCheckBox* checkBox(QWidget* parent, const QString& text, const QRect& rect, int id,
                    const char* objectName) {
    auto* box = placed(new QCheckBox(text, parent), rect, id, objectName);
    box->setFocusPolicy(Qt::StrongFocus);
    return box;
}

// Digits only; the value is checked on Save.
QLineEdit* numberEdit(QWidget* parent, std::uint32_t value, const QRect& rect, int id,
                      const char* objectName) {
    auto* edit = placed(new QLineEdit(QString::number(value), parent), rect, id, objectName);
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    return edit;
}

// Combo boxes are as tall as the edits; the design's last number is the opened list's height.
constexpr int kComboHeight = 30;

QComboBox* comboBox(QWidget* parent, const QStringList& items, QPoint at, int width, int id,
                    const char* objectName) {
    auto* box =
        placed(new QComboBox(parent), QRect(at, QSize(width, kComboHeight)), id, objectName);
    box->addItems(items);
    return box;
}

void openDataDirectoryInDesktop(QWidget* owner, const QString& directory) {
    openDataDirectory(
        owner, toUtf8(directory),
        [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); },
        [](QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
            QMessageBox(icon, title, text, QMessageBox::Ok, parent).exec();
        });
}

}  // namespace

SettingsWindowServices productSettingsWindowServices(std::filesystem::path settingsDirectory) {
    return productSettingsWindowServices(portableSettingsPlace(settingsDirectory));
}

SettingsWindowServices productSettingsWindowServices(SettingsPlace place) {
    SettingsWindowServices services;
    services.save = [place = std::move(place)](const AppSettings& settings,
                                               std::string& errorText) {
        return saveSettings(settings, errorText, place);
    };
    services.chooseDirectory = [](QWidget* owner,
                                  const QString& startDirectory) -> std::optional<QString> {
        QFileDialog dialog(owner, QString(), startDirectory);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setSupportedSchemes({QStringLiteral("file")});
        if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty()) {
            return std::nullopt;
        }
        const QUrl chosen = dialog.selectedUrls().constFirst();
        if (!chosen.isLocalFile()) {
            return std::nullopt;
        }
        return chosen.toLocalFile();
    };
    services.openDataDirectory = openDataDirectoryInDesktop;
    services.scanGunTest = [](QWidget* owner) { runScanGunTest(owner); };
    services.measureDiskUsage = [](const std::string& directory) {
        return diskUsedPercent(directory);
    };
    services.milliseconds = steadyMilliseconds;
    services.volumeRoot = isVolumeRoot;
    return services;
}

SettingsWindow::SettingsWindow(QWidget* owner, AppSettings settings,
                               std::vector<CameraInfo> cameras, SettingsWindowServices services)
    : ModalWindow(owner, QLatin1StringView(kSettingsWindowObjectName), QStringLiteral("设置"),
                  {870, 590}, Sizing::Fixed),
      settings_(std::move(settings)),
      cameras_(std::move(cameras)),
      services_(std::move(services)) {
    buildControls();
    showInitialValues();
    dataDirectory_->setFocus();

    probe_ = std::make_unique<DiskUsageProbe>(services_.measureDiskUsage, services_.milliseconds);
    diskProbeStep();
    diskTimer_ = new QTimer(this);
    diskTimer_->setInterval(kDiskProbeMilliseconds);
    connect(diskTimer_, &QTimer::timeout, this, &SettingsWindow::diskProbeStep);
    diskTimer_->start();
}

SettingsWindow::~SettingsWindow() {
    stopProbing();
}

void SettingsWindow::buildControls() {
    // Created row by row, left to right: the tab order follows.
    rowLabel(this, QStringLiteral("摄像头分辨率"), 26);
    infoBox(this, QStringLiteral("自动推荐"), {138, 22, 116, 28});
    highQualityOutput_ = checkBox(this, QStringLiteral("高画质输出（只影响录像，不改变扫码链路）"),
                                  {270, 22, 390, 28}, kHighQualityOutputId, "highQualityOutput");

    rowLabel(this, QStringLiteral("视频保存位置"), 68);
    dataDirectory_ =
        placed(new QLineEdit(this), {138, 63, 250, 30}, kDataDirectoryEditId, "dataDirectory");
    auto* choose = placed(new QPushButton(QStringLiteral("选择目录"), this), {400, 62, 92, 32},
                          kChooseDirectoryId, "chooseDirectoryButton");
    choose->setAutoDefault(false);
    connect(choose, &QPushButton::clicked, this, &SettingsWindow::chooseDirectory);
    diskBar_ = placed(new QProgressBar(this), {503, 67, 85, 22}, 0, "diskBar");
    diskBar_->setRange(0, 100);
    diskBar_->setValue(0);
    diskBar_->setTextVisible(false);
    diskPercent_ =
        placed(new QLabel(QStringLiteral("--"), this), {590, 67, 52, 24}, 0, "diskPercent");
    diskPercent_->setAlignment(Qt::AlignCenter);
    for (QWidget* indicator :
         {static_cast<QWidget*>(diskBar_), static_cast<QWidget*>(diskPercent_)}) {
        indicator->setFocusPolicy(Qt::StrongFocus);
        indicator->setCursor(Qt::PointingHandCursor);
        indicator->installEventFilter(this);
    }
    deleteOldWhenLowSpace_ =
        checkBox(this, QStringLiteral("空间不足删除旧视频"), {650, 64, 180, 28},
                 kDeleteOldWhenLowSpaceId, "deleteOldWhenLowSpace");

    rowLabel(this, QStringLiteral("视频保存天数"), 110);
    retentionDays_ = numberEdit(this, settings_.videoRetentionDays, {138, 105, 72, 30},
                                kRetentionDaysId, "videoRetentionDays");
    label(this, QStringLiteral("天（1-90天，超过后自动删除）"), {222, 110, 300, 24});

    rowLabel(this, QStringLiteral("扫码方式"), 152);
    scanMode_ = comboBox(this, {QStringLiteral("摄像头扫码"), QStringLiteral("扫码枪")}, {138, 147},
                         116, kScanModeId, "scanMode");
    zoomLabelOnScan_ = checkBox(this, QStringLiteral("开始录制时放大面单"), {270, 147, 250, 28},
                                kZoomLabelOnScanId, "zoomLabelOnScan");
    auto* scanGunTest = placed(new QPushButton(QStringLiteral("扫码枪测试"), this),
                               {530, 145, 112, 32}, kScanGunTestId, "scanGunTestButton");
    scanGunTest->setAutoDefault(false);
    connect(scanGunTest, &QPushButton::clicked, this, [this] {
        // Nothing of the test's outcome is kept.
        services_.scanGunTest(this);
    });

    rowLabel(this, QStringLiteral("闲时关闭摄像头"), 194);
    idleCamera_ = comboBox(this,
                           {QStringLiteral("不关闭"), QStringLiteral("10分钟无操作"),
                            QStringLiteral("30分钟无操作"), QStringLiteral("1小时无操作")},
                           {138, 189}, 170, kIdleCameraId, "idleCamera");

    rowLabel(this, QStringLiteral("编码方式"), 236);
    infoBox(this, QStringLiteral("画质优先"), {138, 231, 116, 28});

    rowLabel(this, QStringLiteral("视频录制最长"), 278);
    maxRecordingSeconds_ = numberEdit(this, settings_.maxRecordingSeconds, {138, 273, 72, 30},
                                      kMaxRecordingSecondsId, "maxRecordingSeconds");
    label(this, QStringLiteral("秒"), {222, 278, 34, 24});
    label(this, QStringLiteral("（超时自动结束录制并安全保存）"), {270, 278, 300, 24});

    rowLabel(this, QStringLiteral("同面单扫描间隔"), 320);
    duplicateScanSeconds_ = numberEdit(this, settings_.duplicateScanSeconds, {138, 315, 72, 30},
                                       kDuplicateScanSecondsId, "duplicateScanSeconds");
    label(this, QStringLiteral("秒"), {222, 320, 34, 24});
    label(this, QStringLiteral("（避免重复识别）"), {270, 320, 180, 24});

    rowLabel(this, QStringLiteral("其他设置"), 362);
    mirrorPreview_ = checkBox(this, QStringLiteral("左右翻转"), {138, 357, 115, 28},
                              kMirrorPreviewId, "mirrorPreview");
    improveScanAccuracy_ = checkBox(this, QStringLiteral("提升扫码准确率"), {265, 357, 150, 28},
                                    kImproveScanAccuracyId, "improveScanAccuracy");
    trackingWatermark_ = checkBox(this, QStringLiteral("录制单号水印"), {425, 357, 145, 28},
                                  kTrackingWatermarkId, "trackingWatermark");
    watermarkColor_ = comboBox(this, {QStringLiteral("红色水印"), QStringLiteral("白色水印")},
                               {580, 354}, 120, kWatermarkColorId, "watermarkColor");
    flipVertical_ = checkBox(this, QStringLiteral("上下翻转"), {710, 357, 120, 28}, kFlipVerticalId,
                             "flipVertical");

    autoStartCamera_ = checkBox(this, QStringLiteral("开机启动"), {138, 393, 135, 28},
                                kAutoStartCameraId, "autoStartCamera");
    stopOnSpace_ = checkBox(this, QStringLiteral("空格键结束录像"), {300, 393, 170, 28},
                            kStopOnSpaceId, "stopOnSpace");
    recordAudio_ = checkBox(this, QStringLiteral("录制声音（默认麦克风）"), {485, 393, 230, 28},
                            kRecordAudioId, "recordAudio");

    rowLabel(this, QStringLiteral("工作摄像头"), 452);
    camera_ = comboBox(this, {}, {138, 447}, 520, kCameraId, "camera");

    auto* saveButton = placed(new QPushButton(QStringLiteral("保存"), this), {624, 500, 98, 34},
                              kSaveId, "saveButton");
    saveButton->setDefault(true);
    connect(saveButton, &QPushButton::clicked, this, &SettingsWindow::save);
    auto* cancelButton = placed(new QPushButton(QStringLiteral("取消"), this), {732, 500, 98, 34},
                                kCancelId, "cancelButton");
    connect(cancelButton, &QPushButton::clicked, this, &SettingsWindow::reject);

    useDialogFont(*this);
}

void SettingsWindow::showInitialValues() {
    dataDirectory_->setText(toQString(settings_.dataDirectory));
    highQualityOutput_->setChecked(settings_.highQualityOutput);
    deleteOldWhenLowSpace_->setChecked(settings_.deleteOldWhenLowSpace);
    zoomLabelOnScan_->setChecked(settings_.zoomLabelOnScan);
    mirrorPreview_->setChecked(settings_.mirrorPreview);
    improveScanAccuracy_->setChecked(settings_.improveScanAccuracy);
    trackingWatermark_->setChecked(settings_.trackingWatermark);
    flipVertical_->setChecked(settings_.flipVertical);
    autoStartCamera_->setChecked(settings_.autoStartCamera);
    stopOnSpace_->setChecked(settings_.stopOnSpace);
    recordAudio_->setChecked(settings_.recordAudio);
    scanMode_->setCurrentIndex(settings_.scanMode == kScanModeScanner ? 1 : 0);
    watermarkColor_->setCurrentIndex(settings_.watermarkColor == kWatermarkColorWhite ? 1 : 0);
    int idle = 0;
    for (int i = 0; i < static_cast<int>(std::size(kIdleMinutes)); ++i) {
        if (kIdleMinutes[i] == settings_.idleCameraMinutes) {
            idle = i;
        }
    }
    idleCamera_->setCurrentIndex(idle);

    int selected = 0;
    for (int i = 0; i < static_cast<int>(cameras_.size()); ++i) {
        camera_->addItem(toQString(cameras_[static_cast<std::size_t>(i)].name));
        if (cameras_[static_cast<std::size_t>(i)].symbolicLink == settings_.preferredCamera) {
            selected = i;  // the last of several that share it
        }
    }
    if (cameras_.empty()) {
        camera_->setCurrentIndex(-1);
        camera_->setEnabled(false);
    } else {
        camera_->setCurrentIndex(selected);
    }
}

QWidget* SettingsWindow::control(int id) const {
    for (QWidget* child : findChildren<QWidget*>()) {
        if (child->property(kControlIdProperty).toInt() == id) {
            return child;
        }
    }
    return nullptr;
}

bool SettingsWindow::warn(const QString& text) {
    QMessageBox::warning(this, kWarningCaption, text);
    return false;
}

void SettingsWindow::save() {
    // 1. A data directory is needed.
    const QString directoryText = dataDirectory_->text().trimmed();
    if (directoryText.isEmpty()) {
        warn(QStringLiteral("请选择证据数据目录。"));
        return;
    }
    // A relative folder would be taken from wherever the program happens to start: every
    // recording and photo would fail and the query would find nothing.
    if (!std::filesystem::path(toUtf8(directoryText)).is_absolute()) {
        warn(toQString(std::string(evidence_text::kDataDirectoryNotAbsolute)));
        return;
    }
    // 2. A bare volume root becomes a Lumenfold folder in it unless it is a store already.
    settings_.dataDirectory =
        chooseDataDirectory(toUtf8(directoryText), settings_.dataDirectory, services_.volumeRoot);
    // 3. Another camera: its mode has to be chosen afresh.
    if (const int index = camera_->currentIndex();
        index >= 0 && index < static_cast<int>(cameras_.size())) {
        const std::string& link = cameras_[static_cast<std::size_t>(index)].symbolicLink;
        if (link != settings_.preferredCamera) {
            settings_.preferredCamera = link;
            settings_.preferredMode.clear();
        }
    }
    // 4. Check boxes and choices.
    settings_.highQualityOutput = highQualityOutput_->isChecked();
    settings_.deleteOldWhenLowSpace = deleteOldWhenLowSpace_->isChecked();
    settings_.zoomLabelOnScan = zoomLabelOnScan_->isChecked();
    settings_.mirrorPreview = mirrorPreview_->isChecked();
    settings_.improveScanAccuracy = improveScanAccuracy_->isChecked();
    settings_.trackingWatermark = trackingWatermark_->isChecked();
    settings_.flipVertical = flipVertical_->isChecked();
    settings_.autoStartCamera = autoStartCamera_->isChecked();
    settings_.stopOnSpace = stopOnSpace_->isChecked();
    settings_.recordAudio = recordAudio_->isChecked();
    settings_.scanMode =
        std::string(scanMode_->currentIndex() == 1 ? kScanModeScanner : kScanModeCamera);
    settings_.watermarkColor = std::string(
        watermarkColor_->currentIndex() == 1 ? kWatermarkColorWhite : kWatermarkColorRed);
    const int idle = idleCamera_->currentIndex();
    settings_.idleCameraMinutes =
        idle >= 0 && idle < static_cast<int>(std::size(kIdleMinutes)) ? kIdleMinutes[idle] : 0;
    settings_.closeCameraWhenIdle = settings_.idleCameraMinutes != 0;

    // 5. Whole numbers, in this order.
    const std::optional<std::uint32_t> maxSeconds =
        parseSettingNumber(toUtf8(maxRecordingSeconds_->text()));
    const std::optional<std::uint32_t> duplicateSeconds =
        parseSettingNumber(toUtf8(duplicateScanSeconds_->text()));
    const std::optional<std::uint32_t> retentionDays =
        parseSettingNumber(toUtf8(retentionDays_->text()));
    if (!maxSeconds || !duplicateSeconds || !retentionDays) {
        warn(QStringLiteral("请输入有效的整数秒数。"));
        return;
    }
    // 6. to 8. Retention first, then the recording limits.
    if (*retentionDays < 1 || *retentionDays > 90) {
        warn(QStringLiteral("视频保存天数必须在 1 到 90 天之间。"));
        return;
    }
    std::string errorText;
    if (!validateRecordingLimits(*maxSeconds, *duplicateSeconds, errorText)) {
        warn(toQString(errorText));
        return;
    }
    // 9. The file.
    settings_.maxRecordingSeconds = *maxSeconds;
    settings_.duplicateScanSeconds = *duplicateSeconds;
    settings_.videoRetentionDays = *retentionDays;
    if (!services_.save(settings_, errorText)) {
        QMessageBox::critical(this, QStringLiteral("保存设置失败"), toQString(errorText));
        return;
    }
    saved_ = true;
    accept();
}

void SettingsWindow::diskProbeStep() {
    if (!probe_) {
        return;
    }
    const std::optional<std::optional<int>> shown =
        probe_->step(toUtf8(dataDirectory_->text().trimmed()));
    if (shown) {
        diskBar_->setValue(shown->value_or(0));
        diskPercent_->setText(*shown ? QStringLiteral("%1%").arg(**shown) : QStringLiteral("--"));
    }
}

void SettingsWindow::chooseDirectory() {
    const std::optional<QString> chosen =
        services_.chooseDirectory(this, dataDirectory_->text().trimmed());
    if (chosen) {
        dataDirectory_->setText(*chosen);
    }
}

void SettingsWindow::openDataDirectoryFromIndicator() {
    services_.openDataDirectory(this, dataDirectory_->text().trimmed());
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != diskBar_ && watched != diskPercent_) {
        return ModalWindow::eventFilter(watched, event);
    }
    switch (event->type()) {
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                openDataDirectoryFromIndicator();
                return true;
            }
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                key->key() == Qt::Key_Space) {
                // Opens on release; the press must not reach the dialog, where Enter would
                // press Save.
                if (event->type() == QEvent::KeyRelease && !key->isAutoRepeat()) {
                    openDataDirectoryFromIndicator();
                }
                return true;
            }
            break;
        }
        default:
            break;
    }
    return ModalWindow::eventFilter(watched, event);
}

void SettingsWindow::stopProbing() {
    if (diskTimer_ != nullptr) {
        diskTimer_->stop();
    }
    if (probe_) {
        probe_->join();
    }
}

void SettingsWindow::done(int result) {
    stopProbing();
    ModalWindow::done(result);
}

std::optional<AppSettings> runSettingsWindow(QWidget* owner, AppSettings settings,
                                             std::vector<CameraInfo> cameras,
                                             SettingsWindowServices services) {
    SettingsWindow window(owner, std::move(settings), std::move(cameras), std::move(services));
    window.run();
    if (!window.saved()) {
        return std::nullopt;
    }
    return window.workingCopy();
}

}  // namespace lumenfold::ui
