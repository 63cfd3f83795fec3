#include "app/MainWindow.h"

#include <utility>

#include <QApplication>
#include <QMessageBox>

#include "app/ExitCodes.h"
#include "base/Ticks.h"
#include "base/Utf8.h"
#include "ui/main/MainWindowView.h"
#include "ui/main/PreviewWidget.h"
#include "ui/main/ScanGunFilter.h"

namespace lumenfold::app {

namespace {
// Shorter scan-gun lines are stray keystrokes, not tracking numbers.
constexpr qsizetype kMinScanGunLine = 5;
}  // namespace

MainWindow::MainWindow(std::filesystem::path settingsDirectory, std::filesystem::path cameraFile)
    : settingsDirectory_(std::move(settingsDirectory)),
      cameraFile_(std::move(cameraFile)),
      settings_(loadSettings(settingsDirectory_)) {}

MainWindow::~MainWindow() = default;

bool MainWindow::create() {
    view_ = std::make_unique<ui::MainWindowView>();
    connect(view_.get(), &ui::MainWindowView::recordingModeClicked, this,
            [this] { selectBusinessMode(kBusinessModeRecording); });
    connect(view_.get(), &ui::MainWindowView::photoModeClicked, this,
            [this] { selectBusinessMode(kBusinessModePhoto); });
    connect(view_.get(), &ui::MainWindowView::startStopClicked, this,
            &MainWindow::startStopRequested);
    connect(view_.get(), &ui::MainWindowView::queryClicked, this, &MainWindow::queryRequested);
    connect(view_.get(), &ui::MainWindowView::settingsClicked, this,
            &MainWindow::settingsRequested);
    connect(view_.get(), &ui::MainWindowView::closing, this, [this] {
        emit closing();
        // Closing the main window ends the application's event loop.
        QCoreApplication::exit(kExitNormal);
    });
    showSettings();

    view_->show();
    if (view_->windowHandle() == nullptr) {
        view_.reset();
        return false;
    }
    scanGunFilter_ = std::make_unique<ui::ScanGunFilter>(
        [this] { return settings_.scanMode == kScanModeScanner; },
        [this](const QString& line) { handleScanGunLine(line); });
    qApp->installEventFilter(scanGunFilter_.get());
    return true;
}

void MainWindow::replaceSettings(AppSettings settings) {
    settings_ = std::move(settings);
    if (view_) {
        showSettings();
        view_->update();
    }
}

void MainWindow::handleScanGunLine(const QString& line) {
    if (line.size() < kMinScanGunLine) {
        return;
    }
    emit scanGunNumber(line);
}

void MainWindow::setPreviewFrame(FramePtr frame) {
    previewFrame_ = std::move(frame);
    if (view_) {
        view_->preview().setFrame(previewFrame_);
    }
}

void MainWindow::setUpLabelZoom(const std::string& trackingNumber,
                                std::span<const CandidateBox> boxes) {
    if (!settings_.zoomLabelOnScan || previewFrame_ == nullptr) {
        return;
    }
    labelZoom_ = startLabelZoom(previewFrame_->width, previewFrame_->height, boxes, trackingNumber,
                                nowTicks());
    if (view_) {
        view_->preview().setLabelZoom(labelZoom_);
    }
}

void MainWindow::endLabelZoom() {
    labelZoom_ = {};
    if (view_) {
        view_->preview().setLabelZoom(labelZoom_);
    }
}

RecordingOptions MainWindow::recordingOptions() const {
    return recordingOptionsFor(labelZoom_, settings_);
}

void MainWindow::selectBusinessMode(std::string_view mode) {
    settings_.businessMode = std::string(mode);
    if (mode == kBusinessModeRecording) {
        endLabelZoom();
    }
    view_->showBusinessMode(mode == kBusinessModePhoto);
    std::string errorText;
    if (!saveSettings(settings_, errorText, settingsDirectory_)) {
        QMessageBox::critical(view_.get(), QStringLiteral("保存模式失败"),
                              QString::fromStdU16String(utf8ToUtf16(errorText)));
    }
    view_->update();
}

void MainWindow::showSettings() {
    view_->showBusinessMode(settings_.businessMode == kBusinessModePhoto);
    ui::PreviewWidget& preview = view_->preview();
    preview.setMirror(settings_.mirrorPreview);
    preview.setFlip(settings_.flipVertical);
    preview.setZoomLabelOnScan(settings_.zoomLabelOnScan);
}

}  // namespace lumenfold::app
