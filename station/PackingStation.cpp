/*
 * Runs a packing session from camera frames to photos and videos. Frames take two paths: the
 * capture thread pushes them straight to the scan engine and the recorder, while the polling tick
 * fetches only the newest one for the preview. In camera scan mode each tick passes the engine's
 * latest snapshot to the handoff, which decides whether a number is new; scan-gun lines enter the
 * same handoff, and an accepted number arms a delayed photo or starts a recording. Results, alerts
 * and events queue up in State until the window takes them. Except for the recovered paths and one
 * atomic flag, State's plain fields are used by the calling thread alone and need no lock.
 */
#include "station/PackingStation.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <format>
#include <mutex>
#include <optional>
#include <utility>

#include "base/PathText.h"
#include "capture/CaptureStatus.h"
#include "engine/ScanHandoff.h"
#include "record/PhotoCapture.h"
#include "station/PhotoTaker.h"

namespace lumenfold {
namespace {

// Added to the clock when a photo is armed. The armed status text names about 3 seconds, so the
// two have to change together.
constexpr Ticks kPhotoDelayTicks = 3 * kTicksPerSecond;
// The largest size_t marks "nothing selected". It also fails the "index < size()" tests in
// start(), so it can never reach a list element.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// Numbers whose newest read frame is kept for a photo (the pending one and a correction).
constexpr std::size_t kReadFramesKept = 3;

// A photo waiting for its moment.
struct PendingPhoto {
    // Can change while the photo waits: when the vote corrects the current number,
    // handleCameraReads() writes the new one here, and the photo is then filed under it.
    std::string number;
    Ticks deadline = 0;
};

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

// Only the exact photo value selects photo mode; any other text in businessMode records video.
bool isPhotoMode(const AppSettings& settings) {
    return settings.businessMode == kBusinessModePhoto;
}

bool isCameraScanning(const AppSettings& settings) {
    return settings.scanMode == kScanModeCamera;
}

const char* buttonText(StationState state) {
    switch (state) {
        case StationState::Idle:
            return text::kButtonStart;
        case StationState::NoCamera:
            return text::kButtonDetect;
        case StationState::CameraLost:
            return text::kButtonReconnect;
        case StationState::IdleClosed:
            return text::kButtonResume;
        case StationState::Scanning:
            return text::kButtonStop;
    }
    return text::kButtonStart;
}

// Paths of the videos the cleanup thread recovered, until the UI thread takes them.
struct RecoveredVideos {
    // Guards paths, which the cleanup thread appends to and collectRecoveredVideos() empties.
    std::mutex mutex;
    std::vector<std::string> paths;
};

// The cleanup thread's run: first the recordings an earlier run left in tmp/, so that they
// are evidence before retention looks at the tree, then the retention cleanup.
VideoCleanupThread::Job cleanupRun(const StationServices& services, RecoveredVideos& recovered) {
    VideoCleanupThread::Job retention = services.cleanupJob;
    if (!retention) {
        retention = [](const CleanupRequest& request) {
            cleanupVideos(request.dataDirectory, request.videoRetentionDays,
                          request.deleteOldWhenLowSpace);
        };
    }
    if (!services.recoverRecordings) {
        return retention;
    }
    // The job holds its own copies of both functions but only a reference to recovered, so the
    // RecoveredVideos object has to outlive the thread that runs the job.
    return [recover = services.recoverRecordings, retention = std::move(retention),
            &recovered](const CleanupRequest& request) {
        // An exception ends only the recovery. Paths pushed before it are still reported, and the
        // retention cleanup below runs either way.
        try {
            for (const RecoveryResult& result : recover(request.dataDirectory)) {
                if (result.action == RecoveryAction::Recovered) {
                    // Locked for one push at a time and not during the recovery itself, so
                    // takeEvents() on the UI thread does not wait for a long recovery.
                    const std::lock_guard lock(recovered.mutex);
                    recovered.paths.push_back(utf8FromPath(result.result));
                }
            }
        } catch (const std::exception& error) {
            // Out of memory on the way: the files stay in tmp/ for the next start.
            std::fprintf(stderr, "recording_recovery: stopped: %s\n", error.what());
        }
        retention(request);
    };
}

}  // namespace

// Members are built in the application's order and destroyed in reverse: photos and the cleanup
// finish first, then the recorder finishes its file, then the engine and the camera go.
struct PackingStation::State {
    // Members are initialised in declaration order, whatever this list says: recovered exists
    // before cleanup binds to it. services.cameras is dereferenced here, so the caller must have
    // ruled out null. The frame listener is set in the body, when every member it uses is
    // complete.
    explicit State(const StationServices& services)
        : capture(*services.cameras, services.jpegDecoders, services.clock),
          engine(services.scanners, services.clock),
          recorder(services.writers, services.clock),
          cleanup(cleanupRun(services, recovered)),
          photos(services.pngEncoders, services.wallClock) {
        // Frames go from the capture thread straight to the engine and the recorder: nothing
        // that holds up the window's thread can leave a gap in a video.
        capture.setFrameListener([this](const FramePtr& frame) {
            // In scan-gun mode the flag is false: the engine gets no frames, while the recorder
            // still receives each one.
            if (scanFrames.load()) {
                engine.submitFrame(frame);
            }
            recorder.pushFrame(frame);
        });
    }
    // The capture thread uses the engine and the recorder: it ends before either goes.
    ~State() { capture.close(); }

    RecoveredVideos recovered;  // outlives the cleanup thread that fills it
    NativeCapture capture;
    ScanEngine engine;
    RecordingController recorder;
    ScanHandoff handoff;
    VideoCleanupThread cleanup;
    PhotoTaker photos;
    // Written by the UI thread and read by the frame listener on the capture thread, hence atomic.
    // It is declared after capture and so destroyed before it; closing the capture in ~State()
    // first keeps the listener from reading a dead flag.
    std::atomic<bool> scanFrames{false};

    // Both indexes point into cameras_ and modes_. detectCameras() resets them whenever it
    // replaces the lists, and start() checks them against the sizes before use.
    std::size_t cameraIndex = kNone;
    std::size_t modeIndex = kNone;
    double frameRate = 0.0;  // of the mode the camera was opened with

    // Set when detection finds nothing or an open camera is lost; it makes the next start() list
    // the cameras again.
    bool cameraMissing = false;
    // Keeps the polling tick from raising the same alert about sixty times a second. A successful
    // detection or start clears it, so a later loss is reported again.
    bool cameraAlertShown = false;
    // The preferred camera changed in the settings but the list was not rebuilt yet. A running
    // camera is left alone, and the next start() picks up the change.
    bool cameraListStale = false;
    bool lostSaveWaiting = false;  // a lost camera's recording outlasted the wait
    // Start of the idle period: renewed by a detection, by a start, and by each tick on which a
    // recording or photo is in progress.
    Ticks lastActivity = 0;

    // Holds a value from the moment a number is accepted until the photo is sent or the session
    // ends. While it is set, scan-gun lines are ignored.
    std::optional<PendingPhoto> photo;
    std::uint64_t lastSnapshotSequence = 0;
    std::vector<std::pair<std::string, FramePtr>> readFrames;  // newest first

    // Time at which the last run was started, not finished, so the hourly interval includes the
    // run's own duration.
    Ticks lastCleanupTicks = 0;
    bool cleanupWanted = false;  // asked for while a run was still going

    std::vector<StationAlert> alerts;
    std::vector<StationEvent> events;
};

PackingStation::PackingStation(AppSettings settings, StationServices services)
    : settings_(std::move(settings)), services_(std::move(services)) {
    // Has to come before State is created, because State's constructor dereferences this pointer.
    if (services_.cameras == nullptr) {
        throw std::invalid_argument("PackingStation needs a camera directory");
    }
    // The struct has a default clock, but a caller can still assign an empty function, and calling
    // that would throw. The defaults go into services_ before State copies the clock into the
    // capture, engine and recorder, so that all of them share one time base.
    if (!services_.clock) {
        services_.clock = nowTicks;
    }
    if (!services_.availableBytes) {
        services_.availableBytes = availableDiskBytes;
    }
    state_ = std::make_unique<State>(services_);
    state_->lastCleanupTicks = services_.clock();  // the hourly run counts from here
    state_->handoff.setDuplicateScanSeconds(
        static_cast<std::int32_t>(settings_.duplicateScanSeconds));
    state_->engine.setStrictConfirmation(settings_.improveScanAccuracy);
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

// Keeps the state, the button text and cameraRunning in step. The status text, its tone and
// startStopEnabled are left untouched, so each caller sets those itself.
void PackingStation::setState(StationState state) {
    view_.state = state;
    view_.startStopText = buttonText(state);
    view_.cameraRunning = state == StationState::Scanning;
}

// Selects the preferred camera by its symbolic link, or the first one when it is not listed, and
// then a mode. If listing the cameras throws, the earlier lists and selection stay as they were,
// because they are replaced only after the call succeeds.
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
        setState(StationState::NoCamera);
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
    // recommendModeIndex() is called only for a list that has entries. If the modes cannot be read
    // or there are none, modeIndex stays kNone and start() returns without opening the camera.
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
    // The saved mode belongs to the saved camera. If that camera is unplugged and index 0 is used
    // instead, the recommended mode applies even when the other camera offers a mode with the same
    // label.
    if (camera.symbolicLink == settings_.preferredCamera) {
        for (std::size_t i = 0; i < modes_.size(); ++i) {
            if (modeLabel(modes_[i]) == settings_.preferredMode) {
                s.modeIndex = i;
                break;
            }
        }
    }
    view_.startStopEnabled = true;
    // Only NoCamera turns into Idle here. After a lost camera, the CameraLost state and its
    // reconnect button remain until start() has opened the camera.
    if (view_.state == StationState::NoCamera) {
        setState(StationState::Idle);
    }
}

void PackingStation::startCleanup() {
    requestCleanup();
}

void PackingStation::requestCleanup() {
    State& s = *state_;
    if (s.cleanup.running()) {
        // Never wait for a run on this thread; the next tick starts the wanted one.
        s.cleanupWanted = true;
        return;
    }
    s.cleanupWanted = false;
    s.lastCleanupTicks = services_.clock();
    s.cleanup.start(
        {settings_.dataDirectory, settings_.videoRetentionDays, settings_.deleteOldWhenLowSpace});
}

// Called before a recording opens. A free-space query that gives no value counts as enough space,
// and the cleanup runs on its own thread, so the recording does not wait for space to be freed.
void PackingStation::cleanIfLowOnSpace() {
    if (!settings_.deleteOldWhenLowSpace) {
        return;
    }
    const std::optional<std::uint64_t> available =
        services_.availableBytes(std::filesystem::path(settings_.dataDirectory));
    if (available && *available < kLowSpaceStartBytes) {
        requestCleanup();
    }
}

// Waits only for the current run. A further run noted in cleanupWanted is started by the next
// tick().
void PackingStation::waitForCleanup() {
    state_->cleanup.wait();
}

// Decides by the capture and not by the shown state: a camera that has just failed may still be
// shown as scanning, and the button then starts it again.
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
    // Reached with nothing selected when, for example, detection failed or the camera has no
    // modes. Nothing has been changed yet, so the view keeps the message that detection left
    // there.
    if (s.cameraIndex == kNone || s.modeIndex == kNone || s.cameraIndex >= cameras_.size() ||
        s.modeIndex >= modes_.size()) {
        return;
    }
    try {
        const CameraInfo& camera = cameras_[s.cameraIndex];
        const VideoMode& mode = modes_[s.modeIndex];
        // Records what is really being opened, which may be the fallback camera or the recommended
        // mode. This happens before the open, so the choice is kept even if the open fails.
        settings_.preferredCamera = camera.symbolicLink;
        settings_.preferredMode = modeLabel(mode);
        if (services_.saveSettings) {
            try {
                services_.saveSettings(settings_);
            } catch (const std::exception&) {
                // A preference that could not be saved does not stop the camera.
            }
        }
        if (isPhotoMode(settings_)) {
            // A photo closes the camera while its parcel may still be in view: the number and
            // how long it was out of view carry over, so it is not photographed again.
            s.handoff.resumeScan();
        } else {
            s.handoff.reset();
        }
        // Leftovers of the previous session go before the first new frame arrives; otherwise a
        // photo could be given a read frame from a parcel scanned earlier.
        s.photo.reset();
        s.readFrames.clear();
        s.lastSnapshotSequence = 0;
        s.lostSaveWaiting = false;
        // The engine is started and scanFrames set before capture.open(), because the capture
        // thread may deliver frames as soon as the camera is open, and the listener would withhold
        // them from the engine while the flag is still false.
        if (isCameraScanning(settings_)) {
            s.engine.startScanning();
            s.engine.resetResults();
        }
        s.scanFrames = isCameraScanning(settings_);
        view_.previewFrame.reset();
        s.capture.open(camera, mode);
        s.frameRate = mode.frameRate();
        view_.labelZoom = {};
        view_.currentTrackingNumber = s.handoff.currentTrackingNumber();
        s.lastActivity = services_.clock();
        setState(StationState::Scanning);
        view_.startStopEnabled = true;
        view_.statusText = isCameraScanning(settings_) ? text::kWaitingScan : text::kWaitingScanGun;
        view_.statusTone = StatusTone::Neutral;
        s.cameraMissing = false;
        s.cameraAlertShown = false;
    } catch (const std::exception& error) {
        // The engine may already be scanning when the open throws. stop() undoes that and leaves
        // the station Idle; the reason reaches the packer through the alert.
        s.alerts.push_back({"打开摄像头失败", error.what(), false});
        stop();
    }
}

// Blocks the calling thread while a recording is being saved, for at most
// recorderWaitMilliseconds. A time-out adds an alert but does not end the shut-down. A photo still
// waiting is dropped, so a caller that wants it must send it first, as completePhoto() does.
void PackingStation::stop(const std::function<void()>& beforeWait) {
    State& s = *state_;
    if (s.recorder.isBusy()) {
        view_.statusText = text::kSavingRecording;
        // The status text is already set at this point, so the callback can paint it before the
        // thread blocks.
        if (beforeWait) {
            beforeWait();
        }
        s.recorder.stopRecording(false, {});
        if (!s.recorder.waitUntilIdle(services_.recorderWaitMilliseconds)) {
            s.alerts.push_back({"录像异常", "录像保存超时，程序已保留临时文件。", false});
        }
    }
    s.handoff.resetVote();
    s.photo.reset();
    s.scanFrames = false;
    s.engine.stopScanning();
    s.capture.close();
    view_.previewFrame.reset();
    // The station ends in Idle. A caller that wants another state sets it after stop() returns, as
    // the idle close does.
    setState(StationState::Idle);
    view_.statusText = text::kStopped;
    // Collected here so that the file this stop has just finished is already among the next
    // takeEvents().
    collectRecordingOutcomes();
}

void PackingStation::applySettings(AppSettings settings) {
    State& s = *state_;
    // Both comparisons need the old settings, so they come before the move overwrites them.
    const bool cameraChanged = settings.preferredCamera != settings_.preferredCamera;
    const bool scanModeChanged = settings.scanMode != settings_.scanMode;
    settings_ = std::move(settings);
    s.handoff.setDuplicateScanSeconds(static_cast<std::int32_t>(settings_.duplicateScanSeconds));
    s.engine.setStrictConfirmation(settings_.improveScanAccuracy);
    if (cameraChanged) {
        s.cameraListStale = true;
    }
    // Only a changed scan mode restarts a running camera. If the camera changed as well, the
    // start() in here also rebuilds the list; if only the camera changed, the session goes on with
    // the old one.
    if (s.capture.isRunning() && scanModeChanged) {
        stop();
        start();
    }
    requestCleanup();
    if (s.cameraListStale && !s.capture.isRunning()) {
        detectCameras();
        s.cameraListStale = false;
    }
}

// The camera is not restarted: the next accepted number simply follows the new mode. Leaving photo
// mode also ends a label zoom that may still be showing.
void PackingStation::setBusinessMode(std::string mode) {
    settings_.businessMode = std::move(mode);
    if (!isPhotoMode(settings_)) {
        view_.labelZoom = {};
    }
}

void PackingStation::onScanGunLine(const std::string& line) {
    State& s = *state_;
    // The length counts bytes. A line is also dropped while a photo is waiting, so a gun read
    // cannot replace the pending number or bring its photo forward.
    if (line.size() < 5 || s.photo || !s.capture.isRunning()) {
        return;
    }
    const Ticks now = services_.clock();
    const HandoffOutcome outcome = s.handoff.onScanGunNumber(
        line, {now, view_.previewFrame != nullptr, s.recorder.isBusy(), false});
    view_.currentTrackingNumber = s.handoff.currentTrackingNumber();
    if (outcome.action != HandoffOutcome::Action::None) {
        // A gun read has no candidate boxes, so the zoom region is centred on the frame.
        triggerAction(s.handoff.currentTrackingNumber(), {}, false, now);
    }
}

void PackingStation::tick() {
    State& s = *state_;
    const Ticks now = services_.clock();
    collectPhotos();
    // If a run is still going, requestCleanup() just notes the wish again, so this can be repeated
    // on every tick without waiting.
    if (s.cleanupWanted || now - s.lastCleanupTicks >= kCleanupIntervalTicks) {
        requestCleanup();
    }

    // 1. Idle close.
    if (s.capture.isRunning()) {
        // Work in progress renews the activity time, so the idle period is counted from the end of
        // a recording or photo and not from its start.
        const bool busy = s.recorder.isBusy() || s.photo || s.photos.busy();
        if (busy) {
            s.lastActivity = now;
        }
        // Widened to 64 bits before the multiplication so that large minute values cannot
        // overflow. 10 minutes give 600,000 ms; 0 turns the idle close off.
        const std::int64_t idleLimitMs =
            static_cast<std::int64_t>(settings_.idleCameraMinutes) * 60'000;
        if (idleLimitMs != 0 && !busy) {
            const std::int64_t sinceActivity = ticksToMilliseconds(now - s.lastActivity);
            const std::int64_t sinceInput =
                services_.userIdleMilliseconds ? services_.userIdleMilliseconds() : sinceActivity;
            // Both times must reach the limit. With 10 minutes set, a last recording 12 minutes
            // ago (720,000 ms) and a mouse movement 3 minutes ago (180,000 ms), the camera stays
            // open. Without an input source, sinceInput equals sinceActivity and the station's own
            // time decides alone.
            if (sinceActivity >= idleLimitMs && sinceInput >= idleLimitMs) {
                stop();
                // Comes after stop(), which has just set Idle and its own status text.
                setState(StationState::IdleClosed);
                view_.statusText = text::kIdleClosed;
                return;
            }
        }
    }

    if (s.capture.isRunning()) {
        // 2.1 The newest frame for the preview (the engine and the recorder have it already).
        const Ticks t0 = services_.clock();
        // Taken before the reads are handled, because the handoff, the label zoom and the
        // recording's frame size all use the preview frame. Comparing pointers skips a frame that
        // is already shown.
        if (FramePtr frame = s.capture.latestFrame(); frame && frame != view_.previewFrame) {
            view_.previewFrame = std::move(frame);
        }
        // 2.2 Camera reads, the photo moment and the status line.
        if (isCameraScanning(settings_)) {
            handleCameraReads(t0);
        }
        completePhoto(now);
        // Asked again because completePhoto() closes the camera after sending a photo, in which
        // case the running-camera status must not overwrite the stopped one.
        if (s.capture.isRunning()) {
            updateStatusLine();
            collectRecordingOutcomes();
            return;
        }
    }

    // 3. The camera does not run.
    handleStoppedCamera();
    collectRecordingOutcomes();
}

// Runs on each tick without a camera and sorts out why it is closed. An unexpected end is
// recognised by the state still being Scanning, since every intended stop has changed it by then.
// A loss is handled once: it sets CameraLost, and later ticks return early unless its recording is
// still being saved.
void PackingStation::handleStoppedCamera() {
    State& s = *state_;
    view_.cameraRunning = false;
    if (view_.state == StationState::NoCamera && cameras_.empty() && !s.cameraAlertShown) {
        s.cameraAlertShown = true;
        s.alerts.push_back(
            {"未发现摄像头",
             "没有检测到可用摄像头。\n\n请连接摄像头并检查 USB、电源，然后点击“开始扫码”重新检测。",
             true});
    }
    if (view_.state == StationState::CameraLost && s.lostSaveWaiting) {
        // The lost camera's recording outlasted the wait: look again each tick, never wait.
        if (s.recorder.isBusy()) {
            return;
        }
        s.lostSaveWaiting = false;
        view_.statusText = text::kCameraLost;
    } else if (view_.state != StationState::Scanning) {
        return;  // stopped by the packer, the idle time or a photo: nothing was lost
    } else {
        // The camera stopped by itself while scanning.
        const CaptureStats stats = s.capture.stats();
        // An end without an error code is treated like the end of the stream.
        if (!isFailure(stats.lastError) || stats.lastError == kStatusEndOfStream) {
            // A file source played to its end: the end of the session, not a lost camera, so
            // a running recording is saved normally.
            stop();
            return;
        }
        s.cameraMissing = true;
        s.photo.reset();
        s.scanFrames = false;
        setState(StationState::CameraLost);
        view_.startStopEnabled = true;
        view_.statusText = text::kCameraLost;
        view_.statusTone = StatusTone::Alert;
        if (s.recorder.isBusy()) {
            s.recorder.stopRecording(true, std::string(recording_text::kCameraInterrupted));
            if (!s.recorder.waitUntilIdle(services_.recorderWaitMilliseconds)) {
                view_.statusText = text::kCameraLostSaveTimeout;
                // The disconnect alert is held back, as it says the recording has stopped. Each
                // later tick looks at the recorder, and on the first one that finds it idle the
                // status returns to the camera-lost text and the alert is raised.
                s.lostSaveWaiting = true;
                return;
            }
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

// Asks the recorder to finish and returns at once; the saved file is reported by a later
// collection of outcomes. The result is false when nothing is being recorded, including when a
// recording is already being saved.
bool PackingStation::endRecording() {
    const RecordingState state = state_->recorder.readStatus().state;
    if (state != RecordingState::Starting && state != RecordingState::Recording &&
        state != RecordingState::Switching) {
        return false;
    }
    // The number stays current: it records again only after it left view for the duplicate
    // interval, as after the length limit.
    state_->recorder.stopRecording(false, {});
    return true;
}

// Tells the handoff whether the current number already has its recording. One that is being saved
// or has failed does not count, nor does one that runs under another number.
bool PackingStation::recorderRecording(const std::string& number) const {
    const RecordingStatus status = state_->recorder.readStatus();
    const bool wanted = status.state == RecordingState::Starting ||
                        status.state == RecordingState::Recording ||
                        status.state == RecordingState::Switching;
    return wanted && status.trackingNumber == number;
}

void PackingStation::handleCameraReads(Ticks now) {
    State& s = *state_;
    const ScanSnapshot snapshot = s.engine.readSnapshot();
    // Several ticks can see the same snapshot. Only a newly finished frame updates the kept
    // frames, while the handoff below is polled on every tick.
    if (snapshot.frameSequence != s.lastSnapshotSequence) {
        s.lastSnapshotSequence = snapshot.frameSequence;
        if (isPhotoMode(settings_) && !snapshot.text.empty() && snapshot.frame) {
            // The newest frame that shows each number: what its photo may show.
            auto& frames = s.readFrames;
            // Removing the old entry first keeps one frame per number, newest first. With C, B, A
            // stored, reading D gives D, C, B and drops A; reading B again then gives B, D, C.
            std::erase_if(frames, [&](const auto& entry) { return entry.first == snapshot.text; });
            frames.insert(frames.begin(), {snapshot.text, snapshot.frame});
            if (frames.size() > kReadFramesKept) {
                frames.pop_back();
            }
        }
    }
    const std::string& current = s.handoff.currentTrackingNumber();
    // Worked out before onCameraPoll(), since the poll itself may change the current number.
    const bool actionRunning = isPhotoMode(settings_) ? (s.photo && s.photo->number == current)
                                                      : recorderRecording(current);
    const HandoffOutcome outcome = s.handoff.onCameraPoll(
        snapshot, {now, view_.previewFrame != nullptr, s.recorder.isBusy(), actionRunning});
    view_.currentTrackingNumber = s.handoff.currentTrackingNumber();
    // A corrected number applies to the work already under way, so nothing is started anew: the
    // waiting photo or the running recording takes over the new number.
    if (outcome.renamedTo) {
        if (isPhotoMode(settings_) && s.photo) {
            s.photo->number = *outcome.renamedTo;
        } else {
            s.recorder.changeTrackingNumber(*outcome.renamedTo);
        }
        s.events.push_back({StationEvent::Kind::Changed, now, *outcome.renamedTo});
    }
    if (outcome.action != HandoffOutcome::Action::None) {
        triggerAction(s.handoff.currentTrackingNumber(), snapshot.overlay, true, now);
    }
}

// Carries out the mode's action for a number the handoff has accepted. The Read event is queued
// first so that it precedes any failure or beep it leads to, and the zoom is set up before the
// recording options are built from it.
void PackingStation::triggerAction(const std::string& number,
                                   const std::vector<CandidateBox>& boxes, bool cameraRead,
                                   Ticks now) {
    State& s = *state_;
    s.events.push_back({StationEvent::Kind::Read, now, number});
    setUpLabelZoom(number, boxes, now);
    if (isPhotoMode(settings_)) {
        // The next parcel came before the last one's photo moment: that photo is taken now,
        // from what showed its own label.
        sendPendingPhoto();
        s.photo = PendingPhoto{number, services_.clock() + kPhotoDelayTicks};
        view_.statusText = text::kPhotoArmed;
        return;
    }
    cleanIfLowOnSpace();
    const RecordingOptions options = recordingOptionsFor(view_.labelZoom, settings_);
    const FramePtr& frame = view_.previewFrame;
    RecordingStart start;
    start.dataDirectory = settings_.dataDirectory;
    start.trackingNumber = number;
    // The size comes from the newest preview frame and is 0 x 0 when none has arrived yet.
    start.frameWidth = frame ? static_cast<std::uint32_t>(frame->width) : 0;
    start.frameHeight = frame ? static_cast<std::uint32_t>(frame->height) : 0;
    start.frameRate = s.frameRate;
    start.maxSeconds = settings_.maxRecordingSeconds;
    start.watermarkOn = settings_.trackingWatermark;
    start.watermarkRed = settings_.watermarkColor != kWatermarkColorWhite;
    start.options = options;
    std::string error;
    const bool started = s.recorder.startRecording(std::move(start), error);
    // A failed start is reported twice on purpose of use: as an alert for the message box and as a
    // Failed event for the event list. It returns before the beep, so a beep means that a
    // recording has started.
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

// Hands the waiting photo to the photo thread with two possible images: the newest preview frame
// and, if one is kept, the frame in which this number was read. It does not depend on the
// deadline, so it also serves a photo cut short by the next parcel.
void PackingStation::sendPendingPhoto() {
    State& s = *state_;
    if (!s.photo) {
        return;
    }
    PhotoJob job;
    job.trackingNumber = s.photo->number;
    job.dataDirectory = settings_.dataDirectory;
    job.latestFrame = view_.previewFrame;
    for (const auto& [text, frame] : s.readFrames) {
        if (text == job.trackingNumber) {
            job.readFrame = frame;
        }
    }
    job.quickRead = s.engine.quickRead();
    // Cleared before take(), so that a throw leaves no pending photo behind for the next tick to
    // try again.
    s.photo.reset();
    try {
        s.photos.take(std::move(job));
    } catch (const std::exception& error) {
        const std::string message = error.what();
        s.events.push_back({StationEvent::Kind::Failed, services_.clock(), message});
        // std::make_format_args() binds to lvalues, so the message needs a named variable; vformat
        // is used because the pattern is not a literal at this point.
        view_.statusText = std::vformat(photo_text::kFailedStatus, std::make_format_args(message));
        view_.statusTone = StatusTone::Alert;
    }
}

void PackingStation::completePhoto(Ticks now) {
    State& s = *state_;
    // Without a preview frame the photo stays pending even past its deadline and is taken on the
    // first tick that has one.
    if (!s.photo || !view_.previewFrame || now < s.photo->deadline) {
        return;
    }
    // Must come before stop(), which discards both the pending photo and the preview frame it
    // needs.
    sendPendingPhoto();
    // As after every photo, the camera closes; the next parcel starts with the button.
    stop();
}

void PackingStation::collectPhotos() {
    State& s = *state_;
    for (PhotoResult& result : s.photos.takeResults()) {
        const Ticks now = services_.clock();
        // The photo's number is still the current one unless a newer parcel came meanwhile,
        // which stays current.
        if (result.outcome.saved) {
            s.events.push_back({StationEvent::Kind::Saved, now, utf8FromPath(result.outcome.path)});
        } else {
            s.events.push_back({StationEvent::Kind::Failed, now, result.outcome.error});
        }
        // While a newer photo is waiting, the older result only adds its event and leaves the
        // status line to the newer parcel.
        if (!s.photo) {
            view_.statusText = result.outcome.statusText;
            view_.statusTone =
                statusTone(false, !result.outcome.saved, !view_.currentTrackingNumber.empty());
        }
    }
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
    // Needs both conditions: reaching the limit counts only once the file has been saved.
    line.savedAtLimit = status.state == RecordingState::Saved && status.limitReached;
    line.maxRecordingSeconds = settings_.maxRecordingSeconds;
    view_.statusText = statusLineText(line);
    view_.statusTone =
        statusTone(state_->cameraMissing, failed, !view_.currentTrackingNumber.empty());
}

// Called by stop() as well as on ticks. Taking the outcomes empties the recorder's list, so each
// is reported once, stamped with the time of collection and not of saving.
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

Ticks PackingStation::scannedFrameTicks() const {
    const ScanSnapshot snapshot = state_->engine.readSnapshot();
    return snapshot.frame ? snapshot.frame->arrivalTicks : 0;
}

bool PackingStation::scanningFrames() const {
    // Both parts are needed: the flag stays set for a moment after a camera fails, until the next
    // tick notices.
    return state_->capture.isRunning() && state_->scanFrames.load();
}

bool PackingStation::photoBusy() const {
    return state_->photo.has_value() || state_->photos.busy();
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
    // Recovered videos are fetched only here, so they follow the events already queued and carry
    // the time of this call.
    collectRecoveredVideos();
    return std::exchange(state_->events, {});
}

void PackingStation::collectRecoveredVideos() {
    State& s = *state_;
    std::vector<std::string> paths;
    {
        // The lock covers only the exchange; the events are built from the local list afterwards,
        // so the cleanup thread is hardly held up.
        const std::lock_guard lock(s.recovered.mutex);
        paths = std::exchange(s.recovered.paths, {});
    }
    const Ticks now = services_.clock();
    for (std::string& path : paths) {
        s.events.push_back({StationEvent::Kind::Recovered, now, std::move(path)});
    }
}

}  // namespace lumenfold
