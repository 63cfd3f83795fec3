#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <QObject>
#include <QString>

#include "base/DecodedFrame.h"
#include "base/ScanTypes.h"
#include "record/RecordingRequest.h"
#include "settings/AppSettings.h"
#include "station/LabelZoom.h"

namespace lumenfold::ui {
class MainWindowView;
class ScanGunFilter;
}  // namespace lumenfold::ui

namespace lumenfold::app {

/// The application's one main window object: owns the settings, the window and the
/// window's own state, and turns clicks and scan-gun lines into actions. Lives on the UI
/// thread. The camera, scan engine and recorder are wired to it through the signals and
/// calls below.
class MainWindow : public QObject {
    Q_OBJECT

  public:
    /// Loads the settings from config/settings.ini under settingsDirectory (the executable's
    /// directory in the product). cameraFile: a video file or image folder to use as the only
    /// camera (--camera-file), empty for the real cameras.
    explicit MainWindow(std::filesystem::path settingsDirectory,
                        std::filesystem::path cameraFile = {});
    ~MainWindow() override;

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    /// Creates and shows the window, starts taking scan-gun input. False when the window
    /// system could not create the window.
    bool create();

    ui::MainWindowView& view() { return *view_; }
    const AppSettings& settings() const { return settings_; }
    const std::filesystem::path& settingsDirectory() const { return settingsDirectory_; }
    const std::filesystem::path& cameraFile() const { return cameraFile_; }

    /// Takes a newly saved settings record: mode switches, mode line and preview follow it.
    void replaceSettings(AppSettings settings);

    /// A completed scan-gun line. Lines under 5 characters are dropped; the rest are
    /// handed on by scanGunNumber.
    void handleScanGunLine(const QString& line);

    /// The newest camera frame becomes the preview frame; nullptr releases it.
    void setPreviewFrame(FramePtr frame);
    const FramePtr& previewFrame() const { return previewFrame_; }

    /// Label zoom set-up for a new number: with zoomLabelOnScan set and a preview frame,
    /// zooms onto the best of boxes (the frame centre without boxes) for 3 s.
    void setUpLabelZoom(const std::string& trackingNumber, std::span<const CandidateBox> boxes);
    /// Ends a label zoom (scanning starts, recording mode chosen).
    void endLabelZoom();
    const LabelZoom& labelZoom() const { return labelZoom_; }

    /// Options of a recording that starts now, from the label zoom and the settings.
    RecordingOptions recordingOptions() const;

  signals:
    /// A scan-gun line of at least 5 characters (letters, digits, "-", "_"; case kept).
    void scanGunNumber(const QString& number);
    void startStopRequested();
    void queryRequested();
    void settingsRequested();
    /// The window is about to close.
    void closing();

  private:
    void selectBusinessMode(std::string_view mode);
    void showSettings();

    std::filesystem::path settingsDirectory_;
    std::filesystem::path cameraFile_;
    AppSettings settings_;
    FramePtr previewFrame_;
    LabelZoom labelZoom_;
    std::unique_ptr<ui::MainWindowView> view_;
    std::unique_ptr<ui::ScanGunFilter> scanGunFilter_;
};

}  // namespace lumenfold::app
