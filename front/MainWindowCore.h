#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "front/AppServices.h"
#include "settings/AppSettings.h"
#include "settings/SettingsFile.h"
#include "station/PackingStation.h"

namespace lumenfold::front {

/// The icon of a message box.
enum class MessageIcon { Information, Warning, Error };

/// What the main window logic asks of a toolkit's window: showing, sounding and asking. One
/// implementation per front end (Qt widgets, Win32 controls). UI thread only.
class MainWindowSurface {
  public:
    virtual ~MainWindowSurface() = default;
    /// Shows the station's view: status line text and tone, the start/stop button, and the
    /// preview (frame, waiting text, label zoom). Called on every poll tick: repaint only
    /// what changed.
    virtual void showStationView(const StationView& view) = 0;
    /// Checks the switch of the mode and shows its mode line.
    virtual void showBusinessMode(bool photoMode) = 0;
    /// The preview's settings mirrorPreview, flipVertical and zoomLabelOnScan.
    virtual void showPreviewSettings(bool mirror, bool flip, bool zoomLabelOnScan) = 0;
    /// Paints the status line at once (before a wait that blocks the UI thread).
    virtual void repaintStatusNow() = 0;
    /// An event sound was played (through the services' sounds, when there are any).
    virtual void soundPlayed(EventSound sound) = 0;
    /// Shows a message box over the window (or over the open modal window) and returns when
    /// it is closed. Texts are UTF-8.
    virtual void showMessage(MessageIcon icon, std::string_view title, std::string_view text) = 0;
};

/// The main window's logic over the packing station, without a toolkit: owns the settings
/// place, the services and the station; turns clicks, scan-gun lines, Space and the poll tick
/// into station calls and hands the station's view, sounds and message boxes to a surface.
/// Lives on the UI thread.
class MainWindowCore {
  public:
    /// Shorter scan-gun lines (UTF-16 code units) are stray keystrokes, not tracking numbers.
    static constexpr std::size_t kMinScanGunLine = 5;

    /// Loads the settings of place and builds the station on services. applicationIdle (may
    /// be null) gives the milliseconds since the last input in the application's own windows;
    /// with it, and unless services.station has userIdleMilliseconds, the idle close counts
    /// combinedIdleMilliseconds of it and services.sessionIdle.
    MainWindowCore(SettingsPlace place, AppServices services,
                   std::function<std::int64_t()> applicationIdle = {});
    /// Stops the station (finishes any recording, joins the cleanup); the camera directory
    /// goes last.
    ~MainWindowCore();

    MainWindowCore(const MainWindowCore&) = delete;
    MainWindowCore& operator=(const MainWindowCore&) = delete;

    /// The window the logic shows itself in; null detaches it (the window is gone).
    void attach(MainWindowSurface* surface);

    /// At window creation, before the window shows: the settings' mode and preview, camera
    /// detection, the cleanup.
    void start();
    /// Whether the window should press start by itself once it is up (autoStartCamera with a
    /// usable camera).
    bool autoStartWanted() const;

    /// Shows the station's view, plays its sounds and shows its message boxes (one at a time;
    /// those that come up while one is open wait for it).
    void present();

    /// One poll tick: the station's tick, then present().
    void pollTick();
    /// The start/stop button.
    void startOrStop();
    /// A mode switch: saves and applies the mode; a failed save is shown as "保存模式失败".
    void selectBusinessMode(std::string_view mode);
    /// Whether a completed scan-gun line is long enough to be a tracking number.
    static bool acceptsScanGunLine(const std::u16string& line);
    /// A completed scan-gun line (UTF-16; letters, digits, "-", "_"). Lines that
    /// acceptsScanGunLine refuses are dropped; false then.
    bool handleScanGunLine(const std::u16string& line);
    /// Space with "空格键结束录像": ends the running recording.
    void endRecordingBySpace();
    /// Takes a newly saved settings record (the settings window): the station applies it,
    /// the mode switches and the preview follow it.
    void replaceSettings(AppSettings settings);
    /// A settings record the settings window saved: replaceSettings, then the autostart
    /// entry follows "开机启动" (a failure is a warning).
    void applySavedSettings(AppSettings settings);
    /// The window closes: scanning stops and a running recording is saved.
    void close();

    /// Whether the scan gun's keystrokes are taken now (scanMode "scanner").
    bool scanGunMode() const;
    /// Whether Space ends the recording now (stopOnSpace).
    bool stopOnSpace() const;

    const AppSettings& settings() const { return station_->settings(); }
    const SettingsPlace& settingsPlace() const { return place_; }
    PackingStation& station() { return *station_; }
    const AppServices& services() const { return services_; }

  private:
    void showSettings();
    void showView();
    void playSound(EventSound sound);
    void showAlerts();

    SettingsPlace place_;
    AppServices services_;
    std::unique_ptr<PackingStation> station_;
    MainWindowSurface* surface_ = nullptr;
    std::vector<StationAlert> pendingAlerts_;
    std::string lastSaveError_;  // of the station's last failed save; empty after a success
    bool showingAlert_ = false;
};

}  // namespace lumenfold::front
