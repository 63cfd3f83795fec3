#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/DecodedFrame.h"
#include "base/Ticks.h"
#include "record/RecordingRequest.h"
#include "record/RecordingWriter.h"

namespace lumenfold {

/// Published state of the recorder. The values are shown as numbers in diagnostics; keep them.
enum class RecordingState : int {
    Waiting = 0,      ///< waiting for a tracking number (initial)
    Starting = 1,     ///< opening a new file
    Recording = 2,    ///< writing frames
    Switching = 3,    ///< finishing one file because another number came
    Saving = 4,       ///< finishing the file after a stop or the length limit
    Saved = 5,        ///< the last file was saved
    Interrupted = 6,  ///< saved, but stopped by an interruption or with a warning
    Failed = 7,       ///< the last file could not be opened or saved
};

/// Display text of a state ("录像状态未知" for a value outside the enumeration).
std::string_view recordingStateText(RecordingState state);

/// A copy of what the recorder publishes, read by the main window on every poll tick.
struct RecordingStatus {
    RecordingState state = RecordingState::Waiting;
    std::string trackingNumber;          ///< number shown with the state
    std::string lastSavedPath;           ///< last finished video; kept across later failures
    std::string message;                 ///< error or warning of the last file, else empty
    std::uint64_t framesWritten = 0;     ///< frames in the current (or last) file
    std::uint64_t framesHandedOver = 0;  ///< frames replaced in the slot by a newer one
    bool limitReached = false;           ///< the last file ended at its maximum length

    /// States 1 to 4: a file is being opened, written or finished.
    bool isBusy() const;
};

/// How one file ended: finished and saved (possibly interrupted or with a warning), or failed
/// to open or to finish.
struct RecordingOutcome {
    bool ok = false;
    std::string trackingNumber;
    std::string savedPath;  ///< when ok
    std::string message;    ///< the error when not ok; the reason or warning of an interrupted file
};

// Texts of the recorder; shown to the user as they are.
namespace recording_text {
/// Reason of a stop on camera loss (given by the main window).
inline constexpr std::string_view kCameraInterrupted = "摄像头中断";
/// Reason of the stop at destruction.
inline constexpr std::string_view kProgramExit = "程序退出";
/// A frame could not be watermarked (the exception's own text is not shown).
inline constexpr std::string_view kWatermarkFailed = "录像水印绘制失败，已中断并保留录像";
/// Followed by errorText of the microphone's status.
inline constexpr std::string_view kMicrophoneStopped = "麦克风录音中断，已停止并保存当前录像：";
}  // namespace recording_text

/// Monotonic clock in ticks; tests replace it.
using TickClock = std::function<Ticks()>;

/// Turns tracking numbers into evidence videos. Commands change only the *wanted* state; the
/// recorder thread reconciles the *actual* state with it (opens, writes, switches, finishes)
/// and publishes a status that the UI polls. Nothing calls back.
///
/// Threads: the UI thread calls the commands; the recorder thread owns the open writer and the
/// last-taken sequence. Everything else (wanted and actual state, the frame slot, the status)
/// is guarded by mutex_.
class RecordingController {
  public:
    /// Starts the recorder thread, which waits for a request. Throws std::system_error when the
    /// thread cannot be started.
    explicit RecordingController(RecordingWriterFactory writerFactory, TickClock clock = nowTicks);
    /// Stops wanting a recording as an interruption ("程序退出") and waits, without a time
    /// limit, until an open file is finished.
    ~RecordingController();

    RecordingController(const RecordingController&) = delete;
    RecordingController& operator=(const RecordingController&) = delete;

    /// Wants a recording of trackingNumber. False with the error text when the number cannot
    /// be a file name or the data directory is not usable; true (also when nothing changes
    /// because the number is already recorded or being saved) otherwise.
    bool startRecording(std::string dataDirectory, std::string trackingNumber,
                        std::uint32_t frameWidth, std::uint32_t frameHeight, double frameRate,
                        std::uint32_t maxSeconds, bool watermarkOn, bool watermarkRed,
                        RecordingOptions options, std::string& error);

    /// Files the wanted recording under another number: a running file is finished and a new
    /// one started; a file still being opened takes the new number. Ignored when nothing is
    /// wanted or the number cannot be a file name.
    void changeTrackingNumber(std::string trackingNumber);

    /// Stops wanting a recording; an open file is finished. interrupted decides between the
    /// states saved and interrupted, reason becomes the message of an interrupted file.
    void stopRecording(bool interrupted, std::string reason);

    /// Offers the newest camera frame to the recorder; dropped while nothing is wanted or open.
    void pushFrame(FramePtr frame);

    /// Waits until nothing is wanted and no file is open or being finished. False on time-out
    /// (the recorder keeps working).
    bool waitUntilIdle(std::uint32_t timeoutMilliseconds);

    /// A copy of the published status.
    RecordingStatus readStatus() const;

    /// Whether a file is being opened, written or finished (states 1 to 4).
    bool isBusy() const;
    /// Whether the newest offered frame is still in the slot, wanted by a recording and not yet
    /// taken for writing: offering another now would replace it unrecorded.
    bool frameWaiting() const;

    /// Every file that ended since the last call, oldest first. The published status shows only
    /// the latest; a poll that misses a short-lived state still learns of each file here.
    std::vector<RecordingOutcome> takeOutcomes();

    /// What destruction does, for callers that still want to read the status afterwards:
    /// stops as an interruption ("程序退出"), finishes an open file and ends the recorder
    /// thread. Later commands are not acted on; calling it again does nothing.
    void shutdown();

  private:
    void threadMain();
    bool freshFrameWaiting() const;

    RecordingWriterFactory writerFactory_;
    TickClock clock_;

    mutable std::mutex mutex_;
    std::condition_variable work_;  // the recorder waits on it
    std::condition_variable done_;  // waitUntilIdle waits on it

    bool exit_ = false;
    bool interrupted_ = false;
    std::string reason_;
    std::uint64_t generationCounter_ = 0;

    bool want_ = false;
    RecordingRequest wanted_;

    bool active_ = false;  // a file is open or being finished
    RecordingRequest actual_;

    // The newest frame. Not a Mailbox: the recorder only copies the reference and leaves the
    // frame in place, because the hand-over count, the wake-up test and the length limit all
    // look at the frame still in the slot, together with the wanted and actual state.
    FramePtr slot_;
    // Sequence of the frame last written or skipped in the open file; none after an open.
    std::optional<std::uint64_t> lastTaken_;

    RecordingStatus status_;
    std::vector<RecordingOutcome> outcomes_;

    std::thread thread_;
};

}  // namespace lumenfold
