/*
 * Builds the settings dialog from a table of controls and moves values between those controls and
 * a working copy of the settings. The constructor creates the widgets, fills them from a
 * SettingsForm and starts the disk indicator, whose timer steps a DiskUsageProbe with whatever
 * directory the edit holds. Save turns the widgets back into a form, lets applySettingsForm check
 * it into settings_, writes the result through the services and only then sets saved_. Accepting
 * or rejecting the dialog goes through done(), which stops the timer and joins the probe.
 * runSettingsWindow wraps this into one blocking call that returns settings only after a
 * successful write.
 */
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
#include "settings/SettingsFile.h"
#include "ui/common/ControlId.h"
#include "ui/common/DialogFont.h"
#include "ui/common/OpenDataDirectory.h"
#include "ui/settings/ScanGunTestWindow.h"

namespace lumenfold::ui {

namespace {

const QString kWarningCaption = QString::fromUtf8(front::kSettingsTitle);

QString toQString(const std::string& utf8) {
    return QString::fromStdU16String(utf8ToUtf16(utf8));
}

std::string toUtf8(const QString& text) {
    return text.toUtf8().toStdString();
}

QRect toQRect(const front::PixelRect& rect) {
    return {rect.x, rect.y, rect.width, rect.height};
}

// Gives a new widget the geometry, identifier and object name of its table entry and returns it
// with its concrete type, so makeControl can go on configuring it without a cast.
template <typename Widget>
Widget* placed(Widget* widget, const front::SettingsControl& control) {
    widget->setGeometry(toQRect(control.rect));
    // Identifier 0 stands for no identifier. The property then stays unset, which control() reads
    // as 0 too, so looking up 0 would find the first such widget.
    if (control.id != 0) {
        widget->setProperty(kControlIdProperty, control.id);
    }
    if (control.name[0] != '\0') {
        widget->setObjectName(QLatin1StringView(control.name));
    }
    return widget;
}

// Combo boxes are as tall as the edits; the table's height is the opened list's.
constexpr int kComboHeight = 30;

// Keeps the array's order, because the form stores a choice as its index in the box, not as its
// text.
template <std::size_t N>
QStringList comboItems(const std::array<const char*, N>& items) {
    QStringList list;
    for (const char* item : items) {
        list << QString::fromUtf8(item);
    }
    return list;
}

QStringList comboItemsOf(int id) {
    switch (id) {
        case kScanModeId:
            return comboItems(front::kScanModeItems);
        case kIdleCameraId:
            return comboItems(front::kIdleCameraItems);
        case kWatermarkColorId:
            return comboItems(front::kWatermarkColorItems);
        // The camera box ends here with no items; showInitialValues fills it from the camera list.
        default:
            return {};
    }
}

// One control of the table.
QWidget* makeControl(QWidget* parent, const front::SettingsControl& control) {
    using K = front::SettingsControlKind;
    const QString text = QString::fromUtf8(control.text);
    switch (control.kind) {
        case K::Label:
            return placed(new QLabel(text, parent), control);
        case K::InfoBox: {
            auto* box = placed(new QLabel(text, parent), control);
            box->setFrameShape(QFrame::Box);
            box->setAlignment(Qt::AlignCenter);
            return box;
        }
        case K::CheckBox: {
            auto* box = placed(new QCheckBox(text, parent), control);
            box->setFocusPolicy(Qt::StrongFocus);
            return box;
        }
        case K::Edit:
            return placed(new QLineEdit(parent), control);
        case K::NumberEdit: {
            // Digits only; the value is checked on Save.
            auto* edit = placed(new QLineEdit(parent), control);
            // The edit owns the validator. The pattern also matches empty text and sets no upper
            // length, so an empty or very large number still reaches applySettingsForm.
            edit->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("[0-9]*")), edit));
            return edit;
        }
        case K::Button: {
            auto* button = placed(new QPushButton(text, parent), control);
            // Enter on "选择目录" or "扫码枪测试" presses Save, not the focused button.
            button->setAutoDefault(control.id == kCancelId);
            return button;
        }
        case K::DefaultButton: {
            auto* button = placed(new QPushButton(text, parent), control);
            button->setDefault(true);
            return button;
        }
        case K::ComboBox: {
            auto* box = placed(new QComboBox(parent), control);
            box->resize(control.rect.width, kComboHeight);
            box->addItems(comboItemsOf(control.id));
            return box;
        }
        case K::DiskBar: {
            auto* bar = placed(new QProgressBar(parent), control);
            // A percentage is the bar's value as it stands: 63 used percent fills 63 of 100.
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            return bar;
        }
        case K::DiskPercent: {
            auto* percent = placed(new QLabel(text, parent), control);
            percent->setAlignment(Qt::AlignCenter);
            return percent;
        }
    }
    return nullptr;
}

// Hands openDataDirectory its two ways to the desktop: one opens a local path and reports whether
// that worked, the other shows a message box and blocks until it is closed.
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
    // The lambda owns its copy of the place, so the services stay usable after this function
    // returns.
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
        // An accepted dialog with nothing selected counts as cancelled; constFirst below needs a
        // non-empty list.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty()) {
            return std::nullopt;
        }
        const QUrl chosen = dialog.selectedUrls().constFirst();
        // The result goes into a path edit, so a URL that has no local path is treated like a
        // cancel.
        if (!chosen.isLocalFile()) {
            return std::nullopt;
        }
        return chosen.toLocalFile();
    };
    services.openDataDirectory = openDataDirectoryInDesktop;
    // Called without sounds, so the test is silent when opened from here.
    services.scanGunTest = [](QWidget* owner) { runScanGunTest(owner); };
    // Runs on the probe thread, so it captures nothing and touches no widget.
    services.measureDiskUsage = [](const std::string& directory) {
        return diskUsedPercent(directory);
    };
    services.milliseconds = steadyMilliseconds;
    services.volumeRoot = isVolumeRoot;
    return services;
}

SettingsWindow::SettingsWindow(QWidget* owner, AppSettings settings,
                               std::vector<CameraInfo> cameras, SettingsWindowServices services)
    : ModalWindow(owner, QLatin1StringView(kSettingsWindowObjectName),
                  QString::fromUtf8(front::kSettingsTitle),
                  {front::kSettingsWidth, front::kSettingsHeight}, Sizing::Fixed),
      settings_(std::move(settings)),
      cameras_(std::move(cameras)),
      services_(std::move(services)) {
    // The order matters: values need the controls, and the first probe step needs both the
    // directory text and probe_, without which diskProbeStep returns at once.
    buildControls();
    showInitialValues();
    dataDirectory_->setFocus();

    probe_ = std::make_unique<DiskUsageProbe>(services_.measureDiskUsage, services_.milliseconds);
    // The first step runs now, so the indicator doesn't wait a whole timer period to start.
    diskProbeStep();
    diskTimer_ = new QTimer(this);
    diskTimer_->setInterval(kDiskProbeMilliseconds);
    connect(diskTimer_, &QTimer::timeout, this, &SettingsWindow::diskProbeStep);
    diskTimer_->start();
}

// Covers a window destroyed without going through done(). After a normal close this is the second
// call, so stopping the timer and joining the probe must both bear repetition.
SettingsWindow::~SettingsWindow() {
    stopProbing();
}

// Turns the table into child widgets, then looks the named ones up by identifier and wires them.
// Each identifier used here must be in the table with a fitting kind: otherwise the lookup gives
// null, and the code after it uses the pointer unchecked.
void SettingsWindow::buildControls() {
    // Created row by row, left to right: the tab order follows.
    for (const front::SettingsControl& entry : front::kSettingsControls) {
        QWidget* widget = makeControl(this, entry);
        // The two indicators are recognised by kind, not identifier. The static_cast holds because
        // makeControl creates exactly these classes for these kinds.
        if (entry.kind == front::SettingsControlKind::DiskBar) {
            diskBar_ = static_cast<QProgressBar*>(widget);
        } else if (entry.kind == front::SettingsControlKind::DiskPercent) {
            diskPercent_ = static_cast<QLabel*>(widget);
        }
    }
    // The member's own type picks the cast: a QLineEdit pointer given the identifier of a check
    // box becomes null rather than a wrongly typed pointer.
    const auto find = [this]<typename Widget>(Widget*& member, int id) {
        member = qobject_cast<Widget*>(control(id));
    };
    find(dataDirectory_, kDataDirectoryEditId);
    find(highQualityOutput_, kHighQualityOutputId);
    find(deleteOldWhenLowSpace_, kDeleteOldWhenLowSpaceId);
    find(retentionDays_, kRetentionDaysId);
    find(scanMode_, kScanModeId);
    find(zoomLabelOnScan_, kZoomLabelOnScanId);
    find(idleCamera_, kIdleCameraId);
    find(maxRecordingSeconds_, kMaxRecordingSecondsId);
    find(duplicateScanSeconds_, kDuplicateScanSecondsId);
    find(mirrorPreview_, kMirrorPreviewId);
    find(improveScanAccuracy_, kImproveScanAccuracyId);
    find(trackingWatermark_, kTrackingWatermarkId);
    find(watermarkColor_, kWatermarkColorId);
    find(flipVertical_, kFlipVerticalId);
    find(autoStartCamera_, kAutoStartCameraId);
    find(stopOnSpace_, kStopOnSpaceId);
    find(recordAudio_, kRecordAudioId);
    find(camera_, kCameraId);

    for (QWidget* indicator :
         {static_cast<QWidget*>(diskBar_), static_cast<QWidget*>(diskPercent_)}) {
        // A bar and a label normally take no focus or clicks. With focus, cursor and filter set,
        // eventFilter can treat them as buttons for mouse and keyboard.
        indicator->setFocusPolicy(Qt::StrongFocus);
        indicator->setCursor(Qt::PointingHandCursor);
        indicator->installEventFilter(this);
    }
    connect(qobject_cast<QPushButton*>(control(kChooseDirectoryId)), &QPushButton::clicked, this,
            &SettingsWindow::chooseDirectory);
    connect(qobject_cast<QPushButton*>(control(kScanGunTestId)), &QPushButton::clicked, this,
            [this] {
                // Nothing of the test's outcome is kept.
                services_.scanGunTest(this);
            });
    connect(qobject_cast<QPushButton*>(control(kSaveId)), &QPushButton::clicked, this,
            &SettingsWindow::save);
    // reject() ends in done(), so Cancel also stops the disk probe.
    connect(qobject_cast<QPushButton*>(control(kCancelId)), &QPushButton::clicked, this,
            &SettingsWindow::reject);

    useDialogFont(*this);
}

// The counterpart of form(): a setting added to one must be added to the other, or Save would
// write back a value the user never saw or lose an edit.
void SettingsWindow::showInitialValues() {
    const front::SettingsForm initial = front::settingsFormFrom(settings_, cameras_);
    dataDirectory_->setText(toQString(initial.dataDirectory));
    highQualityOutput_->setChecked(initial.highQualityOutput);
    deleteOldWhenLowSpace_->setChecked(initial.deleteOldWhenLowSpace);
    zoomLabelOnScan_->setChecked(initial.zoomLabelOnScan);
    mirrorPreview_->setChecked(initial.mirrorPreview);
    improveScanAccuracy_->setChecked(initial.improveScanAccuracy);
    trackingWatermark_->setChecked(initial.trackingWatermark);
    flipVertical_->setChecked(initial.flipVertical);
    autoStartCamera_->setChecked(initial.autoStartCamera);
    stopOnSpace_->setChecked(initial.stopOnSpace);
    recordAudio_->setChecked(initial.recordAudio);
    scanMode_->setCurrentIndex(initial.scanMode);
    watermarkColor_->setCurrentIndex(initial.watermarkColor);
    idleCamera_->setCurrentIndex(initial.idleCamera);
    maxRecordingSeconds_->setText(toQString(initial.maxRecordingSeconds));
    duplicateScanSeconds_->setText(toQString(initial.duplicateScanSeconds));
    retentionDays_->setText(toQString(initial.retentionDays));
    // Items follow the order of cameras_, so the box's index is also the index into that list. The
    // first item added selects itself, so the wanted index is set only after the loop.
    for (const CameraInfo& camera : cameras_) {
        camera_->addItem(toQString(camera.name));
    }
    camera_->setCurrentIndex(initial.camera);
    // With no cameras the box is empty and its index is -1; applySettingsForm gets that value on
    // Save.
    camera_->setEnabled(!cameras_.empty());
}

// Reads the widgets as they are, without judging them: numbers stay text, and the directory is not
// trimmed here, unlike for the probe and the folder picker. Checking is left to applySettingsForm.
front::SettingsForm SettingsWindow::form() const {
    front::SettingsForm form;
    form.dataDirectory = toUtf8(dataDirectory_->text());
    form.highQualityOutput = highQualityOutput_->isChecked();
    form.deleteOldWhenLowSpace = deleteOldWhenLowSpace_->isChecked();
    form.zoomLabelOnScan = zoomLabelOnScan_->isChecked();
    form.mirrorPreview = mirrorPreview_->isChecked();
    form.improveScanAccuracy = improveScanAccuracy_->isChecked();
    form.trackingWatermark = trackingWatermark_->isChecked();
    form.flipVertical = flipVertical_->isChecked();
    form.autoStartCamera = autoStartCamera_->isChecked();
    form.stopOnSpace = stopOnSpace_->isChecked();
    form.recordAudio = recordAudio_->isChecked();
    form.scanMode = scanMode_->currentIndex();
    form.watermarkColor = watermarkColor_->currentIndex();
    form.idleCamera = idleCamera_->currentIndex();
    form.camera = camera_->currentIndex();
    form.maxRecordingSeconds = toUtf8(maxRecordingSeconds_->text());
    form.duplicateScanSeconds = toUtf8(duplicateScanSeconds_->text());
    form.retentionDays = toUtf8(retentionDays_->text());
    return form;
}

// Searches all descendants and returns the first match, so identifiers must be unique within the
// window. An unknown identifier gives null.
QWidget* SettingsWindow::control(int id) const {
    for (QWidget* child : findChildren<QWidget*>()) {
        if (child->property(kControlIdProperty).toInt() == id) {
            return child;
        }
    }
    return nullptr;
}

// Blocks until the user closes the box; the settings window stays open behind it.
bool SettingsWindow::warn(const QString& text) {
    QMessageBox::warning(this, kWarningCaption, text);
    return false;
}

// Both early returns leave the window open, so the user can correct a value and press Save again;
// the whole form is then read afresh.
void SettingsWindow::save() {
    // The checks change the working copy step by step, as a later Cancel discards.
    if (const std::optional<std::string> warning =
            front::applySettingsForm(form(), cameras_, services_.volumeRoot, settings_)) {
        warn(toQString(*warning));
        return;
    }
    std::string errorText;
    // By now settings_ holds the checked values even if writing fails. saved_ stays false, so a
    // later Cancel still makes runSettingsWindow return nothing.
    if (!services_.save(settings_, errorText)) {
        QMessageBox::critical(this, QStringLiteral("保存设置失败"), toQString(errorText));
        return;
    }
    // Set before accept(), which closes the window; runSettingsWindow goes by this flag, not by
    // the dialog's result.
    saved_ = true;
    accept();
}

void SettingsWindow::diskProbeStep() {
    if (!probe_) {
        return;
    }
    // The edit is read on every step, so a typed or chosen directory is picked up without a
    // signal. The outer optional is empty when there is nothing new to show, the inner one when
    // there is no percentage. For example, a result of 63 sets the bar to 63, an empty inner one
    // sets it to 0 and leaves the wording to diskPercentText, and an empty outer one leaves both
    // as they were.
    const std::optional<std::optional<int>> shown =
        probe_->step(toUtf8(dataDirectory_->text().trimmed()));
    if (shown) {
        diskBar_->setValue(shown->value_or(0));
        diskPercent_->setText(toQString(front::diskPercentText(*shown)));
    }
}

// Changes only the edit. settings_ waits for Save, and the disk indicator follows at a later timer
// step.
void SettingsWindow::chooseDirectory() {
    const std::optional<QString> chosen =
        services_.chooseDirectory(this, dataDirectory_->text().trimmed());
    if (chosen) {
        dataDirectory_->setText(*chosen);
    }
}

// Uses the directory now in the edit, which may not be saved yet.
void SettingsWindow::openDataDirectoryFromIndicator() {
    services_.openDataDirectory(this, dataDirectory_->text().trimmed());
}

// Makes the disk bar and its percent label act like buttons. Returning true ends the event here;
// everything else goes on to the base class, including events of other watched objects.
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
            // Return is the main key, Enter the one on the keypad. While a key is held, repeats
            // come marked as auto-repeat; only the final release is unmarked, so a long press
            // opens the directory once.
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                key->key() == Qt::Key_Space) {
                // Opens on release; the press must not reach the dialog, where Enter would
                // press Save.
                if (event->type() == QEvent::KeyRelease && !key->isAutoRepeat()) {
                    openDataDirectoryFromIndicator();
                }
                // Swallowed for press, repeat and release alike, so the dialog sees no half of the
                // keystroke.
                return true;
            }
            break;
        }
        default:
            break;
    }
    return ModalWindow::eventFilter(watched, event);
}

// The timer stops first so that no further step can start a measurement after the join. Joining
// waits on the UI thread for one still running, so closing can take as long as a slow disk needs.
void SettingsWindow::stopProbing() {
    if (diskTimer_ != nullptr) {
        diskTimer_->stop();
    }
    if (probe_) {
        probe_->join();
    }
}

// accept() and reject() both come through here, so the probe is joined before the dialog closes.
void SettingsWindow::done(int result) {
    stopProbing();
    ModalWindow::done(result);
}

// The window lives on this stack frame and run() blocks until it closes. saved() decides, because
// workingCopy() may hold half-applied changes after a failed Save followed by Cancel. The copy is
// returned by value since the window is destroyed here.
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
