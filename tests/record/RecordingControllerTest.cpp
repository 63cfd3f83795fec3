/*
 * Drives the recording controller with fake file writers and a clock set by hand, then compares
 * its status, its outcomes and the exact order of writer calls. The Harness owns the controller
 * and a Script, which tells the writers how to behave and collects what they were asked to do.
 * Gates in the Script hold a writer inside open, write or finalise: a test closes a gate, triggers
 * the call, waits for its arrival, checks or acts, and opens the gate again. Files are finished on
 * a thread of their own beside the next recording, so tests that fix the log order have to hold or
 * await finishes explicitly.
 */
#include "record/RecordingController.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <format>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "record/ErrorText.h"
#include "tests/support/Gate.h"
#include "tests/support/TempDirectory.h"

namespace lumenfold {
namespace {

using namespace std::chrono_literals;

constexpr auto kSafetyTimeout = 10s;  // only a net: every wait below ends on an event
constexpr std::string_view kNothingWritten = "录像未收到可保存的画面";
// Lies well above zero, so real start times cannot be confused with the 0 a writer reports before
// it is open.
constexpr Ticks kClockStart = 5'000 * kTicksPerSecond;

using test::Gate;

// What the fake writers do and what they saw; shared with the test thread.
struct Script {
    // Guards the lists and the settings a test changes between recordings, such as finaliseError.
    // The gates are used outside it.
    std::mutex mutex;
    std::vector<std::string> log;
    std::vector<RecordingRequest> opened;
    std::vector<RecordingRequest> finalised;
    std::string openError;
    std::set<std::uint64_t> throwOnFrames;  // sequences whose writing throws
    std::set<std::uint64_t> failOnFrames;   // sequences whose writing fails
    std::string writeError = "写入录像帧失败：磁盘已满 (0x80070070)";
    // Read by hasMicrophone without the mutex, so set it before the recording starts.
    bool microphone = false;
    // Returned by pumpAudio once a frame has been written, so the failure meets a file that
    // already has something worth keeping.
    StatusCode pumpFailureAfterFirstFrame = kStatusOk;
    // Takes effect for files with at least one frame; an empty file fails with its own text first.
    // It also wins over finaliseWarning, which accompanies a successful finish.
    std::string finaliseError;
    std::string finaliseWarning;
    Gate openGate;
    Gate writeGate;
    Gate finaliseGate;

    // Takes the mutex itself, so it must not be called with the mutex held. Writer methods that
    // already hold it append to the log directly.
    void record(std::string line) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(line));
    }
};

// Stands in for one file. It counts the frames it accepted, and that count decides in finalise
// whether there is anything to save.
class FakeWriter final : public RecordingWriter {
  public:
    explicit FakeWriter(Script& script) : script_(script) {}

    bool open(const RecordingRequest& request, std::string& error) override {
        // The gate comes before the lock. A writer held here with the mutex taken would block
        // log() and waitLogged() and so the test that has to open the gate.
        script_.openGate.pass();
        std::lock_guard lock(script_.mutex);
        script_.log.push_back(
            std::format("open {} #{}", request.trackingNumber, request.generation));
        // Stored before the error check, so a refused open is listed too and the index matches the
        // order of the open calls.
        script_.opened.push_back(request);
        if (!script_.openError.empty()) {
            error = script_.openError;
            return false;
        }
        // Kept after a successful open; until then startTicks and deadlineTicks report 0.
        request_ = request;
        open_ = true;
        return true;
    }
    void setTrackingNumber(const std::string& trackingNumber) override {
        script_.record("rename " + trackingNumber);
        request_.trackingNumber = trackingNumber;
    }
    bool writeFrame(const FramePtr& frame, std::string& error) override {
        script_.writeGate.pass();
        std::lock_guard lock(script_.mutex);
        // Logged before the frame can throw or fail, so an attempt appears in the log without
        // being counted: a failing frame 2 gives "write 2" and then "finalise A 1".
        script_.log.push_back(std::format("write {}", frame->sequence));
        if (script_.throwOnFrames.contains(frame->sequence)) {
            throw std::runtime_error("watermark text failed");
        }
        if (script_.failOnFrames.contains(frame->sequence)) {
            error = script_.writeError;
            return false;
        }
        ++frames_;
        return true;
    }
    bool hasMicrophone() const override { return script_.microphone; }
    StatusCode pumpAudio() override {
        std::lock_guard lock(script_.mutex);
        // Reads frames_ under the same mutex under which writeFrame changes it.
        return frames_ > 0 ? script_.pumpFailureAfterFirstFrame : kStatusOk;
    }
    void endCapture() override {}
    FinaliseResult finalise(const RecordingRequest& actual) override {
        script_.finaliseGate.pass();
        std::lock_guard lock(script_.mutex);
        // Uses the number passed in, not the one given to open, so the line shows under which name
        // the controller ends the file.
        script_.log.push_back(std::format("finalise {} {}", actual.trackingNumber, frames_));
        script_.finalised.push_back(actual);
        if (frames_ == 0) {
            return {false, {}, std::string(kNothingWritten)};
        }
        if (!script_.finaliseError.empty()) {
            return {false, {}, script_.finaliseError};
        }
        // The warning travels in the error field of a successful result; the controller turns it
        // into an interrupted recording that keeps its path.
        return {true, actual.dataDirectory + "/" + actual.trackingNumber + ".mp4",
                script_.finaliseWarning};
    }
    std::uint64_t framesWritten() const override { return frames_; }
    Ticks startTicks() const override { return open_ ? request_.startTicks : 0; }
    Ticks deadlineTicks() const override { return open_ ? request_.deadlineTicks : 0; }

  private:
    Script& script_;
    RecordingRequest request_;
    bool open_ = false;
    std::uint64_t frames_ = 0;
};

// Owns one controller with everything its threads use. The factory and clock lambdas capture this,
// so the script and the clock must outlive the controller.
class Harness {
  public:
    Harness()
        : controller_(std::make_unique<RecordingController>(
              [this] { return std::make_unique<FakeWriter>(script); },
              [this] { return now.load(); })) {}

    ~Harness() {
        // A failed test must not leave the recorder stuck in a closed gate.
        script.openGate.open();
        script.writeGate.open();
        script.finaliseGate.open();
        // Ends the controller's threads while the script and clock still exist. After destroy()
        // the pointer is already null and this does nothing.
        controller_.reset();
    }

    RecordingController& controller() { return *controller_; }
    std::string dataDirectory() const { return directory.path().string(); }

    // Also expects an empty error text, so use startWith() for commands that should be refused.
    bool start(const std::string& number, double frameRate = 15.0, std::uint32_t maxSeconds = 600) {
        std::string error;
        const bool ok = controller_->startRecording(
            request(dataDirectory(), number, frameRate, maxSeconds), error);
        EXPECT_EQ(error, "");
        return ok;
    }
    static RecordingStart request(std::string dataDirectory, std::string number,
                                  double frameRate = 15.0, std::uint32_t maxSeconds = 600) {
        RecordingStart start;
        start.dataDirectory = std::move(dataDirectory);
        start.trackingNumber = std::move(number);
        start.frameWidth = 640;
        start.frameHeight = 480;
        start.frameRate = frameRate;
        start.maxSeconds = maxSeconds;
        start.watermarkOn = true;
        return start;
    }
    // startRecording as the main window calls it, without the checks of start().
    bool startWith(const std::string& dataDirectory, const std::string& number,
                   std::string& error) {
        RecordingStart start = request(dataDirectory, number, 15, 60);
        start.watermarkOn = false;
        return controller_->startRecording(std::move(start), error);
    }
    void stop(bool interrupted = false, std::string reason = {}) {
        controller_->stopRecording(interrupted, std::move(reason));
    }
    // Builds a new frame object on every call, so pushing a sequence twice offers two objects with
    // the same sequence. Without an arrival time the frame arrives at the fake clock's present.
    void push(std::uint64_t sequence, std::optional<Ticks> arrival = std::nullopt) {
        auto frame = makeBgraFrame(2, 2);
        frame->sequence = sequence;
        frame->arrivalTicks = arrival.value_or(now.load());
        controller_->pushFrame(std::move(frame));
    }
    RecordingStatus status() const { return controller_->readStatus(); }

    // Polls about once a millisecond on the real steady clock, since the fake one stands still
    // unless a test moves it. A state that passes between two polls is missed, so wait for states
    // that last or are held by a gate.
    bool waitFor(const std::function<bool(const RecordingStatus&)>& condition) const {
        const auto deadline = std::chrono::steady_clock::now() + kSafetyTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition(status())) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    bool waitRecording(std::string_view number) const {
        // Checks the number as well as the state, because the previous file may still be recording
        // when a switch is requested.
        return waitFor([&](const RecordingStatus& s) {
            return s.state == RecordingState::Recording && s.trackingNumber == number;
        });
    }
    bool waitWritten(std::uint64_t frames) const {
        // The count belongs to the current file and starts again with the next one. After a
        // switch, wait for the new recording first, or the old file's count may satisfy this.
        return waitFor([&](const RecordingStatus& s) { return s.framesWritten >= frames; });
    }
    // Waits until the writers logged `line` (the finisher's lines come from its own thread).
    bool waitLogged(const std::string& line) {
        const auto deadline = std::chrono::steady_clock::now() + kSafetyTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                // The lock ends before the sleep, so the writers can add their lines between two
                // looks.
                std::lock_guard lock(script.mutex);
                if (std::find(script.log.begin(), script.log.end(), line) != script.log.end()) {
                    return true;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    // Starts number and writes frame `sequence` into it.
    void recordOneFrame(const std::string& number, std::uint64_t sequence) {
        // A failed ASSERT leaves this helper but not the calling test, which goes on to its own
        // checks.
        ASSERT_TRUE(start(number));
        ASSERT_TRUE(waitRecording(number));
        push(sequence);
        ASSERT_TRUE(waitWritten(1));
    }
    bool idle() { return controller_->waitUntilIdle(10'000); }
    std::vector<std::string> log() {
        // Hands out a copy made under the lock, so the caller can compare it while writers are
        // still logging.
        std::lock_guard lock(script.mutex);
        return script.log;
    }
    RecordingRequest openedRequest(std::size_t index) {
        std::lock_guard lock(script.mutex);
        // An index past the end gives a default request, so a missing open shows up as failed
        // expectations and not as an invalid read.
        return index < script.opened.size() ? script.opened[index] : RecordingRequest{};
    }
    void shutdown() { controller_->shutdown(); }
    // Destroys the controller (as the application does at exit); nothing else may be called
    // afterwards.
    void destroy() { controller_.reset(); }

    Script script;
    // Atomic because the controller's threads read the time while a test moves it.
    std::atomic<Ticks> now{kClockStart};
    test::TempDirectory directory;

  private:
    // Declared last and therefore destroyed first, before the script and the clock its lambdas
    // refer to.
    std::unique_ptr<RecordingController> controller_;
};

// One path through the commands and what it must leave behind.
struct Case {
    const char* name;
    // Has to leave the controller settled, because the status and the log are compared as soon as
    // it returns.
    std::function<void(Harness&)> drive;
    RecordingState state;
    std::string message;
    std::vector<std::string> log;
    bool limitReached = false;
};

std::string microphoneMessage() {
    return std::string(recording_text::kMicrophoneStopped) +
           errorText(static_cast<StatusCode>(0x800705B4u));
}

// Built once, on first use. The lambdas keep no state between runs, and each case gets its own
// Harness.
const std::vector<Case>& stateMachineCases() {
    static const std::vector<Case> cases = {
        {"same number again while recording changes nothing",
         [](Harness& h) {
             h.recordOneFrame("A", 1);
             // Accepted with true, yet no second file is opened: the expected log holds a single
             // open.
             EXPECT_TRUE(h.start("A"));
             EXPECT_EQ(h.status().state, RecordingState::Recording);
             h.stop();
             EXPECT_TRUE(h.idle());
         },
         RecordingState::Saved,
         "",
         {"open A #1", "write 1", "finalise A 1"}},

        {"same number again while saving changes nothing",
         [](Harness& h) {
             h.recordOneFrame("A", 1);
             // Closed before the stop, so the finish cannot complete before the Saving state has
             // been looked at.
             h.script.finaliseGate.close();
             h.stop();
             ASSERT_TRUE(h.script.finaliseGate.waitForArrivals(1));
             EXPECT_EQ(h.status().state, RecordingState::Saving);
             // While A is being saved, a start with its number is still taken as the same
             // recording and does not begin a second one.
             EXPECT_TRUE(h.start("A"));
             EXPECT_EQ(h.status().state, RecordingState::Saving);
             h.script.finaliseGate.open();
             EXPECT_TRUE(h.idle());
         },
         RecordingState::Saved,
         "",
         {"open A #1", "write 1", "finalise A 1"}},

        {"a new number while recording opens its file while the last one is finished",
         [](Harness& h) {
             h.recordOneFrame("A", 1);
             // Holds A's finish, so everything up to the opening of the gate happens while A is
             // unfinished and B records.
             h.script.finaliseGate.close();
             EXPECT_TRUE(h.start("B"));
             // The status names B as soon as the start returns, before B's file is known to be
             // open.
             EXPECT_EQ(h.status().trackingNumber, "B");
             ASSERT_TRUE(h.script.finaliseGate.waitForArrivals(1));
             ASSERT_TRUE(h.waitRecording("B"));
             EXPECT_EQ(h.status().filesFinishing, 1u);
             h.push(2);
             ASSERT_TRUE(h.waitWritten(1));
             EXPECT_EQ(h.status().lastSavedPath, "") << "A is still held";
             h.script.finaliseGate.open();
             // A's path is published while B records. The file that finishes in the background
             // updates the last saved path but not the state.
             ASSERT_TRUE(h.waitFor([&](const RecordingStatus& s) {
                 return s.lastSavedPath == h.dataDirectory() + "/A.mp4";
             }));
             EXPECT_EQ(h.status().state, RecordingState::Recording) << "the status stays B's";
             EXPECT_EQ(h.status().filesFinishing, 0u);
             h.stop();
             EXPECT_TRUE(h.idle());
         },
         RecordingState::Saved,
         "",
         {"open A #1", "write 1", "open B #2", "write 2", "finalise A 1", "finalise B 1"}},

        {"a new number while the first file is opened: opened, finished empty, then the second",
         [](Harness& h) {
             h.script.openGate.close();
             h.script.finaliseGate.close();
             ASSERT_TRUE(h.start("A"));
             // From here A's writer is inside open, too late to be withdrawn. A is therefore
             // opened and then finished with no frames, and B gets generation 2.
             ASSERT_TRUE(h.script.openGate.waitForArrivals(1));
             EXPECT_TRUE(h.start("B"));
             EXPECT_EQ(h.status().state, RecordingState::Starting);
             h.script.openGate.open();
             ASSERT_TRUE(h.waitRecording("B"));
             // Opened after B is recording, which fixes "open B #2" before "finalise A 0" in the
             // log.
             h.script.finaliseGate.open();
             ASSERT_TRUE(h.waitLogged("finalise A 0"));
             EXPECT_EQ(h.status().state, RecordingState::Recording) << "A's failure is not B's";
             EXPECT_EQ(h.status().message, "");
             h.push(1);
             ASSERT_TRUE(h.waitWritten(1));
             h.stop();
             EXPECT_TRUE(h.idle());
         },
         RecordingState::Saved,
         "",
         {"open A #1", "open B #2", "finalise A 0", "write 1", "finalise B 1"}},

        {"a changed number while the file is opened names that file",
         [](Harness& h) {
             h.script.openGate.close();
             ASSERT_TRUE(h.start("A"));
             ASSERT_TRUE(h.script.openGate.waitForArrivals(1));
             // Unlike a start with a new number at this moment, a change keeps the file that is
             // being opened. The rename reaches the writer after its open returns, so the log
             // shows one open followed by "rename B".
             h.controller().changeTrackingNumber("B");
             EXPECT_EQ(h.status().state, RecordingState::Starting);
             EXPECT_EQ(h.status().trackingNumber, "B");
             h.script.openGate.open();
             ASSERT_TRUE(h.waitRecording("B"));
             h.push(1);
             ASSERT_TRUE(h.waitWritten(1));
             h.stop();
             EXPECT_TRUE(h.idle());
         },
         RecordingState::Saved,
         "",
         {"open A #1", "rename B", "write 1", "finalise B 1"}},

        {"a changed number while recording starts a new file with a length limit of its own",
         [](Harness& h) {
             // A may run for 5 s from the clock start. B begins 3 s later and gets a full 5 s of
             // its own, so its deadline is at 8 s and not at 5 s.
             ASSERT_TRUE(h.start("A", 15.0, 5));
             ASSERT_TRUE(h.waitRecording("A"));
             h.push(1);
             ASSERT_TRUE(h.waitWritten(1));
             h.script.finaliseGate.close();
             h.now += 3 * kTicksPerSecond;
             h.controller().changeTrackingNumber("B");
             EXPECT_EQ(h.status().trackingNumber, "B");
             ASSERT_TRUE(h.waitRecording("B"));
             const RecordingRequest first = h.openedRequest(0);
             const RecordingRequest second = h.openedRequest(1);
             EXPECT_EQ(first.deadlineTicks, kClockStart + 5 * kTicksPerSecond);
             EXPECT_EQ(second.startTicks, kClockStart + 3 * kTicksPerSecond);
             EXPECT_EQ(second.deadlineTicks, kClockStart + 8 * kTicksPerSecond);
             EXPECT_EQ(second.maxSeconds, 5u);
             h.script.finaliseGate.open();
             // Frame 2 is pushed after A's finish has been logged, which keeps the order of the
             // two log lines fixed.
             ASSERT_TRUE(h.waitLogged("finalise A 1"));
             h.push(2);
             ASSERT_TRUE(h.waitWritten(1));
             // Past A's limit B goes on; at its own limit it is saved.
             h.push(3, kClockStart + 6 * kTicksPerSecond);
             ASSERT_TRUE(h.waitWritten(2));
             // Nobody calls stop here: the clock reaching B's deadline ends the file, which is why
             // limitReached is expected.
             h.now = kClockStart + 8 * kTicksPerSecond;
             EXPECT_TRUE(h.idle());
         },
         RecordingState::Saved,
         "",
         {"open A #1", "write 1", "open B #2", "finalise A 1", "write 2", "write 3",
          "finalise B 2"},
         true},

        {"a stop before the recorder takes the request opens nothing",
         [](Harness& h) {
             h.recordOneFrame("A", 1);
             h.script.writeGate.close();
             h.push(2);
             // Arrivals are counted from the start, frame 1 included, so the second arrival is
             // frame 2 being held.
             ASSERT_TRUE(h.script.writeGate.waitForArrivals(2));  // A's recorder is busy
             ASSERT_TRUE(h.start("B"));
             EXPECT_EQ(h.status().state, RecordingState::Switching);
             // B has not been taken by the busy recorder yet, so the stop withdraws it and the
             // status goes back to A. Frame 2 still belongs to A, which ends with two frames.
             h.stop();
             EXPECT_EQ(h.status().state, RecordingState::Saving);
             EXPECT_EQ(h.status().trackingNumber, "A");
             h.script.writeGate.open();
             EXPECT_TRUE(h.idle());
         },
         RecordingState::Saved,
         "",
         {"open A #1", "write 1", "write 2", "finalise A 2"}},

        {"a stop while the file is opened finishes it without frames",
         [](Harness& h) {
             h.script.openGate.close();
             ASSERT_TRUE(h.start("A"));
             ASSERT_TRUE(h.script.openGate.waitForArrivals(1));
             // The open cannot be broken off, so the state stays Starting. Once the gate opens,
             // the file is finished at once with no frames and reported as failed.
             h.stop();
             EXPECT_EQ(h.status().state, RecordingState::Starting);
             h.script.openGate.open();
             EXPECT_TRUE(h.waitFor(
                 [](const RecordingStatus& s) { return s.state == RecordingState::Failed; }));
         },
         RecordingState::Failed,
         std::string(kNothingWritten),
         {"open A #1", "finalise A 0"}},

        {"a stop after opening but before any frame fails the file",
         [](Harness& h) {
             ASSERT_TRUE(h.start("A"));
             ASSERT_TRUE(h.waitRecording("A"));
             // An opened file is still handed to finalise when it has no frames, and the writer's
             // text for that becomes the status message.
             h.stop();
             EXPECT_TRUE(h.idle());
         },
         RecordingState::Failed,
         std::string(kNothingWritten),
         {"open A #1", "finalise A 0"}},

        {"the length limit reached on the clock saves the file",
         [](Harness& h) {
             ASSERT_TRUE(h.start("A", 15.0, 1));
             ASSERT_TRUE(h.waitRecording("A"));
             h.push(1);
             ASSERT_TRUE(h.waitWritten(1));
             // No further frame is pushed, so the recorder has to notice the limit from the clock
             // alone. Reaching the deadline counts, not just passing it.
             h.now += kTicksPerSecond;  // exactly the deadline
             EXPECT_TRUE(h.waitFor(
                 [](const RecordingStatus& s) { return s.state == RecordingState::Saved; }));
             EXPECT_TRUE(h.idle());
         },
         RecordingState::Saved,
         "",
         {"open A #1", "write 1", "finalise A 1"},
         true},

        {"a frame that arrives at the deadline ends the file unwritten",
         [](Harness& h) {
             ASSERT_TRUE(h.start("A", 15.0, 1));
             ASSERT_TRUE(h.waitRecording("A"));
             h.push(1);
             ASSERT_TRUE(h.waitWritten(1));
             // The fake clock does not move, so the arrival time of the frame alone ends the file.
             // The deadline itself lies outside the recording: frame 2 never reaches the writer.
             h.push(2, kClockStart + kTicksPerSecond);
             EXPECT_TRUE(h.waitFor(
                 [](const RecordingStatus& s) { return s.state == RecordingState::Saved; }));
             EXPECT_TRUE(h.idle());
         },
         RecordingState::Saved,
         "",
         {"open A #1", "write 1", "finalise A 1"},
         true},

        {"a microphone that fails stops and keeps the file",
         [](Harness& h) {
             // The recorder stops without a stop call. Since frame 1 was written, the result is an
             // interrupted file that is kept, not a failed one.
             h.script.microphone = true;
             h.script.pumpFailureAfterFirstFrame = static_cast<StatusCode>(0x800705B4u);
             h.recordOneFrame("A", 1);
             EXPECT_TRUE(h.idle());
         },
         RecordingState::Interrupted,
         microphoneMessage(),
         {"open A #1", "write 1", "finalise A 1"}},

        {"a watermark that throws stops with the watermark text",
         [](Harness& h) {
             // The exception must not leave the recorder's thread, where it would end the program.
             // The status shows the fixed watermark text and not the text of the exception.
             h.script.throwOnFrames = {2};
             h.recordOneFrame("A", 1);
             h.push(2);
             EXPECT_TRUE(h.idle());
         },
         RecordingState::Interrupted,
         std::string(recording_text::kWatermarkFailed),
         {"open A #1", "write 1", "write 2", "finalise A 1"}},

        {"a frame that cannot be written stops with the writer's text",
         [](Harness& h) {
             // A write that returns false reports the writer's own error, in contrast to a write
             // that throws. The frames before it are still finished and saved.
             h.script.failOnFrames = {2};
             h.recordOneFrame("A", 1);
             h.push(2);
             EXPECT_TRUE(h.idle());
         },
         RecordingState::Interrupted,
         "写入录像帧失败：磁盘已满 (0x80070070)",
         {"open A #1", "write 1", "write 2", "finalise A 1"}},

        {"a camera loss saves the file as interrupted",
         [](Harness& h) {
             h.recordOneFrame("A", 1);
             // The reason given with an interrupted stop becomes the status message, and the file
             // is finished in the ordinary way.
             h.stop(true, std::string(recording_text::kCameraInterrupted));
             EXPECT_TRUE(h.idle());
         },
         RecordingState::Interrupted,
         "摄像头中断",
         {"open A #1", "write 1", "finalise A 1"}},

        {"a warning from finishing keeps the file as interrupted",
         [](Harness& h) {
             // The finish succeeds here, so the text is a warning: the state becomes Interrupted
             // instead of Saved.
             h.script.finaliseWarning = "音频收尾失败，已保留视频：未知错误 (0x80004005)";
             h.recordOneFrame("A", 1);
             h.stop();
             EXPECT_TRUE(h.idle());
         },
         RecordingState::Interrupted,
         "音频收尾失败，已保留视频：未知错误 (0x80004005)",
         {"open A #1", "write 1", "finalise A 1"}},

        {"a file that cannot be opened fails and is no longer wanted",
         [](Harness& h) {
             // The log ends after the open because a file that was not opened is not finished. The
             // controller becomes idle without a stop.
             h.script.openError = "无法创建录像临时目录";
             ASSERT_TRUE(h.start("A"));
             EXPECT_TRUE(h.idle());
         },
         RecordingState::Failed,
         "无法创建录像临时目录",
         {"open A #1"}},

        {"destruction during a recording saves it as interrupted by the exit",
         [](Harness& h) {
             h.recordOneFrame("A", 1);
             // Uses shutdown and not destroy, because the status is still read from the controller
             // afterwards.
             h.shutdown();
         },
         RecordingState::Interrupted,
         "程序退出",
         {"open A #1", "write 1", "finalise A 1"}},
    };
    return cases;
}

TEST(RecordingController, StateMachine) {
    for (const Case& c : stateMachineCases()) {
        SCOPED_TRACE(c.name);
        // A fresh controller for each case, so generations start at 1 and no setting leaks from
        // one case into the next.
        Harness h;
        c.drive(h);
        const RecordingStatus status = h.status();
        EXPECT_EQ(static_cast<int>(status.state), static_cast<int>(c.state));
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(status.limitReached, c.limitReached);
        EXPECT_EQ(h.log(), c.log);
    }
}

TEST(RecordingController, StartRulesForLengthAndFrameRate) {
    struct StartCase {
        std::uint32_t maxSeconds;
        double frameRate;
        Ticks expectedLength;
        std::uint32_t expectedRate;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // A length of 0 is raised to 1 s. The rate is cut to a whole number and kept between 5 and 20:
    // 7.9 gives 7, 19.99 gives 19, 4.9 gives 5, and 60 or infinity give 20. Zero, negative values
    // and NaN fall back to 15.
    const StartCase cases[] = {
        {0, 0.0, 1, 15},     {1, 60.0, 1, 20},     {2, 7.9, 2, 7},
        {600, nan, 600, 15}, {5, -3.0, 5, 15},     {5, 4.9, 5, 5},
        {5, 20.5, 5, 20},    {5, infinity, 5, 20}, {3600, 19.99, 3600, 19},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(std::format("max {} s, {} fps", c.maxSeconds, c.frameRate));
        Harness h;
        ASSERT_TRUE(h.start("A", c.frameRate, c.maxSeconds));
        ASSERT_TRUE(h.waitRecording("A"));
        const RecordingRequest request = h.openedRequest(0);
        EXPECT_EQ(request.startTicks, kClockStart);
        // The deadline is the start plus the corrected length, so a requested 0 s gives a span of
        // exactly one second of ticks.
        EXPECT_EQ(request.deadlineTicks - request.startTicks, c.expectedLength * kTicksPerSecond);
        EXPECT_EQ(request.maxSeconds, static_cast<std::uint32_t>(c.expectedLength));
        EXPECT_EQ(request.frameRate, c.expectedRate);
        EXPECT_EQ(request.frameWidth, 640u);
        EXPECT_EQ(request.frameHeight, 480u);
        EXPECT_TRUE(request.watermarkOn);
        h.stop();
        EXPECT_TRUE(h.idle());
    }
}

TEST(RecordingController, RefusesUnsafeNumbersAndUnusableDataDirectories) {
    Harness h;
    // One number that is refused for its length alone, as digits are otherwise accepted.
    const std::string longNumber(129, '7');
    // The number becomes part of a path, so an empty one, the dot names, separators and characters
    // Windows reserves are refused. The long number is passed as a C string because all elements
    // of the list must have one type.
    for (const std::string number : {"", ".", "..", "SF1/2", "SF1\\2", "SF:1", "SF*1", "SF?1",
                                     "SF\"1", "SF<1", "SF>1", "SF|1", longNumber.c_str()}) {
        SCOPED_TRACE(number);
        std::string error;
        EXPECT_FALSE(h.startWith(h.dataDirectory(), number, error));
        EXPECT_EQ(error, "快递单号不能用于创建录像目录");
    }

    // A plain file cannot be the data directory and cannot contain one, and both attempts give the
    // same message.
    const auto notADirectory = h.directory.write("plain-file", "x");
    std::string error;
    EXPECT_FALSE(h.startWith(notADirectory.string(), "SF1", error));
    EXPECT_EQ(error, "证据数据目录不可写");
    EXPECT_FALSE(h.startWith((notADirectory / "below").string(), "SF1", error));
    EXPECT_EQ(error, "证据数据目录不可写");
    // The number is looked at first.
    EXPECT_FALSE(h.startWith(notADirectory.string(), "..", error));
    EXPECT_EQ(error, "快递单号不能用于创建录像目录");

    const auto locked = h.directory.makeDirectory("locked");
    h.directory.restrict("locked", std::filesystem::perms(0555));
    h.directory.makeDirectory("probe");
    h.directory.restrict("probe", std::filesystem::perms::none);
    // Mode 0555 stops nobody who is exempt from permission checks, such as root. The folder
    // without permissions serves to find out whether they apply; if they cannot be enforced, the
    // case is logged as skipped and does not fail.
    const bool checked = test::runWithPermissionChecks(h.directory / "probe", [&] {
        EXPECT_FALSE(h.startWith((locked / "data").string(), "SF1", error));
        EXPECT_EQ(error, "证据数据目录不可写");
    });
    if (!checked) {
        GTEST_LOG_(INFO) << "read-only folder case skipped: permission checks cannot be enforced";
    }

    // Nothing of this reached the recorder or the published status.
    const RecordingStatus status = h.status();
    // The refusals happen inside startRecording, before anything is published, so the controller
    // looks as if no command had been given.
    EXPECT_EQ(status.state, RecordingState::Waiting);
    EXPECT_EQ(status.trackingNumber, "");
    EXPECT_TRUE(h.log().empty());

    // A refused command does not disturb a running recording either.
    h.recordOneFrame("SF1", 1);
    // The refusal returns false and leaves the number and state of the running file alone.
    EXPECT_FALSE(h.startWith(h.dataDirectory(), "a/b", error));
    EXPECT_EQ(h.status().state, RecordingState::Recording);
    EXPECT_EQ(h.status().trackingNumber, "SF1");
}

TEST(RecordingController, ChangeTrackingNumberIgnoredWhenNothingWantedOrUnsafe) {
    Harness h;
    // With no recording wanted there is nothing to rename, and the change does not start one.
    h.controller().changeTrackingNumber("B");
    EXPECT_EQ(h.status().state, RecordingState::Waiting);
    EXPECT_EQ(h.status().trackingNumber, "");

    h.recordOneFrame("A", 1);
    // An unsafe number is ignored without a message, since this call has no way to report one. The
    // same number again is no change either.
    h.controller().changeTrackingNumber("../B");
    h.controller().changeTrackingNumber("A");
    EXPECT_EQ(h.status().state, RecordingState::Recording);
    EXPECT_EQ(h.status().trackingNumber, "A");
    h.stop();
    ASSERT_TRUE(h.idle());
    h.controller().changeTrackingNumber("C");  // nothing wanted any more
    EXPECT_EQ(h.status().trackingNumber, "A");
    // Neither a rename nor a second open may appear, which shows that the ignored calls did not
    // reach a writer.
    EXPECT_EQ(h.log(), (std::vector<std::string>{"open A #1", "write 1", "finalise A 1"}));
}

TEST(RecordingController, QueuesASecondOfFramesAndCountsOnlyWhatItDrops) {
    Harness h;
    h.push(1);  // idle: dropped and not counted
    h.push(2);
    EXPECT_EQ(h.status().framesHandedOver, 0u);

    h.script.openGate.close();
    ASSERT_TRUE(h.start("A"));
    ASSERT_TRUE(h.script.openGate.waitForArrivals(1));
    // While the file is opened frames 3 to 15 come, 100 ms apart: 1.2 s, more than the queue
    // holds, so the two oldest go. The same frame offered again is not queued twice.
    for (std::uint64_t sequence = 3; sequence <= 15; ++sequence) {
        // The arrival times run from 0 to 1.2 s after the clock start. Multiplying before dividing
        // keeps the steps of a tenth of a second from being rounded to whole seconds.
        h.push(sequence, kClockStart + static_cast<Ticks>(sequence - 3) * kTicksPerSecond / 10);
        h.push(sequence, kClockStart + static_cast<Ticks>(sequence - 3) * kTicksPerSecond / 10);
    }
    // Of 13 different frames, 3 and 4 are dropped. The eleven that remain, 5 to 15, span 0.2 s to
    // 1.2 s, which is one second. The repeated pushes do not add to the count.
    EXPECT_EQ(h.status().framesHandedOver, 2u);
    EXPECT_TRUE(h.controller().frameWaiting());
    h.script.openGate.open();
    // Waiting for all eleven before the stop makes the expected log exact.
    ASSERT_TRUE(h.waitWritten(11));
    EXPECT_FALSE(h.controller().frameWaiting());
    h.stop();
    ASSERT_TRUE(h.idle());
    std::vector<std::string> expected = {"open A #1"};
    for (int sequence = 5; sequence <= 15; ++sequence) {
        expected.push_back(std::format("write {}", sequence));
    }
    expected.push_back("finalise A 11");
    EXPECT_EQ(h.log(), expected);

    // Offered with no recording wanted, so it is neither queued nor counted, and the counts of the
    // last file stay readable.
    h.push(16);
    EXPECT_EQ(h.status().framesHandedOver, 2u);
    EXPECT_EQ(h.status().framesWritten, 11u);
}

// A source faster than the recorder asks before it replaces a frame: a frame is waiting only
// while a recording wants it and has not taken it; never when it would never be taken.
TEST(RecordingController, FrameWaitingOnlyUntilAWantedFrameIsTaken) {
    Harness h;
    h.push(1);
    EXPECT_FALSE(h.controller().frameWaiting()) << "idle: the frame is dropped";

    h.script.openGate.close();
    // The 2 s limit matters further down, where frames arriving at 3 s have to fall outside it.
    ASSERT_TRUE(h.start("A", 15.0, 2));
    ASSERT_TRUE(h.script.openGate.waitForArrivals(1));
    h.push(2);
    EXPECT_TRUE(h.controller().frameWaiting()) << "the file is still being opened";
    h.script.openGate.open();
    ASSERT_TRUE(h.waitWritten(1));
    EXPECT_FALSE(h.controller().frameWaiting());
    // Frame 2 has already been taken, so offering its sequence again must not make the source
    // believe a new frame is pending.
    h.push(2);
    EXPECT_FALSE(h.controller().frameWaiting()) << "the same frame again is not new";

    // Past the length limit the slot is never taken again.
    h.script.finaliseGate.close();
    // Arrives one second past the limit, so it ends the file without being written and the
    // recorder moves on to the held finish.
    h.push(3, kClockStart + 3 * kTicksPerSecond);
    ASSERT_TRUE(h.script.finaliseGate.waitForArrivals(1));
    h.push(4, kClockStart + 3 * kTicksPerSecond);
    EXPECT_FALSE(h.controller().frameWaiting());
    h.script.finaliseGate.open();
    ASSERT_TRUE(h.idle());
    EXPECT_EQ(h.log(), (std::vector<std::string>{"open A #1", "write 2", "finalise A 1"}));

    // Stopped while a frame waits: nothing will take it.
    h.script.openGate.close();
    ASSERT_TRUE(h.start("B"));
    // The second arrival is B's open, as A's was the first.
    ASSERT_TRUE(h.script.openGate.waitForArrivals(2));
    h.push(5);
    EXPECT_TRUE(h.controller().frameWaiting());
    h.stop();
    // The answer changes with the stop itself, although the recorder is still held inside B's open
    // and has not seen it yet.
    EXPECT_FALSE(h.controller().frameWaiting());
    h.script.openGate.open();
    ASSERT_TRUE(h.idle());
}

TEST(RecordingController, WaitUntilIdleTimesOutWhileAFileIsFinished) {
    Harness h;
    // With nothing to wait for, even a timeout of 0 reports idle.
    EXPECT_TRUE(h.controller().waitUntilIdle(0));
    h.recordOneFrame("A", 1);
    h.script.finaliseGate.close();
    h.stop();
    ASSERT_TRUE(h.script.finaliseGate.waitForArrivals(1));
    // Running out of time only ends the wait. The finish goes on, as the saved state at the end
    // shows.
    EXPECT_FALSE(h.controller().waitUntilIdle(20));
    EXPECT_TRUE(h.controller().isBusy());
    h.script.finaliseGate.open();
    EXPECT_TRUE(h.idle());
    EXPECT_FALSE(h.controller().isBusy());
    EXPECT_EQ(h.status().state, RecordingState::Saved);
}

TEST(RecordingController, FailedFinishKeepsTheLastSavedPath) {
    Harness h;
    h.recordOneFrame("A", 1);
    h.stop();
    ASSERT_TRUE(h.idle());
    const std::string saved = h.status().lastSavedPath;
    EXPECT_EQ(saved, h.dataDirectory() + "/A.mp4");

    {
        // Locked because the writers read this field on the controller's threads.
        std::lock_guard lock(h.script.mutex);
        h.script.finaliseError = "MP4 录像完成失败，已保留临时文件：未知错误 (0x80004005)";
    }
    h.recordOneFrame("B", 2);
    // The count restarted with B; counting A's frame as well would give 2.
    EXPECT_EQ(h.status().framesWritten, 1u);
    h.stop();
    ASSERT_TRUE(h.idle());
    const RecordingStatus status = h.status();
    EXPECT_EQ(status.state, RecordingState::Failed);
    EXPECT_EQ(status.message, "MP4 录像完成失败，已保留临时文件：未知错误 (0x80004005)");
    // The failed file replaces the state, message and number but not the path, which still points
    // to the last file that was really saved.
    EXPECT_EQ(status.lastSavedPath, saved);
    EXPECT_EQ(status.trackingNumber, "B");
}

// A switch passes through the saved state in microseconds; the outcome log still names each
// file, in order, including a failure that a poll would have missed.
TEST(RecordingController, OutcomesListEveryFileInOrder) {
    Harness h;
    h.recordOneFrame("A", 1);
    ASSERT_TRUE(h.start("B"));  // switch: A is saved, B opens
    ASSERT_TRUE(h.waitRecording("B"));
    // The fake logs this line and chooses A's result under one lock. Once the line is visible, the
    // error set below can no longer affect A, only B.
    ASSERT_TRUE(h.waitLogged("finalise A 1"));  // finished beside B before B's error is set
    {
        std::lock_guard lock(h.script.mutex);
        h.script.finaliseError = "MP4 录像完成失败，已保留临时文件：未知错误 (0x80004005)";
    }
    h.push(2);
    ASSERT_TRUE(h.waitWritten(1));
    h.stop();
    ASSERT_TRUE(h.idle());
    // Taking the outcomes also removes them, so each file is reported once and the second call
    // comes back empty.
    const std::vector<RecordingOutcome> outcomes = h.controller().takeOutcomes();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[0].ok);
    EXPECT_EQ(outcomes[0].trackingNumber, "A");
    EXPECT_EQ(outcomes[0].savedPath, h.dataDirectory() + "/A.mp4");
    EXPECT_FALSE(outcomes[1].ok);
    EXPECT_EQ(outcomes[1].trackingNumber, "B");
    EXPECT_EQ(outcomes[1].message, "MP4 录像完成失败，已保留临时文件：未知错误 (0x80004005)");
    EXPECT_TRUE(h.controller().takeOutcomes().empty());
}

// The finisher holds A's finish: B and then C open at once and get their first frames, their
// own finishes wait behind A's, and everything is reported in the order the files ended.
TEST(RecordingController, FilesAreFinishedBesideTheNextRecordingInTheOrderTheyEnded) {
    Harness h;
    h.recordOneFrame("A", 1);
    h.script.finaliseGate.close();
    ASSERT_TRUE(h.start("B"));
    // A's finish now occupies the finisher, so the files that end after it have to queue.
    ASSERT_TRUE(h.script.finaliseGate.waitForArrivals(1));
    ASSERT_TRUE(h.waitRecording("B"));
    h.push(2);
    ASSERT_TRUE(h.waitWritten(1));
    ASSERT_TRUE(h.start("C"));
    ASSERT_TRUE(h.waitRecording("C"));
    h.push(3);
    ASSERT_TRUE(h.waitWritten(1));
    RecordingStatus status = h.status();
    EXPECT_EQ(status.trackingNumber, "C");
    // A is held in its finish and B waits behind it. C is still recording and does not count yet.
    EXPECT_EQ(status.filesFinishing, 2u);
    EXPECT_TRUE(status.isBusy());

    h.stop();
    EXPECT_EQ(h.status().state, RecordingState::Saving);
    // C joins the queue when the recorder has handed it over, which happens some time after stop
    // returns, hence the wait.
    ASSERT_TRUE(h.waitFor([](const RecordingStatus& s) { return s.filesFinishing == 3; }));
    EXPECT_FALSE(h.controller().waitUntilIdle(20)) << "A's finish is held";
    EXPECT_TRUE(h.controller().isBusy());
    EXPECT_EQ(h.status().state, RecordingState::Saving);
    // B and C have ended as well, but no outcome may be reported ahead of A's.
    EXPECT_TRUE(h.controller().takeOutcomes().empty());

    h.script.finaliseGate.open();
    ASSERT_TRUE(h.idle());
    EXPECT_FALSE(h.controller().isBusy());
    status = h.status();
    EXPECT_EQ(status.state, RecordingState::Saved);
    EXPECT_EQ(status.trackingNumber, "C");
    // The files finish in order, so the last path to be published is C's.
    EXPECT_EQ(status.lastSavedPath, h.dataDirectory() + "/C.mp4");
    EXPECT_EQ(status.filesFinishing, 0u);
    const std::vector<RecordingOutcome> outcomes = h.controller().takeOutcomes();
    ASSERT_EQ(outcomes.size(), 3u);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        // Turns the index into the expected number: 0 gives A, 1 gives B, 2 gives C.
        const std::string number(1, static_cast<char>('A' + i));
        EXPECT_TRUE(outcomes[i].ok) << number;
        EXPECT_EQ(outcomes[i].trackingNumber, number);
        EXPECT_EQ(outcomes[i].savedPath, h.dataDirectory() + "/" + number + ".mp4");
    }
    EXPECT_EQ(h.log(), (std::vector<std::string>{"open A #1", "write 1", "open B #2", "write 2",
                                                 "open C #3", "write 3", "finalise A 1",
                                                 "finalise B 1", "finalise C 1"}));
}

// Frames offered before a switch still go to the old file, frames after it wait for the new
// one while it is opened: none is lost.
TEST(RecordingController, ASwitchLosesNoFrame) {
    Harness h;
    h.recordOneFrame("A", 1);
    // With the three gates closed, each push falls into a known phase: A writing, B requested, B
    // being opened.
    h.script.writeGate.close();
    h.script.openGate.close();
    h.script.finaliseGate.close();
    h.push(2);
    ASSERT_TRUE(h.script.writeGate.waitForArrivals(2));  // frame 2 is being written
    h.push(3);
    // The border between the files is the moment of this call, not the moment the recorder acts on
    // it. Frame 3 is still queued and goes to A; frames 4 and 5 go to B although A is still
    // writing.
    ASSERT_TRUE(h.start("B"));
    h.push(4);
    h.push(5);
    h.script.writeGate.open();
    ASSERT_TRUE(h.script.openGate.waitForArrivals(2));  // B is being opened
    h.push(6);
    EXPECT_EQ(h.status().framesHandedOver, 0u);
    h.script.openGate.open();
    ASSERT_TRUE(h.waitWritten(3));
    // Opened after B has written its frames, so the two finishes come last in the log.
    h.script.finaliseGate.open();
    h.stop();
    ASSERT_TRUE(h.idle());
    EXPECT_EQ(h.log(), (std::vector<std::string>{"open A #1", "write 1", "write 2", "write 3",
                                                 "open B #2", "write 4", "write 5", "write 6",
                                                 "finalise A 3", "finalise B 3"}));
}

TEST(RecordingController, DestructionWaitsForAHeldFinish) {
    Harness h;
    h.recordOneFrame("A", 1);
    h.script.finaliseGate.close();
    h.stop();
    ASSERT_TRUE(h.script.finaliseGate.waitForArrivals(1));
    std::atomic<bool> destroyed{false};
    // Destruction blocks until the finish is done, so it needs a thread of its own while this one
    // keeps control of the gate.
    std::thread exiting([&] {
        h.destroy();
        destroyed = true;
    });
    ASSERT_TRUE(h.script.finaliseGate.waitForArrivals(1));
    EXPECT_FALSE(destroyed.load()) << "returned while the finish was held";
    h.script.finaliseGate.open();
    // Joined before the log is read. The log is still there because the script belongs to the
    // Harness and not to the destroyed controller.
    exiting.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(h.log(), (std::vector<std::string>{"open A #1", "write 1", "finalise A 1"}));
}

TEST(RecordingController, NewStartClearsTheLimitAndMessage) {
    Harness h;
    ASSERT_TRUE(h.start("A", 15.0, 1));
    ASSERT_TRUE(h.waitRecording("A"));
    // Stopping without a frame is a quick way to leave a failure message behind for the next start
    // to clear.
    h.stop();
    ASSERT_TRUE(h.idle());
    EXPECT_EQ(h.status().message, kNothingWritten);
    ASSERT_TRUE(h.start("B"));
    // Read straight after the start, without waiting for the file to open, so the clearing has to
    // be part of the start itself.
    const RecordingStatus status = h.status();
    EXPECT_EQ(status.message, "");
    EXPECT_FALSE(status.limitReached);
    EXPECT_EQ(status.trackingNumber, "B");
}

TEST(RecordingController, StateTextsAndBusyStates) {
    struct TextCase {
        int state;
        std::string_view text;
        bool busy;
    };
    // Fixes the numeric value of each state along with its text. States 1 to 4 count as busy;
    // values outside the known range, such as 8 and -1, get the text for an unknown state and are
    // not busy.
    const TextCase cases[] = {
        {0, "等待单号", false},      {1, "正在启动录像", true}, {2, "正在录像", true},
        {3, "正在切换新单", true},   {4, "正在保存录像", true}, {5, "录像已保存", false},
        {6, "录像已中断", false},    {7, "录像失败", false},    {8, "录像状态未知", false},
        {-1, "录像状态未知", false},
    };
    for (const TextCase& c : cases) {
        const auto state = static_cast<RecordingState>(c.state);
        EXPECT_EQ(recordingStateText(state), c.text) << c.state;
        // A status built by hand, with no files finishing, so the busy answer here depends on the
        // state alone.
        RecordingStatus status;
        status.state = state;
        EXPECT_EQ(status.isBusy(), c.busy) << c.state;
    }
}

}  // namespace
}  // namespace lumenfold
