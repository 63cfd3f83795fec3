#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "capture/VideoMode.h"
#include "evidence/DiskUsage.h"
#include "front/ControlIds.h"
#include "front/SettingsForm.h"
#include "settings/AppSettings.h"
#include "settings/DataDirectoryChoice.h"
#include "ui/common/ModalWindow.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace lumenfold::ui {

/// Object name of the settings window (its window class name).
inline constexpr const char* kSettingsWindowObjectName = front::kSettingsWindowClass;

/// Control identifiers of the settings window (integer property kControlIdProperty).
using SettingsControlId = front::SettingsControlId;
using enum front::SettingsControlId;

/// What the settings window reaches outside itself; tests replace the parts that need a
/// person or a real disk.
struct SettingsWindowServices {
    /// Writes the settings file (saveSettings beside the executable); false with the message.
    std::function<bool(const AppSettings& settings, std::string& errorText)> save;
    /// The folder picker; nothing when the user cancels or the dialog fails.
    std::function<std::optional<QString>(QWidget* owner, const QString& startDirectory)>
        chooseDirectory;
    /// The disk indicator's click: makes sure the data directory exists and opens it.
    std::function<void(QWidget* owner, const QString& directory)> openDataDirectory;
    /// Runs the scan-gun test over the settings window.
    std::function<void(QWidget* owner)> scanGunTest;
    /// Used percentage of a directory's volume; runs on the probe thread.
    DiskUsageProbe::Measure measureDiskUsage;
    /// Milliseconds of a monotonic clock, for the 5 s re-probe rule.
    DiskUsageProbe::Clock milliseconds;
    /// The volume-root test of the Save rule.
    VolumeRootTest volumeRoot;
};

/// The product's services: saveSettings into place, QFileDialog, the data directory opened
/// through QDesktopServices, the real disk, clock and mount points.
SettingsWindowServices productSettingsWindowServices(SettingsPlace place);

/// productSettingsWindowServices for the portable place under settingsDirectory.
SettingsWindowServices productSettingsWindowServices(std::filesystem::path settingsDirectory);

/// The settings window: edits a working copy of the settings, shows how full the data
/// directory's disk is, and on Save validates, writes the file and hands the copy back.
/// Cancel or the close box discard everything. UI thread; the disk probe runs on a thread of
/// its own that the window joins.
class SettingsWindow : public ModalWindow {
    Q_OBJECT

  public:
    /// Period of the disk indicator's timer.
    static constexpr int kDiskProbeMilliseconds = front::kDiskProbeMilliseconds;

    SettingsWindow(QWidget* owner, AppSettings settings, std::vector<CameraInfo> cameras,
                   SettingsWindowServices services);
    ~SettingsWindow() override;

    /// The working copy; Save changes it step by step, also when a later step fails.
    const AppSettings& workingCopy() const { return settings_; }
    /// True once a Save succeeded.
    bool saved() const { return saved_; }

    /// A control by its identifier.
    QWidget* control(int id) const;
    QProgressBar* diskBar() const { return diskBar_; }
    QLabel* diskPercent() const { return diskPercent_; }

    /// Save: the checks in their order, warnings in message boxes, then the file.
    void save();
    /// One step of the disk indicator (at creation and every second).
    void diskProbeStep();

    void done(int result) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildControls();
    void showInitialValues();
    // What the controls hold now.
    front::SettingsForm form() const;
    void chooseDirectory();
    void openDataDirectoryFromIndicator();
    void stopProbing();
    bool warn(const QString& text);

    AppSettings settings_;
    std::vector<CameraInfo> cameras_;
    SettingsWindowServices services_;
    bool saved_ = false;

    QLineEdit* dataDirectory_ = nullptr;
    QProgressBar* diskBar_ = nullptr;
    QLabel* diskPercent_ = nullptr;
    QCheckBox* highQualityOutput_ = nullptr;
    QCheckBox* deleteOldWhenLowSpace_ = nullptr;
    QLineEdit* retentionDays_ = nullptr;
    QComboBox* scanMode_ = nullptr;
    QCheckBox* zoomLabelOnScan_ = nullptr;
    QComboBox* idleCamera_ = nullptr;
    QLineEdit* maxRecordingSeconds_ = nullptr;
    QLineEdit* duplicateScanSeconds_ = nullptr;
    QCheckBox* mirrorPreview_ = nullptr;
    QCheckBox* improveScanAccuracy_ = nullptr;
    QCheckBox* trackingWatermark_ = nullptr;
    QComboBox* watermarkColor_ = nullptr;
    QCheckBox* flipVertical_ = nullptr;
    QCheckBox* autoStartCamera_ = nullptr;
    QCheckBox* stopOnSpace_ = nullptr;
    QCheckBox* recordAudio_ = nullptr;
    QComboBox* camera_ = nullptr;

    QTimer* diskTimer_ = nullptr;
    std::unique_ptr<DiskUsageProbe> probe_;
};

/// Runs the settings window modally over owner (the main window) with a copy of the settings
/// and the camera list. The edited settings, already written to the file, when Save
/// succeeded; nothing after Cancel or the close box.
std::optional<AppSettings> runSettingsWindow(QWidget* owner, AppSettings settings,
                                             std::vector<CameraInfo> cameras,
                                             SettingsWindowServices services);

}  // namespace lumenfold::ui
