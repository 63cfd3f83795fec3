#include "app/MainWindow.h"

#include <optional>
#include <utility>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "app/ExitCodes.h"
#include "app/SessionIdle.h"
#include "base/Ticks.h"
#include "base/Utf8.h"
#include "ui/main/InputActivity.h"
#include "ui/main/MainWindowView.h"
#include "ui/main/PreviewWidget.h"
#include "ui/main/ScanGunFilter.h"
#include "ui/main/SpaceKeyStop.h"
#include "ui/query/EvidenceDesktop.h"
#include "ui/query/QueryWindow.h"
#include "ui/settings/ScanGunTestWindow.h"
#include "ui/settings/SettingsWindow.h"

namespace lumenfold::app {

namespace {

// Shorter scan-gun lines are stray keystrokes, not tracking numbers.
constexpr qsizetype kMinScanGunLine = 5;

QString toQString(const std::string& utf8) {
    return QString::fromStdU16String(utf8ToUtf16(utf8));
}

}  // namespace

MainWindow::MainWindow(const std::filesystem::path& settingsDirectory, AppServices services)
    : MainWindow(portableSettingsPlace(settingsDirectory), std::move(services)) {}

MainWindow::MainWindow(SettingsPlace place, AppServices services)
    : settingsPlace_(std::move(place)), services_(std::move(services)) {
    StationServices& station = services_.station;
    if (!station.clock) {
        station.clock = nowTicks;
    }
    inputActivity_ = std::make_unique<ui::InputActivity>(station.clock);
    if (!station.userIdleMilliseconds) {
        // The desktop session's idle time where it is known, else the application's own input.
        station.userIdleMilliseconds = [activity = inputActivity_.get(),
                                        session = services_.sessionIdle] {
            return combinedIdleMilliseconds(session ? session() : std::nullopt,
                                            activity->idleMilliseconds());
        };
    }
    station.saveSettings = [this](const AppSettings& settings) {
        std::string error;
        if (saveSettings(settings, error, settingsPlace_)) {
            lastSaveError_.clear();
        } else if (error != lastSaveError_) {
            // Shown with the station's boxes at its next look at the station; once, since
            // each camera start (each photo, in photo mode) saves again.
            lastSaveError_ = error;
            pendingAlerts_.push_back({"保存设置失败", error, false});
        }
    };
    station_ = std::make_unique<PackingStation>(loadSettings(settingsPlace_), station);
}

MainWindow::~MainWindow() {
    // Input filters first, so no keystroke reaches a station on its way out.
    spaceKeyStop_.reset();
    scanGunFilter_.reset();
    inputActivity_.reset();
    if (pollTimer_ != nullptr) {
        pollTimer_->stop();
    }
    view_.reset();
    station_.reset();
}

bool MainWindow::create() {
    view_ = std::make_unique<ui::MainWindowView>();
    view_->preview().setClock(services_.station.clock);
    connect(view_.get(), &ui::MainWindowView::recordingModeClicked, this,
            [this] { selectBusinessMode(kBusinessModeRecording); });
    connect(view_.get(), &ui::MainWindowView::photoModeClicked, this,
            [this] { selectBusinessMode(kBusinessModePhoto); });
    connect(view_.get(), &ui::MainWindowView::startStopClicked, this, &MainWindow::startOrStop);
    connect(view_.get(), &ui::MainWindowView::queryClicked, this, &MainWindow::openQuery);
    connect(view_.get(), &ui::MainWindowView::settingsClicked, this,
            &MainWindow::openSettingsWindow);
    connect(view_.get(), &ui::MainWindowView::closing, this, &MainWindow::close);
    showSettings();

    station_->detectCameras();
    station_->startCleanup();
    pollTimer_ = new QTimer(this);
    pollTimer_->setInterval(kPollMilliseconds);
    connect(pollTimer_, &QTimer::timeout, this, &MainWindow::pollTick);
    pollTimer_->start();

    view_->show();
    if (view_->windowHandle() == nullptr) {
        pollTimer_->stop();
        view_.reset();
        return false;
    }
    scanGunFilter_ = std::make_unique<ui::ScanGunFilter>(
        [this] { return station_->settings().scanMode == kScanModeScanner; },
        [this](const QString& line) { handleScanGunLine(line); });
    qApp->installEventFilter(scanGunFilter_.get());
    spaceKeyStop_ =
        std::make_unique<ui::SpaceKeyStop>([this] { return station_->settings().stopOnSpace; },
                                           [this] { return !scanGunFilter_->pending().empty(); },
                                           [this] {
                                               station_->endRecording();
                                               present();
                                           });
    qApp->installEventFilter(spaceKeyStop_.get());
    // Installed after the scan-gun filter so that it sees the keystrokes that filter takes.
    qApp->installEventFilter(inputActivity_.get());
    present();
    if (station_->settings().autoStartCamera && station_->view().startStopEnabled) {
        // As if the button were pressed once the window is up.
        QMetaObject::invokeMethod(this, &MainWindow::startOrStop, Qt::QueuedConnection);
    }
    return true;
}

void MainWindow::replaceSettings(AppSettings settings) {
    station_->applySettings(std::move(settings));
    if (view_) {
        showSettings();
        present();
        view_->update();
    }
}

void MainWindow::openSettingsWindow() {
    ui::SettingsWindowServices windowServices = ui::productSettingsWindowServices(settingsPlace_);
    windowServices.scanGunTest = [sounds = services_.sounds](QWidget* owner) {
        ui::runScanGunTest(owner, sounds.get());
    };
    std::optional<AppSettings> saved = ui::runSettingsWindow(
        view_.get(), station_->settings(), station_->cameras(), std::move(windowServices));
    if (!saved || !view_) {
        return;
    }
    const bool autostart = saved->autoStartCamera;
    replaceSettings(std::move(*saved));
    // The settings are saved whatever happens here; a failed entry only costs the start
    // with the session, which the user should know about.
    if (services_.applyAutostart && isFailure(services_.applyAutostart(autostart))) {
        QMessageBox::warning(view_.get(), QStringLiteral("开机启动"),
                             autostart ? QStringLiteral("设置已保存，但无法写入开机启动项。")
                                       : QStringLiteral("设置已保存，但无法删除开机启动项。"));
    }
}

void MainWindow::handleScanGunLine(const QString& line) {
    if (line.size() < kMinScanGunLine) {
        return;
    }
    emit scanGunNumber(line);
    station_->onScanGunLine(line.toUtf8().toStdString());
    present();
}

void MainWindow::pollTick() {
    station_->tick();
    present();
}

void MainWindow::startOrStop() {
    station_->startOrStop([this] {
        // The wait for the recording can take seconds: show why before it starts.
        showView();
        view_->statusLine()->repaint();
    });
    present();
}

void MainWindow::selectBusinessMode(std::string_view mode) {
    AppSettings settings = station_->settings();
    settings.businessMode = std::string(mode);
    std::string errorText;
    const bool saved = saveSettings(settings, errorText, settingsPlace_);
    station_->setBusinessMode(std::string(mode));
    view_->showBusinessMode(mode == kBusinessModePhoto);
    showView();
    if (!saved) {
        QMessageBox::critical(view_.get(), QStringLiteral("保存模式失败"), toQString(errorText));
    }
    view_->update();
}

void MainWindow::showSettings() {
    const AppSettings& settings = station_->settings();
    view_->showBusinessMode(settings.businessMode == kBusinessModePhoto);
    ui::PreviewWidget& preview = view_->preview();
    preview.setMirror(settings.mirrorPreview);
    preview.setFlip(settings.flipVertical);
    preview.setZoomLabelOnScan(settings.zoomLabelOnScan);
}

void MainWindow::openQuery() {
    // Over the main window, whose poll goes on: camera, scanning and recording do not pause.
    ui::QueryWindow window(station_->settings().dataDirectory, ui::productEvidenceDesktop(), {},
                           view_.get());
    window.run();
}

void MainWindow::close() {
    if (pollTimer_ != nullptr) {
        pollTimer_->stop();
    }
    emit closing();
    // Closing stops scanning and saves a running recording before the loop ends.
    station_->stop([this] {
        showView();
        view_->statusLine()->repaint();
    });
    QCoreApplication::exit(kExitNormal);
}

void MainWindow::present() {
    if (!view_) {
        return;
    }
    showView();
    for (const StationEvent& event : station_->takeEvents()) {
        if (event.kind == StationEvent::Kind::Beep) {
            playSound(EventSound::Scan);
        }
    }
    std::vector<StationAlert> alerts = station_->takeAlerts();
    pendingAlerts_.insert(pendingAlerts_.end(), std::make_move_iterator(alerts.begin()),
                          std::make_move_iterator(alerts.end()));
    showAlerts();
}

void MainWindow::playSound(EventSound sound) {
    if (services_.sounds) {
        services_.sounds->play(sound);
    }
    emit beeped(sound == EventSound::Error);
}

void MainWindow::showView() {
    const StationView& state = station_->view();
    view_->setStatusText(toQString(state.statusText));
    view_->setStatusTone(state.statusTone);
    view_->setStartStopText(toQString(state.startStopText));
    view_->setStartStopEnabled(state.startStopEnabled);
    ui::PreviewWidget& preview = view_->preview();
    preview.setCameraRunning(state.cameraRunning);
    // Repaints only for a new frame or a new zoom.
    preview.setFrame(state.previewFrame);
    preview.setLabelZoom(state.labelZoom);
}

void MainWindow::showAlerts() {
    // The poll goes on while a message box is open (frames keep reaching the recorder); boxes
    // that come up meanwhile wait for the open one to close.
    if (showingAlert_) {
        return;
    }
    showingAlert_ = true;
    while (!pendingAlerts_.empty()) {
        const StationAlert alert = std::move(pendingAlerts_.front());
        pendingAlerts_.erase(pendingAlerts_.begin());
        if (alert.errorBeep) {
            playSound(EventSound::Error);
        }
        // Over an open settings window when there is one: the main window is disabled then,
        // and so would be a box that belongs to it.
        QWidget* owner = QApplication::activeModalWidget();
        QMessageBox box(QMessageBox::Critical, toQString(alert.title), toQString(alert.text),
                        QMessageBox::Ok, owner != nullptr ? owner : view_.get());
        box.exec();
        if (!view_) {
            break;
        }
    }
    showingAlert_ = false;
}

}  // namespace lumenfold::app
