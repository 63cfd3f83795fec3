/*
 * Passes the window's input to the packing station and brings the station's answer back to the
 * attached surface. Most inputs make one station call and end in present(), which draws the view,
 * plays the beeps and queues the alerts for message boxes. Failed saves reported by the station
 * join the same queue, pendingAlerts_, and wait there for the next present(). A surface has to be
 * attached before start() for the saved mode and preview settings to show.
 */
#include "front/MainWindowCore.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/Ticks.h"
#include "front/Utf16.h"

namespace lumenfold::front {

std::int64_t combinedIdleMilliseconds(std::optional<std::int64_t> session,
                                      std::int64_t application) {
    // The smaller time wins, so input seen by either source counts: a session time of 600000 with
    // an application time of 2000 gives 2000.
    return session ? std::min(*session, application) : application;
}

MainWindowCore::MainWindowCore(SettingsPlace place, AppServices services,
                               std::function<std::int64_t()> applicationIdle)
    : place_(std::move(place)), services_(std::move(services)) {
    // A reference into the member, not the moved-from parameter: the defaults set below must land
    // in the services kept here.
    StationServices& station = services_.station;
    if (!station.clock) {
        station.clock = nowTicks;
    }
    if (!station.userIdleMilliseconds && applicationIdle) {
        // The desktop session's idle time where it is known, else the application's own input.
        station.userIdleMilliseconds = [application = std::move(applicationIdle),
                                        session = services_.sessionIdle] {
            // An empty session function and one that returns nothing both end as nullopt, which
            // leaves the application's own idle time.
            return combinedIdleMilliseconds(session ? session() : std::nullopt, application());
        };
    }
    station.saveSettings = [this](const AppSettings& settings) {
        std::string error;
        if (saveSettings(settings, error, place_)) {
            // Forgetting the error lets the same text be shown again if a save fails after one
            // that worked.
            lastSaveError_.clear();
        } else if (error != lastSaveError_) {
            // Shown with the station's boxes at its next look at the station; once, since
            // each camera start (each photo, in photo mode) saves again.
            lastSaveError_ = error;
            pendingAlerts_.push_back({"保存设置失败", error, false});
        }
    };
    // The station receives its services here, so the clock, idle and save callbacks must be set
    // before this line.
    station_ = std::make_unique<PackingStation>(loadSettings(place_), station);
}

MainWindowCore::~MainWindowCore() {
    surface_ = nullptr;
    // Reset by hand because the save callback uses pendingAlerts_ and lastSaveError_. They are
    // declared after station_, so the default member order would destroy them before the station.
    station_.reset();
}

void MainWindowCore::attach(MainWindowSurface* surface) {
    surface_ = surface;
}

void MainWindowCore::start() {
    showSettings();
    station_->detectCameras();
    station_->startCleanup();
}

bool MainWindowCore::autoStartWanted() const {
    return station_->settings().autoStartCamera && station_->view().startStopEnabled;
}

void MainWindowCore::pollTick() {
    station_->tick();
    present();
}

void MainWindowCore::startOrStop() {
    // The callback uses showView() and not present(), which could open a message box in the middle
    // of the station's call.
    station_->startOrStop([this] {
        // The wait for the recording can take seconds: show why before it starts.
        showView();
        if (surface_ != nullptr) {
            surface_->repaintStatusNow();
        }
    });
    present();
}

// The mode is applied even when saving fails, and the message comes last so that the window
// already shows the new mode behind it. This save does not go through the station's callback, so
// lastSaveError_ does not hold back a repeated failure.
void MainWindowCore::selectBusinessMode(std::string_view mode) {
    AppSettings settings = station_->settings();
    settings.businessMode = std::string(mode);
    std::string errorText;
    const bool saved = saveSettings(settings, errorText, place_);
    station_->setBusinessMode(std::string(mode));
    if (surface_ != nullptr) {
        surface_->showBusinessMode(mode == kBusinessModePhoto);
    }
    showView();
    if (!saved && surface_ != nullptr) {
        surface_->showMessage(MessageIcon::Error, "保存模式失败", errorText);
    }
}

bool MainWindowCore::acceptsScanGunLine(const std::u16string& line) {
    return line.size() >= kMinScanGunLine;
}

// True means only that the line was long enough and went to the station: "1234" is dropped,
// "12345" is passed on.
bool MainWindowCore::handleScanGunLine(const std::u16string& line) {
    if (!acceptsScanGunLine(line)) {
        return false;
    }
    station_->onScanGunLine(utf16ToUtf8(line));
    present();
    return true;
}

void MainWindowCore::endRecordingBySpace() {
    station_->endRecording();
    present();
}

// Writes no file; the caller has saved the record already.
void MainWindowCore::replaceSettings(AppSettings settings) {
    station_->applySettings(std::move(settings));
    if (surface_ != nullptr) {
        showSettings();
        present();
    }
}

void MainWindowCore::applySavedSettings(AppSettings settings) {
    // Read now, because the move on the next line leaves settings unusable.
    const bool autostart = settings.autoStartCamera;
    replaceSettings(std::move(settings));
    // The settings are saved whatever happens here; a failed entry only costs the start
    // with the session, which the user should know about.
    if (services_.applyAutostart && isFailure(services_.applyAutostart(autostart)) &&
        surface_ != nullptr) {
        surface_->showMessage(MessageIcon::Warning, "开机启动",
                              autostart ? "设置已保存，但无法写入开机启动项。"
                                        : "设置已保存，但无法删除开机启动项。");
    }
}

void MainWindowCore::close() {
    // Closing stops scanning and saves a running recording before the loop ends.
    station_->stop([this] {
        showView();
        if (surface_ != nullptr) {
            surface_->repaintStatusNow();
        }
    });
}

bool MainWindowCore::scanGunMode() const {
    return station_->settings().scanMode == kScanModeScanner;
}

bool MainWindowCore::stopOnSpace() const {
    return station_->settings().stopOnSpace;
}

// Without a surface the events and alerts stay in the station instead of being taken and lost. The
// view and the sounds come before the alerts because a message box returns only when it is closed.
void MainWindowCore::present() {
    if (surface_ == nullptr) {
        return;
    }
    showView();
    for (const StationEvent& event : station_->takeEvents()) {
        if (event.kind == StationEvent::Kind::Beep) {
            playSound(EventSound::Scan);
        }
    }
    std::vector<StationAlert> alerts = station_->takeAlerts();
    // Added behind what already waits, even while a box is open, so the boxes appear in the order
    // their alerts were queued.
    pendingAlerts_.insert(pendingAlerts_.end(), std::make_move_iterator(alerts.begin()),
                          std::make_move_iterator(alerts.end()));
    showAlerts();
}

void MainWindowCore::showSettings() {
    if (surface_ == nullptr) {
        return;
    }
    const AppSettings& settings = station_->settings();
    surface_->showBusinessMode(settings.businessMode == kBusinessModePhoto);
    surface_->showPreviewSettings(settings.mirrorPreview, settings.flipVertical,
                                  settings.zoomLabelOnScan);
}

void MainWindowCore::showView() {
    if (surface_ != nullptr) {
        surface_->showStationView(station_->view());
    }
}

// The surface is told even when there is no sound service.
void MainWindowCore::playSound(EventSound sound) {
    if (services_.sounds) {
        services_.sounds->play(sound);
    }
    if (surface_ != nullptr) {
        surface_->soundPlayed(sound);
    }
}

void MainWindowCore::showAlerts() {
    // The poll goes on while a message box is open (frames keep reaching the recorder); boxes
    // that come up meanwhile wait for the open one to close.
    if (showingAlert_) {
        return;
    }
    showingAlert_ = true;
    // Both conditions are read again after each box, since a poll during it can add alerts and the
    // window can be detached. Alerts left over then stay queued.
    while (!pendingAlerts_.empty() && surface_ != nullptr) {
        // Moved out and erased before the box opens: a nested present() may grow the vector, which
        // would invalidate a reference to its first element.
        const StationAlert alert = std::move(pendingAlerts_.front());
        pendingAlerts_.erase(pendingAlerts_.begin());
        if (alert.errorBeep) {
            playSound(EventSound::Error);
        }
        surface_->showMessage(MessageIcon::Error, alert.title, alert.text);
    }
    showingAlert_ = false;
}

}  // namespace lumenfold::front
