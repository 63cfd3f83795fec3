#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QString>

#include "app/ProductServices.h"
#include "front/ControlIds.h"
#include "front/MainWindowCore.h"
#include "settings/AppSettings.h"
#include "station/PackingStation.h"

class QTimer;

namespace lumenfold::ui {
class InputActivity;
class MainWindowView;
class ScanGunFilter;
class SpaceKeyStop;
}  // namespace lumenfold::ui

namespace lumenfold::app {

/// The application's one main window object: the Qt widgets over the shared main window logic
/// (front::MainWindowCore, which owns the settings and the station with the camera, scan
/// engine, recorder and cleanup). Turns clicks, scan-gun lines, Space and the 16 ms poll tick
/// into calls of that logic and shows what it asks for. Lives on the UI thread.
class MainWindow : public QObject {
    Q_OBJECT

  public:
    /// Poll period of the station.
    static constexpr int kPollMilliseconds = front::kPollMilliseconds;

    /// Loads the settings of place (settingsPlace() in the product) and builds the station on
    /// services (productServices() in the product). The station saves the preferred camera
    /// into that same file.
    MainWindow(SettingsPlace place, AppServices services);
    /// MainWindow over the portable place under settingsDirectory (config/, data/).
    MainWindow(const std::filesystem::path& settingsDirectory, AppServices services);
    /// The window is gone by now; the station stops, finishes any recording and joins the
    /// cleanup, then the camera directory goes.
    ~MainWindow() override;

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    /// Creates the window, detects the cameras, starts the cleanup and the poll, shows the
    /// window, takes scan-gun input and, with autoStartCamera, presses start by itself. False
    /// when the window system could not create the window.
    bool create();

    ui::MainWindowView& view() { return *view_; }
    const AppSettings& settings() const { return core_->settings(); }
    const SettingsPlace& settingsPlace() const { return core_->settingsPlace(); }
    PackingStation& station() { return core_->station(); }

    /// Takes a newly saved settings record (the settings window): the station applies it, the
    /// mode switches and the preview follow it.
    void replaceSettings(AppSettings settings);

    /// A completed scan-gun line. Lines under 5 characters are dropped; the rest go to the
    /// station (and are announced by scanGunNumber).
    void handleScanGunLine(const QString& line);

    /// One poll tick: the station's tick, then the window shows its state.
    void pollTick();

  signals:
    /// A scan-gun line of at least 5 characters (letters, digits, "-", "_"; case kept).
    void scanGunNumber(const QString& number);
    /// A sound was played: the scan sound (error false) or the error sound of a message box.
    void beeped(bool error);
    /// The window is about to close.
    void closing();

  private:
    class Surface;

    void startOrStop();
    void selectBusinessMode(std::string_view mode);
    // The evidence query window, modal; it searches the data directory saved at this moment.
    void openQuery();
    // The settings button: the settings window over the main window; a saved copy is applied
    // and the autostart entry follows it.
    void openSettingsWindow();
    void close();

    std::unique_ptr<ui::InputActivity> inputActivity_;
    std::unique_ptr<front::MainWindowCore> core_;
    std::unique_ptr<ui::MainWindowView> view_;
    std::unique_ptr<Surface> surface_;
    std::unique_ptr<ui::ScanGunFilter> scanGunFilter_;
    std::unique_ptr<ui::SpaceKeyStop> spaceKeyStop_;
    QTimer* pollTimer_ = nullptr;
};

}  // namespace lumenfold::app
