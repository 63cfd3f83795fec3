#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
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
    Switching = 3,    ///< another number came; its file is about to be opened
    Saving = 4,       ///< finishing the file after a stop or the length limit
    Saved = 5,        ///< the last file was saved
    Interrupted = 6,  ///< saved, but stopped by an interruption or with a warning
    Failed = 7,       ///< the last file could not be opened or saved
};

/// Display text of a state ("录像状态未知" for a value outside the enumeration).
std::string_view recordingStateText(RecordingState state);

/// A copy of what the recorder publishes, read by the main window on every poll tick. The
/// state, number, message and frame count are those of the current recording (the newest
/// one asked for); files that ended earlier are finished behind it and counted in
/// filesFinishing, and each one's end is reported by takeOutcomes.
struct RecordingStatus {
    RecordingState state = RecordingState::Waiting;
    std::string trackingNumber;          ///< number shown with the state
    std::string lastSavedPath;           ///< last finished video; kept across later failures
    std::string message;                 ///< error or warning of the current file, else empty
    std::uint64_t framesWritten = 0;     ///< frames in the current (or last) file
    std::uint64_t framesHandedOver = 0;  ///< frames dropped unrecorded: the queue was full
    bool limitReached = false;           ///< the current file ended at its maximum length
    std::uint32_t filesFinishing = 0;    ///< ended files not yet finished and reported

    /// States 1 to 4, or a file still being finished: the recorder has work in hand.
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

/// Camera frames the recorder holds for the encoder when it falls behind (a key frame, a busy
/// processor, a file being opened): up to a second of camera time and at most this many bytes
/// of pixels (about 30 frames of 1920 x 1080; 4K frames hit the byte bound first). Beyond
/// that the oldest frame goes and is counted in framesHandedOver.
inline constexpr Ticks kFrameQueueTicks = kTicksPerSecond;
inline constexpr std::size_t kFrameQueueBytes = 256u * 1024 * 1024;

/// Turns tracking numbers into evidence videos. Commands change only the *wanted* state; the
/// recorder thread reconciles the *actual* state with it (opens, writes, switches) and
/// publishes a status that the UI polls. A file that ends (stopped, switched, at its limit,
/// failed) goes to the finisher thread, which finalises the ended files one after the other in
/// the order they ended, while the recorder thread has already opened the next one. Nothing
/// calls back.
///
/// Threads: the UI thread calls the commands; the recorder thread owns the open writer; the
/// finisher thread owns the writer it finalises. Everything else (wanted and actual state, the
/// frame queue, the ended files, the status, the outcomes) is guarded by mutex_.
class RecordingController {
  public:
    /// Starts the recorder and finisher threads, which wait for work. Throws
    /// std::system_error when a thread cannot be started.
    explicit RecordingController(RecordingWriterFactory writerFactory, TickClock clock = nowTicks);
    /// Stops wanting a recording as an interruption ("程序退出") and waits, without a time
    /// limit, until every ended file is finished.
    ~RecordingController();

    RecordingController(const RecordingController&) = delete;
    RecordingController& operator=(const RecordingController&) = delete;

    /// Wants a recording of start.trackingNumber. False with the error text when the number
    /// cannot be a file name or the data directory is not usable; true (also when nothing
    /// changes because the number is already recorded or being saved) otherwise. A file of
    /// another number that is open ends, and the new one opens at once.
    bool startRecording(RecordingStart start, std::string& error);

    /// Files the wanted recording under another number: a running file ends and a new one
    /// starts, with a length limit counted from now; a file still being opened takes the new
    /// number. Ignored when nothing is wanted or the number cannot be a file name.
    void changeTrackingNumber(std::string trackingNumber);

    /// Stops wanting a recording; an open file ends (frames offered before are still written)
    /// and is finished. interrupted decides between the states saved and interrupted, reason
    /// becomes the message of an interrupted file.
    void stopRecording(bool interrupted, std::string reason);

    /// Offers the newest camera frame to the recorder; dropped while nothing is wanted. Frames
    /// wait in a queue (kFrameQueueTicks, kFrameQueueBytes) until the encoder takes them.
    void pushFrame(FramePtr frame);

    /// Waits until nothing is wanted, opened or open and every ended file is finished. False on
    /// time-out (the recorder keeps working).
    bool waitUntilIdle(std::uint32_t timeoutMilliseconds);

    /// A copy of the published status.
    RecordingStatus readStatus() const;

    /// Whether a file is being opened, written or finished (RecordingStatus::isBusy).
    bool isBusy() const;
    /// Whether an offered frame still waits for the encoder while a recording is wanted.
    bool frameWaiting() const;

    /// Every file that ended since the last call, in the order they ended (an open that failed
    /// counts as a file). The published status shows only the current recording; a poll that
    /// misses a short-lived state still learns of each file here.
    std::vector<RecordingOutcome> takeOutcomes();

    /// What destruction does, for callers that still want to read the status afterwards:
    /// stops as an interruption ("程序退出"), finishes every ended file and ends both threads.
    /// Later commands are not acted on; calling it again does nothing.
    void shutdown();

  private:
    // A frame and the recording it was offered to.
    struct QueuedFrame {
        FramePtr frame;
        std::uint64_t generation = 0;
    };
    // A file that ended and waits for the finisher, or an open that failed, whose outcome
    // waits behind the files that ended before.
    struct EndedFile {
        std::unique_ptr<RecordingWriter> writer;  // moved to the finisher while it finalises
        bool opened = false;                      // false: the open failed with `reason`
        RecordingRequest actual;
        bool interrupted = false;
        std::string reason;
    };

    void recorderMain();
    void finisherMain();
    void stopWantingLocked(bool interrupted, std::string reason);
    void dropFramesLocked(const std::function<bool(const QueuedFrame&)>& which,
                          std::vector<FramePtr>& dropped);
    bool staleFrontLocked() const;
    bool idleLocked() const;

    RecordingWriterFactory writerFactory_;
    TickClock clock_;

    mutable std::mutex mutex_;
    std::condition_variable work_;      // the recorder waits on it
    std::condition_variable finisher_;  // the finisher waits on it
    std::condition_variable done_;      // waitUntilIdle waits on it

    bool exit_ = false;
    bool finisherExit_ = false;
    bool interrupted_ = false;
    std::string reason_;
    std::uint64_t generationCounter_ = 0;

    bool want_ = false;
    RecordingRequest wanted_;

    bool opening_ = false;  // the recorder is opening a file (not yet active_)
    bool active_ = false;   // a file is open on the recorder thread
    RecordingRequest actual_;
    std::optional<std::string> fileFailure_;  // why the open file must end now

    std::deque<QueuedFrame> frames_;            // oldest first; generations never fall
    std::size_t frameBytes_ = 0;                // pixels held in frames_
    std::optional<std::uint64_t> lastOffered_;  // sequence of the newest frame queued

    std::deque<EndedFile> ended_;  // the front one is being finalised

    // The recording the status shows: the newest one asked for, or the open file after a stop
    // cancelled a switch that had not opened yet.
    std::uint64_t statusGeneration_ = 0;
    RecordingStatus status_;
    std::vector<RecordingOutcome> outcomes_;

    std::thread finisherThread_;
    std::thread recorderThread_;
};

}  // namespace lumenfold
