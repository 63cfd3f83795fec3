/*
 * Binds the Qt widgets to front::MainWindowCore: clicks, completed scan-gun lines, Space and the
 * poll timer go into the core, and the core answers through Surface, which writes its state into
 * the view. The constructor builds only the idle tracker and the core; the view, the timer and the
 * three application-wide event filters come with create(), which must succeed before view() is
 * used. The core is handed raw pointers to the surface and the idle tracker, so the order of
 * teardown matters.
 */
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

QString toQString(std::string_view utf8) {
    return QString::fromStdU16String(utf8ToUtf16(utf8));
}

QMessageBox::Icon messageBoxIcon(front::MessageIcon icon) {
    switch (icon) {
        case front::MessageIcon::Information:
            return QMessageBox::Information;
        case front::MessageIcon::Warning:
            return QMessageBox::Warning;
        case front::MessageIcon::Error:
            break;
    }
    // Error lands here, and so would a value outside the enumeration, so there is an icon on each
    // path.
    return QMessageBox::Critical;
}

}  // namespace

// The Qt widgets as the shared logic's window.
class MainWindow::Surface : public front::MainWindowSurface {
  public:
    explicit Surface(MainWindow& window) : window_(window) {}

    void showStationView(const StationView& state) override {
        ui::MainWindowView& view = *window_.view_;
        view.setStatusText(toQString(state.statusText));
        view.setStatusTone(state.statusTone);
        view.setStartStopText(toQString(state.startStopText));
        view.setStartStopEnabled(state.startStopEnabled);
        ui::PreviewWidget& preview = view.preview();
        preview.setCameraRunning(state.cameraRunning);
        // Repaints only for a new frame or a new zoom.
        preview.setFrame(state.previewFrame);
        preview.setLabelZoom(state.labelZoom);
    }

    void showBusinessMode(bool photoMode) override { window_.view_->showBusinessMode(photoMode); }

    void showPreviewSettings(bool mirror, bool flip, bool zoomLabelOnScan) override {
        ui::PreviewWidget& preview = window_.view_->preview();
        preview.setMirror(mirror);
        preview.setFlip(flip);
        preview.setZoomLabelOnScan(zoomLabelOnScan);
    }

    // repaint() draws at once where update() would wait for the event loop, so the text is visible
    // even if the caller blocks right afterwards.
    void repaintStatusNow() override { window_.view_->statusLine()->repaint(); }

    void soundPlayed(EventSound sound) override { emit window_.beeped(sound == EventSound::Error); }

    void showMessage(front::MessageIcon icon, std::string_view title,
                     std::string_view text) override {
        // Over an open settings window when there is one: the main window is disabled then,
        // and so would be a box that belongs to it.
        QWidget* owner = QApplication::activeModalWidget();
        QMessageBox box(messageBoxIcon(icon), toQString(title), toQString(text), QMessageBox::Ok,
                        owner != nullptr ? owner : window_.view_.get());
        // exec() runs a nested event loop: other events are still delivered while the box is open,
        // so state the caller read earlier may have changed when this returns.
        box.exec();
    }

  private:
    // Not owned: the window owns this surface and outlives it.
    MainWindow& window_;
};

MainWindow::MainWindow(const std::filesystem::path& settingsDirectory, AppServices services)
    : MainWindow(portableSettingsPlace(settingsDirectory), std::move(services)) {}

MainWindow::MainWindow(SettingsPlace place, AppServices services) {
    // An empty clock means real time. It is filled in before the services are moved away, so the
    // idle tracker and the station count with the same clock.
    if (!services.station.clock) {
        services.station.clock = nowTicks;
    }
    inputActivity_ = std::make_unique<ui::InputActivity>(services.station.clock);
    // The callback keeps a raw pointer to the idle tracker, so inputActivity_ has to be made
    // before the core and outlive it.
    core_ = std::make_unique<front::MainWindowCore>(
        std::move(place), std::move(services),
        [activity = inputActivity_.get()] { return activity->idleMilliseconds(); });
}

MainWindow::~MainWindow() {
    // Input filters first, so no keystroke reaches a station on its way out.
    spaceKeyStop_.reset();
    // The Space filter had to go before this one, because its callback asks scanGunFilter_ for
    // pending characters.
    scanGunFilter_.reset();
    // The timer is still null when create() was never called.
    if (pollTimer_ != nullptr) {
        pollTimer_->stop();
    }
    // Surface writes through view_, so the core must let go of it before the view is destroyed;
    // otherwise a late update would reach a null view.
    core_->attach(nullptr);
    view_.reset();
    core_.reset();
    inputActivity_.reset();
}

bool MainWindow::create() {
    view_ = std::make_unique<ui::MainWindowView>();
    view_->preview().setClock(core_->services().station.clock);
    surface_ = std::make_unique<Surface>(*this);
    // Attached before start(), so that whatever the core wants to show while starting already has
    // a window to go to.
    core_->attach(surface_.get());
    connect(view_.get(), &ui::MainWindowView::recordingModeClicked, this,
            [this] { selectBusinessMode(kBusinessModeRecording); });
    connect(view_.get(), &ui::MainWindowView::photoModeClicked, this,
            [this] { selectBusinessMode(kBusinessModePhoto); });
    connect(view_.get(), &ui::MainWindowView::startStopClicked, this, &MainWindow::startOrStop);
    connect(view_.get(), &ui::MainWindowView::queryClicked, this, &MainWindow::openQuery);
    connect(view_.get(), &ui::MainWindowView::settingsClicked, this,
            &MainWindow::openSettingsWindow);
    connect(view_.get(), &ui::MainWindowView::closing, this, &MainWindow::close);
    core_->start();

    pollTimer_ = new QTimer(this);
    pollTimer_->setInterval(kPollMilliseconds);
    connect(pollTimer_, &QTimer::timeout, this, &MainWindow::pollTick);
    pollTimer_->start();

    view_->show();
    // No native window after show() means failure. The steps so far are undone in order: no more
    // ticks, no surface for the core, then the view goes.
    if (view_->windowHandle() == nullptr) {
        pollTimer_->stop();
        core_->attach(nullptr);
        view_.reset();
        return false;
    }
    scanGunFilter_ = std::make_unique<ui::ScanGunFilter>(
        [this] { return core_->scanGunMode(); },
        [this](const QString& line) { handleScanGunLine(line); });
    // Qt calls the filter installed last first, so a key meets the activity tracker, then the
    // Space filter, then this one.
    qApp->installEventFilter(scanGunFilter_.get());
    // The three callbacks tell whether Space may stop now, whether a scan-gun line is half
    // received, and what to do when it does stop.
    spaceKeyStop_ =
        std::make_unique<ui::SpaceKeyStop>([this] { return core_->stopOnSpace(); },
                                           [this] { return !scanGunFilter_->pending().empty(); },
                                           [this] { core_->endRecordingBySpace(); });
    qApp->installEventFilter(spaceKeyStop_.get());
    // Installed after the scan-gun filter so that it sees the keystrokes that filter takes.
    qApp->installEventFilter(inputActivity_.get());
    core_->present();
    if (core_->autoStartWanted()) {
        // As if the button were pressed once the window is up.
        QMetaObject::invokeMethod(this, &MainWindow::startOrStop, Qt::QueuedConnection);
    }
    return true;
}

void MainWindow::replaceSettings(AppSettings settings) {
    core_->replaceSettings(std::move(settings));
    // Settings may be replaced before create() has made a view; the core takes them either way.
    if (view_) {
        view_->update();
    }
}

void MainWindow::openSettingsWindow() {
    ui::SettingsWindowServices windowServices =
        ui::productSettingsWindowServices(core_->settingsPlace());
    // The callback captures its own copy of the sounds handle, so it does not reach back into the
    // core when the test runs.
    windowServices.scanGunTest = [sounds = core_->services().sounds](QWidget* owner) {
        ui::runScanGunTest(owner, sounds.get());
    };
    std::optional<AppSettings> saved = ui::runSettingsWindow(
        view_.get(), core_->settings(), core_->station().cameras(), std::move(windowServices));
    // No value means that nothing was saved, and the running settings stay as they are.
    if (!saved || !view_) {
        return;
    }
    core_->applySavedSettings(std::move(*saved));
    view_->update();
}

void MainWindow::handleScanGunLine(const QString& line) {
    const std::u16string text = line.toStdU16String();
    // Tested before the signal, so listeners hear only of lines that are also handed to the core.
    if (!front::MainWindowCore::acceptsScanGunLine(text)) {
        return;
    }
    emit scanGunNumber(line);
    core_->handleScanGunLine(text);
}

void MainWindow::pollTick() {
    core_->pollTick();
}

void MainWindow::startOrStop() {
    core_->startOrStop();
}

void MainWindow::selectBusinessMode(std::string_view mode) {
    core_->selectBusinessMode(mode);
    view_->update();
}

// Each call builds a fresh window on the stack, which lives until run() returns.
void MainWindow::openQuery() {
    // Over the main window, whose poll goes on: camera, scanning and recording do not pause.
    ui::QueryWindow window(core_->settings().dataDirectory, ui::productEvidenceDesktop(), {},
                           view_.get());
    window.run();
}

void MainWindow::close() {
    // Stopped first, so that no tick reaches the core while it closes. The closing signal goes out
    // before core_->close(), so directly connected listeners run while the core is still open.
    if (pollTimer_ != nullptr) {
        pollTimer_->stop();
    }
    emit closing();
    core_->close();
    // Needed because runLumenfold turns off quitting with the last window. It only ends the event
    // loop; the widgets and the core live on until the destructor.
    QCoreApplication::exit(kExitNormal);
}

}  // namespace lumenfold::app
