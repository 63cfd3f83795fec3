#include "station/PackingStation.h"

#include <exception>
#include <format>
#include <optional>
#include <utility>

#include "capture/CaptureStatus.h"
#include "engine/ScanHandoff.h"
#include "record/PhotoCapture.h"

namespace lumenfold {
namespace {

constexpr Ticks kPhotoDelayTicks = 3 * kTicksPerSecond;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Texts of the main window's states; shown to the packer as they are.
namespace text {
constexpr const char* kWaitingScan = "单号：等待扫码";
constexpr const char* kWaitingScanGun = "单号：等待扫码枪";
constexpr const char* kStopped = "单号：扫码已停止";
constexpr const char* kNoCamera = "未发现摄像头，请检查设备连接";
constexpr const char* kNoModes = "摄像头没有可用的视频模式";
constexpr const char* kSavingRecording = "正在安全保存当前录像……";
constexpr const char* kIdleClosed = "摄像头已因闲置关闭，点击“恢复扫码”继续使用";
constexpr const char* kCameraLost = "摄像头连接已断开，请检查连接后点击“重新连接”";
constexpr const char* kCameraLostSaveTimeout = "摄像头中断，录像保存超时";
constexpr const char* kPhotoArmed = "拍照模式：已识别，约3秒后自动拍照";
constexpr const char* kButtonStart = "开始扫码";
constexpr const char* kButtonStop = "停止扫码";
constexpr const char* kButtonDetect = "重新检测";
constexpr const char* kButtonReconnect = "重新连接";
constexpr const char* kButtonResume = "恢复扫码";
}  // namespace text

bool isPhotoMode(const AppSettings& settings) {
    return settings.businessMode == kBusinessModePhoto;
}

bool isCameraScanning(const AppSettings& settings) {
    return settings.scanMode == kScanModeCamera;
}

}  // namespace

// Members are built in the application's order and destroyed in reverse: the cleanup thread is
// joined first, then the recorder finishes its file, then the engine and the camera go.
struct PackingStation::State {
    State(const StationServices& services)
        : capture(*services.cameras, services.jpegDecoders, services.clock),
          engine(services.scanners, services.clock),
          recorder(services.writers, services.clock),
          cleanup(services.cleanupJob) {}

    NativeCapture capture;
    ScanEngine engine;
    RecordingController recorder;
    ScanHandoff handoff;
    VideoCleanupThread cleanup;

    std::size_t cameraIndex = kNone;
    std::size_t modeIndex = kNone;
    double frameRate = 0.0;  // of the mode the camera was opened with

    bool cameraMissing = false;
    bool cameraAlertShown = false;
    bool cameraListStale = false;
    Ticks lastActivity = 0;
    std::uint64_t lastSeenSequence = 0;

    bool photoPending = false;
    std::string photoNumber;
    Ticks photoDeadline = 0;

    std::vector<StationAlert> alerts;
    std::vector<StationEvent> events;
};

PackingStation::PackingStation(AppSettings settings, StationServices services)
    : settings_(std::move(settings)), services_(std::move(services)) {
    if (services_.cameras == nullptr) {
        throw std::invalid_argument("PackingStation needs a camera directory");
    }
    if (!services_.clock) {
        services_.clock = nowTicks;
    }
    state_ = std::make_unique<State>(services_);
    state_->handoff.setDuplicateScanSeconds(
        static_cast<std::int32_t>(settings_.duplicateScanSeconds));
}

PackingStation::~PackingStation() {
    // The window's own shut-down: stop scanning and save a running recording (15 s), then the
    // members go in reverse order; the recorder's destructor finishes anything still open.
    try {
        stop();
    } catch (...) {
        // Teardown goes on: the recorder still finalises in its destructor.
    }
}

void PackingStation::detectCameras() {
    State& s = *state_;
    try {
        cameras_ = enumerateCameras(*services_.cameras);
    } catch (const std::exception& error) {
        s.alerts.push_back({"摄像头枚举失败", error.what(), false});
        return;
    }
    modes_.clear();
    s.cameraIndex = kNone;
    s.modeIndex = kNone;
    if (cameras_.empty()) {
        s.cameraMissing = true;
        view_.statusText = text::kNoCamera;
        view_.startStopText = text::kButtonDetect;
        view_.startStopEnabled = true;
        view_.statusTone = StatusTone::Alert;
        return;
    }
    s.cameraIndex = 0;
    for (std::size_t i = 0; i < cameras_.size(); ++i) {
        if (cameras_[i].symbolicLink == settings_.preferredCamera) {
            s.cameraIndex = i;
            break;
        }
    }
    s.cameraMissing = false;
    s.cameraAlertShown = false;
    s.lastActivity = services_.clock();

    // Mode list of the selected camera.
    const CameraInfo& camera = cameras_[s.cameraIndex];
    std::size_t recommended = 0;
    try {
        modes_ = enumerateModes(*services_.cameras, camera);
        if (!modes_.empty()) {
            recommended = recommendModeIndex(modes_);
        }
    } catch (const std::exception& error) {
        modes_.clear();
        s.alerts.push_back({"读取摄像头模式失败", error.what(), false});
        return;
    }
    if (modes_.empty()) {
        view_.statusText = text::kNoModes;
        view_.startStopEnabled = false;
        return;
    }
    s.modeIndex = recommended;
    if (camera.symbolicLink == settings_.preferredCamera) {
        for (std::size_t i = 0; i < modes_.size(); ++i) {
            if (modeLabel(modes_[i]) == settings_.preferredMode) {
                s.modeIndex = i;
                break;
            }
        }
    }
    view_.startStopEnabled = true;
    if (view_.startStopText == text::kButtonDetect) {
        view_.startStopText = text::kButtonStart;
    }
}

void PackingStation::startCleanup() {
    state_->cleanup.start(
        {settings_.dataDirectory, settings_.videoRetentionDays, settings_.deleteOldWhenLowSpace});
}

void PackingStation::startOrStop(const std::function<void()>& beforeWait) {
    if (state_->capture.isRunning()) {
        stop(beforeWait);
    } else {
        start();
    }
}

void PackingStation::start() {
    State& s = *state_;
    if (s.cameraMissing) {
        detectCameras();
        if (!view_.startStopEnabled || s.cameraMissing) {
            return;
        }
    }
    if (s.cameraListStale) {
        detectCameras();
        s.cameraListStale = false;
    }
    if (s.cameraIndex == kNone || s.modeIndex == kNone || s.cameraIndex >= cameras_.size() ||
        s.modeIndex >= modes_.size()) {
        return;
    }
    try {
        const CameraInfo& camera = cameras_[s.cameraIndex];
        const VideoMode& mode = modes_[s.modeIndex];
        settings_.preferredCamera = camera.symbolicLink;
        settings_.preferredMode = modeLabel(mode);
        if (services_.saveSettings) {
            try {
                services_.saveSettings(settings_);
            } catch (const std::exception&) {
                // A preference that could not be saved does not stop the camera.
            }
        }
        s.capture.open(camera, mode);
        s.frameRate = mode.frameRate();
        if (isCameraScanning(settings_)) {
            s.engine.startScanning();
            s.engine.resetResults();
        }
        s.lastSeenSequence = 0;
        s.handoff.reset();
        s.photoPending = false;
        s.photoNumber.clear();
        s.photoDeadline = 0;
        view_.labelZoom = {};
        view_.currentTrackingNumber.clear();
        view_.previewFrame.reset();
        s.lastActivity = services_.clock();
        view_.startStopText = text::kButtonStop;
        view_.startStopEnabled = true;
        view_.statusText = isCameraScanning(settings_) ? text::kWaitingScan : text::kWaitingScanGun;
        view_.statusTone = StatusTone::Neutral;
        view_.cameraRunning = true;
        s.cameraMissing = false;
        s.cameraAlertShown = false;
    } catch (const std::exception& error) {
        s.alerts.push_back({"打开摄像头失败", error.what(), false});
        stop();
    }
}

void PackingStation::stop(const std::function<void()>& beforeWait) {
    State& s = *state_;
    if (s.recorder.isBusy()) {
        view_.statusText = text::kSavingRecording;
        if (beforeWait) {
            beforeWait();
        }
        s.recorder.stopRecording(false, {});
        if (!s.recorder.waitUntilIdle(services_.recorderWaitMilliseconds)) {
            s.alerts.push_back({"录像异常", "录像保存超时，程序已保留临时文件。", false});
        }
    }
    s.handoff.resetVote();
    s.photoPending = false;
    s.photoNumber.clear();
    s.photoDeadline = 0;
    s.engine.stopScanning();
    s.capture.close();
    view_.previewFrame.reset();
    view_.cameraRunning = false;
    view_.startStopText = text::kButtonStart;
    view_.statusText = text::kStopped;
    collectRecordingOutcomes();
}

void PackingStation::applySettings(AppSettings settings) {
    State& s = *state_;
    const bool cameraChanged = settings.preferredCamera != settings_.preferredCamera;
    const bool scanModeChanged = settings.scanMode != settings_.scanMode;
    settings_ = std::move(settings);
    s.handoff.setDuplicateScanSeconds(static_cast<std::int32_t>(settings_.duplicateScanSeconds));
    if (cameraChanged) {
        s.cameraListStale = true;
    }
    if (s.capture.isRunning() && scanModeChanged) {
        stop();
        start();
    }
    startCleanup();
    if (s.cameraListStale && !s.capture.isRunning()) {
        detectCameras();
        s.cameraListStale = false;
    }
}

void PackingStation::setBusinessMode(std::string mode) {
    settings_.businessMode = std::move(mode);
    if (!isPhotoMode(settings_)) {
        view_.labelZoom = {};
    }
}

void PackingStation::onScanGunLine(const std::string& line) {
    State& s = *state_;
    if (line.size() < 5 || s.photoPending || !s.capture.isRunning()) {
        return;
    }
    const Ticks now = services_.clock();
    const HandoffOutcome outcome =
        s.handoff.onScanGunNumber(line, {now, view_.previewFrame != nullptr, s.recorder.isBusy()});
    view_.currentTrackingNumber = s.handoff.currentTrackingNumber();
    if (outcome.action != HandoffOutcome::Action::None) {
        triggerAction(s.handoff.currentTrackingNumber(), {}, false, now);
    }
}

void PackingStation::tick() {
    State& s = *state_;
    const Ticks now = services_.clock();

    // 1. Idle close.
    if (s.capture.isRunning()) {
        const bool busy = s.recorder.isBusy();
        if (busy) {
            s.lastActivity = now;
        }
        const std::int64_t idleLimitMs =
            static_cast<std::int64_t>(settings_.idleCameraMinutes) * 60'000;
        if (idleLimitMs != 0 && !busy) {
            const std::int64_t sinceActivity = ticksToMilliseconds(now - s.lastActivity);
            const std::int64_t sinceInput =
                services_.userIdleMilliseconds ? services_.userIdleMilliseconds() : sinceActivity;
            if (sinceActivity >= idleLimitMs && sinceInput >= idleLimitMs) {
                stop();
                view_.startStopText = text::kButtonResume;
                view_.statusText = text::kIdleClosed;
                return;
            }
        }
    }

    if (s.capture.isRunning()) {
        // 2.1 New frames to the preview, the engine and the recorder.
        const Ticks t0 = services_.clock();
        if (FramePtr frame = s.capture.latestFrame();
            frame && frame->sequence != s.lastSeenSequence) {
            s.lastSeenSequence = frame->sequence;
            view_.previewFrame = frame;
            if (!s.photoPending && isCameraScanning(settings_)) {
                s.engine.submitFrame(frame);
            }
            s.recorder.pushFrame(std::move(frame));
        }
        // 2.2 Photo completion.
        completePhoto(now);
        // 2.3 Camera reads and the status line.
        if (!s.photoPending && s.capture.isRunning()) {
            if (isCameraScanning(settings_)) {
                handleCameraReads(t0);
            }
            updateStatusLine();
        }
        collectRecordingOutcomes();
        return;
    }

    // 3. The camera does not run.
    view_.cameraRunning = false;
    if (s.cameraMissing && cameras_.empty() && !s.cameraAlertShown) {
        s.cameraAlertShown = true;
        s.alerts.push_back(
            {"未发现摄像头",
             "没有检测到可用摄像头。\n\n请连接摄像头并检查 USB、电源，然后点击“开始扫码”重新检测。",
             true});
    }
    const CaptureStats stats = s.capture.stats();
    if (stats.lastError == kStatusEndOfStream && view_.startStopText == text::kButtonStop) {
        // A file source played to its end: that is the end of the session, not a lost
        // camera, so a running recording is saved normally. The last frame may not have
        // been taken yet; the recording gets it.
        if (FramePtr frame = s.capture.latestFrame();
            frame && frame->sequence != s.lastSeenSequence) {
            s.lastSeenSequence = frame->sequence;
            s.recorder.pushFrame(std::move(frame));
        }
        stop();
        return;
    }
    if (isFailure(stats.lastError) && stats.lastError != kStatusEndOfStream) {
        s.cameraMissing = true;
        view_.startStopText = text::kButtonReconnect;
        view_.startStopEnabled = true;
        view_.statusText = text::kCameraLost;
        view_.statusTone = StatusTone::Alert;
        if (s.recorder.isBusy()) {
            s.recorder.stopRecording(true, std::string(recording_text::kCameraInterrupted));
            if (!s.recorder.waitUntilIdle(services_.recorderWaitMilliseconds)) {
                view_.statusText = text::kCameraLostSaveTimeout;
                collectRecordingOutcomes();
                return;
            }
        }
        if (!s.cameraAlertShown) {
            s.cameraAlertShown = true;
            s.alerts.push_back({"摄像头已断开",
                                "摄像头连接已断开。\n\n当前录像已经停止并尽力安全保存。请检查摄像头"
                                "电源、USB连接或是否被其他软件占用，然后点击“重新连接”。",
                                true});
        }
    }
    collectRecordingOutcomes();
}

void PackingStation::handleCameraReads(Ticks now) {
    State& s = *state_;
    const ScanSnapshot snapshot = s.engine.readSnapshot();
    const HandoffOutcome outcome =
        s.handoff.onCameraPoll(snapshot, {now, view_.previewFrame != nullptr, s.recorder.isBusy()});
    view_.currentTrackingNumber = s.handoff.currentTrackingNumber();
    if (outcome.renamedTo) {
        s.recorder.changeTrackingNumber(*outcome.renamedTo);
        s.events.push_back({StationEvent::Kind::Changed, now, *outcome.renamedTo});
    }
    if (outcome.action != HandoffOutcome::Action::None) {
        triggerAction(s.handoff.currentTrackingNumber(), snapshot.overlay, true, now);
    }
}

void PackingStation::triggerAction(const std::string& number,
                                   const std::vector<CandidateBox>& boxes, bool cameraRead,
                                   Ticks now) {
    State& s = *state_;
    s.events.push_back({StationEvent::Kind::Read, now, number});
    setUpLabelZoom(number, boxes, now);
    if (isPhotoMode(settings_)) {
        s.photoPending = true;
        s.photoNumber = number;
        s.photoDeadline = services_.clock() + kPhotoDelayTicks;
        s.engine.stopScanning();
        view_.statusText = text::kPhotoArmed;
        return;
    }
    const RecordingOptions options = recordingOptionsFor(view_.labelZoom, settings_);
    const FramePtr& frame = view_.previewFrame;
    RecordingStart start;
    start.dataDirectory = settings_.dataDirectory;
    start.trackingNumber = number;
    start.frameWidth = frame ? static_cast<std::uint32_t>(frame->width) : 0;
    start.frameHeight = frame ? static_cast<std::uint32_t>(frame->height) : 0;
    start.frameRate = s.frameRate;
    start.maxSeconds = settings_.maxRecordingSeconds;
    start.watermarkOn = settings_.trackingWatermark;
    start.watermarkRed = settings_.watermarkColor != kWatermarkColorWhite;
    start.options = options;
    std::string error;
    const bool started = s.recorder.startRecording(std::move(start), error);
    if (!started) {
        s.alerts.push_back({"无法自动录像", error, false});
        s.events.push_back({StationEvent::Kind::Failed, now, error});
        return;
    }
    if (cameraRead) {
        s.handoff.clearRepeatAllowed();
    }
    if (settings_.beepOnScan) {
        s.events.push_back({StationEvent::Kind::Beep, now, {}});
    }
}

void PackingStation::setUpLabelZoom(const std::string& number,
                                    const std::vector<CandidateBox>& boxes, Ticks now) {
    const FramePtr& frame = view_.previewFrame;
    if (!settings_.zoomLabelOnScan || !frame) {
        return;
    }
    view_.labelZoom = startLabelZoom(frame->width, frame->height, boxes, number, now);
}

void PackingStation::completePhoto(Ticks now) {
    State& s = *state_;
    if (!s.photoPending || !view_.previewFrame || now < s.photoDeadline) {
        return;
    }
    const PhotoOutcome outcome =
        takePhoto(view_.previewFrame, settings_.dataDirectory, s.photoNumber, services_.pngEncoders,
                  services_.wallClock);
    const std::string number = s.photoNumber;
    s.photoPending = false;
    stop();
    if (outcome.saved) {
        s.handoff.setCurrentTrackingNumber(number);
        view_.currentTrackingNumber = number;
        s.events.push_back({StationEvent::Kind::Saved, now, outcome.path.string()});
    } else {
        s.events.push_back({StationEvent::Kind::Failed, now, outcome.error});
    }
    view_.statusText = outcome.statusText;
    view_.statusTone = statusTone(false, !outcome.saved, !view_.currentTrackingNumber.empty());
}

void PackingStation::updateStatusLine() {
    const RecordingStatus status = state_->recorder.readStatus();
    const bool failed =
        status.state == RecordingState::Interrupted || status.state == RecordingState::Failed;
    StatusLineState line;
    line.photoMode = isPhotoMode(settings_);
    line.trackingNumber = view_.currentTrackingNumber;
    line.recordingFailed = failed;
    line.recorderMessage = status.message;
    line.recordingStateText = std::string(recordingStateText(status.state));
    line.savedAtLimit = status.state == RecordingState::Saved && status.limitReached;
    line.maxRecordingSeconds = settings_.maxRecordingSeconds;
    view_.statusText = statusLineText(line);
    view_.statusTone =
        statusTone(state_->cameraMissing, failed, !view_.currentTrackingNumber.empty());
}

void PackingStation::collectRecordingOutcomes() {
    State& s = *state_;
    const Ticks now = services_.clock();
    for (const RecordingOutcome& outcome : s.recorder.takeOutcomes()) {
        if (outcome.ok) {
            s.events.push_back({StationEvent::Kind::Saved, now, outcome.savedPath});
        } else {
            s.events.push_back({StationEvent::Kind::Failed, now, outcome.message});
        }
    }
}

std::uint64_t PackingStation::scannedSequence() const {
    return state_->engine.readSnapshot().frameSequence;
}

bool PackingStation::scanningFrames() const {
    return state_->capture.isRunning() && !state_->photoPending && isCameraScanning(settings_);
}

bool PackingStation::recorderBusy() const {
    return state_->recorder.isBusy();
}

bool PackingStation::recorderFrameWaiting() const {
    return state_->recorder.frameWaiting();
}

RecordingStatus PackingStation::recordingStatus() const {
    return state_->recorder.readStatus();
}

CaptureStats PackingStation::captureStats() const {
    return state_->capture.stats();
}

std::vector<StationAlert> PackingStation::takeAlerts() {
    return std::exchange(state_->alerts, {});
}

std::vector<StationEvent> PackingStation::takeEvents() {
    return std::exchange(state_->events, {});
}

}  // namespace lumenfold
