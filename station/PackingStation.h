#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/DecodedFrame.h"
#include "base/Ticks.h"
#include "capture/CameraEnumeration.h"
#include "capture/JpegDecoder.h"
#include "capture/MediaServices.h"
#include "capture/NativeCapture.h"
#include "capture/VideoMode.h"
#include "engine/ScanEngine.h"
#include "evidence/LocalTime.h"
#include "evidence/VideoCleanup.h"
#include "record/PngEncoder.h"
#include "record/RecordingController.h"
#include "record/RecordingRecovery.h"
#include "record/RecordingWriter.h"
#include "settings/AppSettings.h"
#include "station/LabelZoom.h"
#include "station/StatusLine.h"

namespace lumenfold {

/// Everything the station reaches outside itself. The application fills it with the real
/// devices, the replay with the file camera; tests with doubles.
struct StationServices {
    CameraDirectory* cameras = nullptr;  ///< the cameras to list and open; must outlive the station
    JpegDecoderFactory jpegDecoders;     ///< MJPEG decoder per capture thread
    FrameScannerFactory scanners;        ///< the per-frame scan cascade of the engine thread
    RecordingWriterFactory writers;      ///< MP4 writer per recording
    PngEncoderFactory pngEncoders;       ///< PNG encoder per photo
    /// Poll-tick time (100 ns ticks); also stamps the camera frames, so frame times, the vote,
    /// the duplicate interval and the recording limit share one clock.
    std::function<Ticks()> clock = nowTicks;
    WallClock wallClock = systemWallClock();  ///< local time for photo names
    /// Milliseconds since the user last touched keyboard or mouse; null: idle close only counts
    /// the station's own activity.
    std::function<std::int64_t()> userIdleMilliseconds;
    /// Runs the retention cleanup; null: the real cleanup of the evidence tree.
    VideoCleanupThread::Job cleanupJob;
    /// Finishes the recordings an earlier run left in tmp/ (makeRecordingRecovery in the
    /// product); run on the cleanup thread before the retention cleanup, each recovered video
    /// becomes a Recovered event. null: nothing is recovered.
    RecordingRecovery recoverRecordings;
    /// Saves the settings (the preferred camera and mode at start); null: not saved.
    std::function<void(const AppSettings&)> saveSettings;
    /// How long a stop or a lost camera waits for the recording to be saved before it reports
    /// the time-out (the file stays as it is).
    std::uint32_t recorderWaitMilliseconds = 15000;
    /// Free bytes on the data directory's volume, asked before each recording opens: below
    /// the low-space start the cleanup runs at once.
    FreeSpaceProbe availableBytes = availableDiskBytes;
};

/// What the station is doing, which decides the start/stop button.
enum class StationState {
    Idle,        ///< camera closed, "开始扫码"
    NoCamera,    ///< detection found no camera, "重新检测"
    CameraLost,  ///< the open camera failed, "重新连接"
    IdleClosed,  ///< closed after idle time, "恢复扫码"
    Scanning,    ///< camera open, "停止扫码"
};

/// A message box the window shows (once) and, optionally, the error beep before it.
struct StationAlert {
    std::string title;
    std::string text;
    bool errorBeep = false;
};

/// Something the packer's parcel went through, in order, for the window and the replay.
struct StationEvent {
    enum class Kind {
        Read,       ///< a tracking number triggered the mode's action (text = number)
        Changed,    ///< the vote moved the current number (text = number)
        Saved,      ///< an evidence file was finished (text = path)
        Recovered,  ///< a recording an earlier run left unfinished was filed (text = path)
        Failed,     ///< a recording or photo failed (text = the message)
        Beep,       ///< the scan beep (beepOnScan)
    };
    Kind kind = Kind::Read;
    Ticks ticks = 0;  ///< station clock when it happened
    std::string text;
};

/// What the main window shows; kept current by every call.
struct StationView {
    StationState state = StationState::Idle;
    std::string statusText = "单号：等待扫码";
    StatusTone statusTone = StatusTone::Neutral;
    std::string startStopText = "开始扫码";
    bool startStopEnabled = true;
    std::string currentTrackingNumber;
    bool cameraRunning = false;
    FramePtr previewFrame;  ///< newest camera frame, null when none
    LabelZoom labelZoom;    ///< zoom region and deadline of the latest read
};

/// The packing station: camera, scan engine, recorder and evidence store driven by the main
/// window's commands and its 16 ms poll tick, without any windowing. The main window and the
/// headless replay both run it, so the product has one code path from camera frames to
/// evidence files.
///
/// Threads: every member is called on one thread (the UI thread); the station's parts run
/// their own threads (capture, engine, recorder, cleanup) and are only polled.
class PackingStation {
  public:
    PackingStation(AppSettings settings, StationServices services);
    /// Stops scanning, finalises any recording (waits for it without a limit), joins the
    /// cleanup, in the teardown order of the application.
    ~PackingStation();

    PackingStation(const PackingStation&) = delete;
    PackingStation& operator=(const PackingStation&) = delete;

    /// Lists the cameras and selects one and its mode (start-up and "重新检测").
    void detectCameras();
    /// Starts the cleanup thread with the current settings (again after a settings change):
    /// the recovery of interrupted recordings, then the retention cleanup.
    void startCleanup();
    /// Waits for the cleanup thread's run to end; its recovered videos are among the next
    /// takeEvents().
    void waitForCleanup();

    /// The start/stop button: stops a running camera (beforeWait as for stop), else starts it.
    void startOrStop(const std::function<void()>& beforeWait = {});
    /// Opens the selected camera and starts scanning.
    void start();
    /// Stops scanning and closes the camera; a recording in progress is saved first (up to
    /// 15 s). beforeWait runs before that wait so the window can show the status at once.
    void stop(const std::function<void()>& beforeWait = {});

    /// A saved settings record (settings window, mode switches): cameras are listed again when
    /// the preferred camera changed, a running scan restarts when the scan mode changed, the
    /// cleanup restarts.
    void applySettings(AppSettings settings);

    /// The mode switches: "recording" or "photo" (already saved by the window).
    void setBusinessMode(std::string mode);

    /// A scan-gun line of at least 5 characters.
    void onScanGunLine(const std::string& line);

    /// The poll tick. A camera whose stream ended (a file source played to its end) stops
    /// like the stop button: a running recording is saved normally, no alert. Camera frames do
    /// not wait for it: the capture thread hands each one to the scan engine and the recorder;
    /// the tick only shows the newest and acts on what the engine and the recorder published.
    void tick();

    /// How often the retention and low-space cleanup runs again while the station is up.
    static constexpr Ticks kCleanupIntervalTicks = 3600 * kTicksPerSecond;

    const AppSettings& settings() const { return settings_; }
    const StationView& view() const { return view_; }
    const std::vector<CameraInfo>& cameras() const { return cameras_; }
    const std::vector<VideoMode>& modes() const { return modes_; }
    /// Sequence of the last frame the scan engine finished, 0 before the first.
    std::uint64_t scannedSequence() const;
    /// Station time of the last frame the scan engine finished, 0 before the first.
    Ticks scannedFrameTicks() const;
    /// Whether new frames go to the scan engine (camera scanning, camera running).
    bool scanningFrames() const;
    /// Whether a photo is pending or being saved.
    bool photoBusy() const;
    /// Whether a recording is being opened, written or saved.
    bool recorderBusy() const;
    /// Whether the recorder has not yet taken the newest frame it wants (a faster source than
    /// the recorder would replace it unrecorded).
    bool recorderFrameWaiting() const;
    RecordingStatus recordingStatus() const;
    CaptureStats captureStats() const;

    /// Message boxes to show, oldest first; emptied by the call.
    std::vector<StationAlert> takeAlerts();
    /// Events since the last call, oldest first; emptied by the call.
    std::vector<StationEvent> takeEvents();

  private:
    struct State;

    void setState(StationState state);
    void handleCameraReads(Ticks now);
    void triggerAction(const std::string& number, const std::vector<CandidateBox>& boxes,
                       bool cameraRead, Ticks now);
    void setUpLabelZoom(const std::string& number, const std::vector<CandidateBox>& boxes,
                        Ticks now);
    void completePhoto(Ticks now);
    void sendPendingPhoto();
    void collectPhotos();
    void handleStoppedCamera();
    void requestCleanup();
    void cleanIfLowOnSpace();
    bool recorderRecording(const std::string& number) const;
    void updateStatusLine();
    void collectRecordingOutcomes();
    void collectRecoveredVideos();

    AppSettings settings_;
    StationServices services_;
    StationView view_;
    std::vector<CameraInfo> cameras_;
    std::vector<VideoMode> modes_;
    std::unique_ptr<State> state_;
};

}  // namespace lumenfold
