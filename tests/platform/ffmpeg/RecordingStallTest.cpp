// The real MP4 writer (FFmpeg, libx264) over a disk that stalls: a gate holds the sink's write
// thread before each write into the file, so the stall lasts exactly as long as the test says.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ffmpeg/FfmpegMp4Backend.h"
#include "record/RecordingController.h"
#include "record/WriterTexts.h"
#include "tests/platform/ffmpeg/MediaProbe.h"
#include "tests/platform/ffmpeg/RecordingRig.h"
#include "tests/support/Gate.h"

namespace lumenfold {
namespace {

using namespace std::chrono_literals;
using test::kRigStart;
using test::RecordingRig;

// 50 ms of camera time.
constexpr Ticks kFrame20 = kTicksPerSecond / 20;
constexpr int kStallFrames = 60;  // 3 s of camera time at 20 frames/s

// A rig whose sinks wait at `gate` before every write into the file, and refuse samples once
// `queueBytes` wait.
void holdWritesAt(RecordingRig& rig, test::Gate& gate,
                  std::size_t queueBytes = kRecordingWriteQueueBytes) {
    SinkWriteSettings writes;
    writes.queueBytes = queueBytes;
    // The gate is captured by reference, so it must outlive every sink that the backend makes.
    writes.beforeWrite = [&gate] { gate.pass(); };
    // Replaces the backend set by the rig's constructor, so it has to happen before a writer is
    // made from the environment.
    rig.environment.backend = std::make_shared<FfmpegMp4Backend>(H264EncoderChoice::SoftwareOnly,
                                                                 recordingX264Settings(), writes);
}

// Waits (polling, no time limit beyond the safety net) until the condition holds.
template <typename Condition>
bool eventually(Condition condition) {
    // The condition is tested before the deadline, so one that already holds returns without
    // sleeping. It may run many times and should have no side effects. A timeout gives false and
    // leaves the failure to the caller's assertion.
    const auto deadline = std::chrono::steady_clock::now() + test::Gate::kSafetyTimeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(RecordingStall, TheEncoderGoesOnWhileTheDiskStalls) {
    RecordingRig rig;
    test::Gate disk;
    // Closed before the writer exists, so that even its first write is held.
    disk.close();
    holdWritesAt(rig, disk);
    auto writer = rig.makeWriter();
    const RecordingRequest request = rig.request(160, 120);
    std::string error;
    ASSERT_TRUE(writer->open(request, error)) << error;
    const auto picture = test::noiseFrame(160, 120);
    for (int i = 0; i < kStallFrames; ++i) {
        ASSERT_TRUE(writer->writeFrame(test::arrivingAt(*picture, kRigStart + i * kFrame20), error))
            << error;
    }
    // Counts frames the writer has accepted, although none of their data has reached the file yet.
    EXPECT_EQ(writer->framesWritten(), static_cast<std::uint64_t>(kStallFrames));
    // The write thread reaches the gate in its own time, so the test waits for it before counting.
    // The count then stays at 1, since that thread cannot come back with a second write until the
    // first has passed.
    ASSERT_TRUE(disk.waitForArrivals(1));
    EXPECT_EQ(disk.arrivals(), 1) << "not one write reached the file during the stall";
    // Must come before finalise, which needs the held writes to get through; this thread could not
    // open the gate while waiting in that call.
    disk.open();
    // The end of the last frame: frame 59 arrives at 2.95 s and lasts 50 ms, which makes 3 s.
    rig.now = kRigStart + kStallFrames * kFrame20;
    const FinaliseResult result = writer->finalise(request);
    ASSERT_TRUE(result.ok) << result.text;
    EXPECT_EQ(test::decodeVideo(result.savedPath).frames, kStallFrames);
}

TEST(RecordingStall, AWriteQueueThatOverflowsRefusesFurtherFramesAndKeepsTheOthers) {
    RecordingRig rig;
    test::Gate disk;
    disk.close();
    holdWritesAt(rig, disk, 64 * 1024);
    auto writer = rig.makeWriter();
    const RecordingRequest request = rig.request(320, 240);
    std::string error;
    ASSERT_TRUE(writer->open(request, error)) << error;
    int accepted = 0;
    bool refused = false;
    // The limit of 200 frames, 10 s of camera time, ends the loop if the queue never overflows;
    // the assertion after it then fails.
    for (int i = 0; i < 200 && !refused; ++i) {
        // A new seed for each frame keeps the encoder from predicting it from the one before, so
        // the small queue fills quickly.
        const auto picture = test::noiseFrame(320, 240, static_cast<std::uint32_t>(i + 1));
        refused = !writer->writeFrame(test::arrivingAt(*picture, kRigStart + i * kFrame20), error);
        accepted += refused ? 0 : 1;
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(error, writer_text::kDiskTooSlow);
    EXPECT_GT(accepted, 0);
    // The refusal is lasting: a frame that arrives much later is turned away as well, so the file
    // holds an unbroken run from the start.
    EXPECT_FALSE(writer->writeFrame(
        test::arrivingAt(*test::noiseFrame(320, 240), kRigStart + 300 * kFrame20), error))
        << "no gap: nothing after the first refusal";
    disk.open();
    rig.now = kRigStart + 400 * kFrame20;
    const FinaliseResult result = writer->finalise(request);
    ASSERT_TRUE(result.ok) << result.text;
    // Every accepted frame is in the file, including those that were still queued when the refusal
    // came.
    EXPECT_EQ(test::decodeVideo(result.savedPath).frames, accepted);
}

// A writer dropped without finalising (the station shutting down in a hurry) while the disk
// still holds writes back: the queued writes run once the disk moves again, and the file in
// tmp/ keeps the whole fragments they carried.
TEST(RecordingStall, AWriterDroppedWithWritesQueuedWritesThemOut) {
    RecordingRig rig;
    test::Gate disk;
    disk.close();
    holdWritesAt(rig, disk);
    auto writer = rig.makeWriter();
    const RecordingRequest request = rig.request(160, 120);
    std::string error;
    ASSERT_TRUE(writer->open(request, error)) << error;
    const auto picture = test::noiseFrame(160, 120);
    for (int i = 0; i < 2 * kStallFrames; ++i) {
        ASSERT_TRUE(writer->writeFrame(test::arrivingAt(*picture, kRigStart + i * kFrame20), error))
            << error;
    }
    ASSERT_TRUE(disk.waitForArrivals(1));
    // Another thread has to open the gate, because dropping the writer can block this one until
    // the queued writes are out. The delay lets the drop begin while the disk still stalls.
    std::thread reopen([&disk] {
        std::this_thread::sleep_for(200ms);
        disk.open();
    });
    writer.reset();
    // No assertion may return between starting the thread and this join, as destroying a joinable
    // thread ends the program. The join also keeps the gate alive until the thread is done with
    // it.
    reopen.join();
    std::vector<std::filesystem::path> parts;
    for (const auto& entry : std::filesystem::directory_iterator(rig.temp.path() / "tmp")) {
        parts.push_back(entry.path());
    }
    // The file was not finalised, so it is looked for in tmp/ and not in the video folder.
    ASSERT_EQ(parts.size(), 1u);
    const int frames = test::decodeVideo(parts.front()).frames;
    EXPECT_GT(frames, 0) << "the fragments written after the drop are in the file";
    // An upper bound and not an exact count, because frames of a fragment that was not complete at
    // the drop may be missing.
    EXPECT_LE(frames, 2 * kStallFrames);
}

// The recorder as the station drives it: a frame every 50 ms of camera time, the next one
// offered once the recorder took the last.
struct StalledRecorder {
    explicit StalledRecorder(std::size_t queueBytes = kRecordingWriteQueueBytes) {
        disk.close();
        holdWritesAt(rig, disk, queueBytes);
        // Frames are written away from the test thread, so the clock reads an atomic here instead
        // of the rig's plain field. The controller below gets the same time.
        rig.environment.clock = [this] { return now.load(); };
        controller = std::make_unique<RecordingController>(
            [this] { return std::make_unique<Mp4Writer>(rig.environment); },
            [this] { return now.load(); });
    }
    // Opens the gate first, also when an assertion left the test early, so that the controller's
    // shutdown does not wait on held writes.
    ~StalledRecorder() {
        disk.open();
        controller.reset();
    }

    bool start() {
        RecordingStart start;
        start.dataDirectory = rig.temp.path().string();
        start.trackingNumber = "SF1234567890";
        start.frameWidth = 320;
        start.frameHeight = 240;
        start.frameRate = 20;
        start.maxSeconds = 600;
        std::string error;
        // A true result from startRecording is not yet a running recording, so this also waits for
        // the state to change.
        return controller->startRecording(std::move(start), error) && eventually([&] {
                   return controller->readStatus().state == RecordingState::Recording;
               });
    }
    // Offers frame `index` and waits until the recorder took it (or stopped taking frames).
    bool offer(int index) {
        auto frame = test::noiseFrame(320, 240, static_cast<std::uint32_t>(index + 1));
        frame->sequence = static_cast<std::uint64_t>(index + 1);
        frame->arrivalTicks = kRigStart + index * kFrame20;
        // Read before the frame is moved away below, and set before the push so that the clock is
        // not behind the arrival time. Frame 20 sets it to 1 s after the start.
        now = frame->arrivalTicks;
        controller->pushFrame(std::move(frame));
        return eventually([&] { return !controller->frameWaiting(); });
    }

    // The rig and the gate come before the controller, so they outlive the writers it makes.
    RecordingRig rig;
    test::Gate disk;
    std::atomic<Ticks> now{kRigStart};
    std::unique_ptr<RecordingController> controller;
};

TEST(RecordingStall, TheRecorderKeepsEveryFrameOfAStall) {
    StalledRecorder r;
    ASSERT_TRUE(r.start());
    for (int i = 0; i < kStallFrames; ++i) {
        ASSERT_TRUE(r.offer(i));
    }
    // A frame that was taken may still be on its way through the writer, so the count is waited
    // for before the status is compared.
    ASSERT_TRUE(
        eventually([&] { return r.controller->readStatus().framesWritten == kStallFrames; }));
    const RecordingStatus status = r.controller->readStatus();
    EXPECT_EQ(status.state, RecordingState::Recording);
    EXPECT_EQ(status.framesWritten, static_cast<std::uint64_t>(kStallFrames));
    EXPECT_EQ(status.framesHandedOver, 0u);
    r.controller->stopRecording(false, {});
    // The gate is still closed, so this short wait is meant to run out.
    EXPECT_FALSE(r.controller->waitUntilIdle(20)) << "the finish waits for the disk";
    r.disk.open();
    ASSERT_TRUE(r.controller->waitUntilIdle(10'000));
    const auto outcomes = r.controller->takeOutcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0].ok) << outcomes[0].message;
    EXPECT_EQ(r.controller->readStatus().state, RecordingState::Saved);
    EXPECT_EQ(test::decodeVideo(outcomes[0].savedPath).frames, kStallFrames);
}

TEST(RecordingStall, AnOverflowInterruptsTheRecordingWithItsTextAndKeepsTheFile) {
    StalledRecorder r(64 * 1024);
    ASSERT_TRUE(r.start());
    int offered = 0;
    // Offering stops once the state leaves Recording, or after 200 frames if the queue does not
    // overflow.
    while (offered < 200 && r.controller->readStatus().state == RecordingState::Recording) {
        ASSERT_TRUE(r.offer(offered++));
    }
    // The finish cannot complete while the gate is closed, so the state stays at Saving and the
    // count read next no longer changes.
    ASSERT_TRUE(eventually([&] {
        return r.controller->readStatus().state == RecordingState::Saving;
    })) << offered
        << " frames offered, state " << static_cast<int>(r.controller->readStatus().state) << ", "
        << r.controller->readStatus().framesWritten << " written";
    const std::uint64_t written = r.controller->readStatus().framesWritten;
    EXPECT_GT(written, 0u);
    // At least the frame that overflowed the queue was offered but not written.
    EXPECT_LT(written, static_cast<std::uint64_t>(offered));
    r.disk.open();
    ASSERT_TRUE(r.controller->waitUntilIdle(10'000));
    const RecordingStatus status = r.controller->readStatus();
    EXPECT_EQ(status.state, RecordingState::Interrupted);
    EXPECT_EQ(status.message, writer_text::kDiskTooSlow);
    const auto outcomes = r.controller->takeOutcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    // The outcome is ok because the file was saved; its message still carries the reason for the
    // interruption.
    ASSERT_TRUE(outcomes[0].ok);
    EXPECT_EQ(outcomes[0].message, writer_text::kDiskTooSlow);
    EXPECT_EQ(test::decodeVideo(outcomes[0].savedPath).frames, static_cast<int>(written));
}

}  // namespace
}  // namespace lumenfold
