/*
 * Drives NativeCapture sessions against a scripted camera directory that hands out samples,
 * failures and ends of stream on demand. MJPEG samples go through GatedDecoder, whose gate a test
 * can shut to hold the capture thread inside a conversion while it delivers more. Conversion runs
 * on that other thread, so tests poll latestFrame and stats until the expected state appears. They
 * cover opening and its fallbacks, dropped samples, the order of events at the end of a stream,
 * and closing, including callbacks that arrive too late.
 */
#include "capture/NativeCapture.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <format>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/CameraEnumeration.h"
#include "capture/CaptureStatus.h"
#include "tests/capture/ScriptedCameraDirectory.h"

namespace lumenfold {
namespace {

using namespace std::chrono_literals;
using test::ScriptedCameraDirectory;
using test::videoType;
using Bytes = std::vector<std::uint8_t>;

// Both strings repeat the device that the fixture scripts, so listing and opening find it there.
const CameraInfo kCamera{"cam", "cam-link"};
// Safety net only: every wait below ends as soon as its condition holds.
constexpr auto kPatience = 10s;

// Tests the condition before the deadline, so one that already holds returns at once. The
// condition runs on the calling thread, once per poll, and may therefore contain expectations and
// keep state between calls.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

/// A MJPEG "decoder" that reports every sample's first byte as a 1x1 frame and can be held
/// inside decode, to keep the capture thread busy.
class GatedDecoder final : public JpegDecoder {
  public:
    // Shared by the test and the capture thread; the mutex guards both open and seen. The one
    // condition variable signals in both directions: a decode has begun, or the gate has been
    // opened. That is why waits on it need a predicate.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = true;
        std::vector<std::uint8_t> seen;  // first byte of every decoded sample
    };

    explicit GatedDecoder(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}

    // Records the byte and notifies before it waits, so a test can learn that the capture thread
    // is held in here. Waiting first would leave seen empty while the gate is shut, and the test
    // would run out of patience. The sample must hold at least one byte.
    JpegDecodeResult decode(std::span<const std::uint8_t> jpeg) override {
        std::unique_lock lock(gate_->mutex);
        gate_->seen.push_back(jpeg[0]);
        gate_->changed.notify_all();
        // The wait gives up the mutex, which lets the test lock it to open the gate. With the gate
        // open it returns at once.
        gate_->changed.wait(lock, [&] { return gate_->open; });
        // The byte 0xEE plays the part of a corrupt picture: it is recorded in seen but yields no
        // frame.
        if (jpeg[0] == 0xEE) {
            return {nullptr, kStatusBadImage};
        }
        auto frame = makeBgraFrame(1, 1);
        // Each colour channel carries the sample's first byte, so pixels[0] tells which sample a
        // frame came from.
        frame->pixels = {jpeg[0], jpeg[0], jpeg[0], 255};
        return {frame, kStatusOk};
    }

  private:
    std::shared_ptr<Gate> gate_;
};

// Supplies one camera whose four modes all differ in width, so that modeOf can pick out each of
// them. The constructor body fills in the devices after capture has been built, which works
// because the session needs them no earlier than open.
struct Fixture : testing::Test {
    Fixture() {
        directory.devices = {
            {"cam",
             "cam-link",
             {videoType(kSubtypeMjpeg, 1920, 1080, 30), videoType(kSubtypeYuy2, 4, 2, 30),
              videoType(kSubtypeYuy2, 2, 2, 30), videoType(kSubtypeMjpeg, 1280, 720, 30)}}};
    }

    // Lists the modes afresh on each call, which opens and shuts down a source in the directory.
    // Tests that compare the counts of opened and shut sources therefore include these listings on
    // both sides.
    VideoMode modeOf(std::uint32_t width, VideoSubtype subtype) {
        for (const VideoMode& mode : enumerateModes(directory, kCamera)) {
            if (mode.width == width && mode.subtype == subtype) {
                return mode;
            }
        }
        throw std::logic_error("no such mode");
    }

    // The order of the members matters: capture is declared last and so is destroyed first, while
    // the directory and the gate it works with still exist.
    std::shared_ptr<GatedDecoder::Gate> gate = std::make_shared<GatedDecoder::Gate>();
    ScriptedCameraDirectory directory;
    // The factory holds its own copy of the pointer, so every decoder it makes obeys the one gate
    // that the test controls.
    NativeCapture capture{directory, [gate = gate]() -> std::unique_ptr<JpegDecoder> {
                              return std::make_unique<GatedDecoder>(gate);
                          }};
};

using NativeCaptureTest = Fixture;

TEST_F(NativeCaptureTest, FirstFrameHasSequenceOneAndTheSamplesContent) {
    const VideoMode mode = modeOf(2, kSubtypeYuy2);
    capture.open(kCamera, mode);
    EXPECT_TRUE(capture.isRunning());
    EXPECT_EQ(directory.currentType(), mode.nativeIndex);
    // A single attempt means that the first configuration was accepted and no fallback was tried.
    ASSERT_EQ(directory.readerAttempts().size(), 1u);
    EXPECT_TRUE(directory.readerAttempts()[0].lowLatency);
    EXPECT_TRUE(directory.readerAttempts()[0].disableConverters);
    EXPECT_EQ(capture.latestFrame(), nullptr);

    const Ticks before = nowTicks();
    // Each row is one Y U Y V group: 16, 128, 235, 128 is black then white, and the second row is
    // white then black. Swapped rows or columns would show in the pixels compared below.
    ASSERT_TRUE(directory.deliver({16, 128, 235, 128, 235, 128, 16, 128}, 42));
    ASSERT_TRUE(eventually([&] { return capture.latestFrame() != nullptr; }));
    const FramePtr frame = capture.latestFrame();
    EXPECT_EQ(frame->sequence, 1u);
    EXPECT_EQ(frame->width, 2);
    EXPECT_EQ(frame->height, 2);
    EXPECT_EQ(frame->deviceTimestamp, 42u);
    EXPECT_GE(frame->arrivalTicks, before);
    EXPECT_GE(frame->convertedTicks, frame->arrivalTicks);
    EXPECT_EQ(frame->pixels,
              (Bytes{0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255}));

    const CaptureStats stats = capture.stats();
    EXPECT_EQ(stats.samplesReceived, 1u);
    EXPECT_EQ(stats.framesConverted, 1u);
    EXPECT_EQ(stats.samplesDropped, 0u);
    EXPECT_EQ(stats.lastError, kStatusOk);
    EXPECT_EQ(stats.readerConfiguration, "低延迟原生");
    EXPECT_TRUE(directory.requestOutstanding());  // the next request follows each callback
}

// The station gives the capture its own clock (a replay runs on the clip's time), so frame times
// and the station's timers compare.
TEST_F(NativeCaptureTest, FramesAreStampedWithTheGivenClock) {
    // Atomic, because the capture thread reads the clock while the test changes it.
    std::atomic<Ticks> now{7 * kTicksPerSecond};
    NativeCapture clocked(
        directory,
        [gate = gate]() -> std::unique_ptr<JpegDecoder> {
            return std::make_unique<GatedDecoder>(gate);
        },
        [&now] { return now.load(); });
    clocked.open(kCamera, modeOf(2, kSubtypeYuy2));
    ASSERT_TRUE(directory.deliver({16, 128, 235, 128, 235, 128, 16, 128}, 42));
    ASSERT_TRUE(eventually([&] { return clocked.latestFrame() != nullptr; }));
    EXPECT_EQ(clocked.latestFrame()->arrivalTicks, 7 * kTicksPerSecond);
    EXPECT_EQ(clocked.latestFrame()->convertedTicks, 7 * kTicksPerSecond);
    // The clock moves on after the first frame has been checked, so that frame cannot pick up the
    // later time. Waiting for sequence 2 below keeps the test from reading the first frame again.
    now = 9 * kTicksPerSecond;
    ASSERT_TRUE(directory.deliver({16, 128, 235, 128, 235, 128, 16, 128}, 43));
    ASSERT_TRUE(eventually([&] { return clocked.latestFrame()->sequence == 2; }));
    EXPECT_EQ(clocked.latestFrame()->arrivalTicks, 9 * kTicksPerSecond);
    clocked.close();
}

TEST_F(NativeCaptureTest, SamplesArrivingWhileConvertingAreDroppedAndCounted) {
    capture.open(kCamera, modeOf(1920, kSubtypeMjpeg));
    {
        // The gate is shut before the first delivery; otherwise sample 1 could pass through decode
        // before the test gets to hold it.
        std::lock_guard lock(gate->mutex);
        gate->open = false;
    }
    ASSERT_TRUE(directory.deliver({1}));
    {
        // The capture thread is now inside decode with sample 1.
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(
            gate->changed.wait_for(lock, kPatience, [&] { return gate->seen.size() == 1; }));
    }
    ASSERT_TRUE(directory.deliverNothing());  // a stream tick carries no sample
    ASSERT_TRUE(directory.deliver({2}));
    ASSERT_TRUE(directory.deliver({3}));
    // Sample 1 is in conversion, 2 waits, and 3 takes the place of 2. That makes three received
    // and one dropped; the tick without a sample counts as neither.
    EXPECT_EQ(capture.stats().samplesReceived, 3u);
    EXPECT_EQ(capture.stats().samplesDropped, 1u);
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->changed.notify_all();
    ASSERT_TRUE(eventually([&] { return capture.stats().framesConverted == 2; }));
    // Numbers are given to samples as they arrive, dropped ones included, so the second converted
    // frame is number 3 and the gap shows the drop.
    EXPECT_EQ(capture.latestFrame()->sequence, 3u);
    EXPECT_EQ(capture.latestFrame()->pixels[0], 3);
    std::lock_guard lock(gate->mutex);
    EXPECT_EQ(gate->seen, (Bytes{1, 3}));
}

// A file source ends right after its last sample: that sample (waiting, or in conversion) is
// still published before the session reports the end, so the station can record it.
TEST_F(NativeCaptureTest, EndOfStreamComesAfterTheLastSamplesFrame) {
    // Both rounds hold sample 1 in conversion; the second also has sample 2 waiting when the
    // stream ends. Reusing one session shows as well that it can be opened again after an end of
    // stream.
    for (const bool secondWaiting : {false, true}) {
        SCOPED_TRACE(secondWaiting ? "a sample waiting" : "the last sample in conversion");
        capture.open(kCamera, modeOf(1920, kSubtypeMjpeg));
        {
            std::lock_guard lock(gate->mutex);
            gate->open = false;
            // The first round leaves one byte in seen. Without clearing it, the wait for a size of
            // 1 would succeed in the second round before the new decode had begun.
            gate->seen.clear();
        }
        ASSERT_TRUE(directory.deliver({1}));
        {
            std::unique_lock lock(gate->mutex);
            ASSERT_TRUE(
                gate->changed.wait_for(lock, kPatience, [&] { return gate->seen.size() == 1; }));
        }
        if (secondWaiting) {
            ASSERT_TRUE(directory.deliver({2}));
        }
        ASSERT_TRUE(directory.deliverEndOfStream());
        // The gate still holds sample 1, so its frame cannot be out yet, and a session that has
        // already stopped would have reported the end too early.
        EXPECT_TRUE(capture.isRunning()) << "ended before the last frame was published";
        {
            std::lock_guard lock(gate->mutex);
            gate->open = true;
        }
        gate->changed.notify_all();
        ASSERT_TRUE(eventually([&] { return !capture.isRunning(); }));
        ASSERT_NE(capture.latestFrame(), nullptr);
        // With a second sample waiting, its frame must also be out before the stop: the last
        // picture then shows 2, not 1.
        EXPECT_EQ(capture.latestFrame()->pixels[0], secondWaiting ? 2 : 1);
        EXPECT_EQ(capture.stats().lastError, kStatusEndOfStream);
        capture.close();
    }
}

TEST_F(NativeCaptureTest, ConversionFailureKeepsTheCameraRunning) {
    capture.open(kCamera, modeOf(1920, kSubtypeMjpeg));
    ASSERT_TRUE(directory.deliver({7}));
    ASSERT_TRUE(eventually([&] { return capture.stats().framesConverted == 1; }));
    ASSERT_TRUE(directory.deliver({0xEE}));  // corrupt
    // A failed conversion appears in lastError alone: the session goes on running, unlike after a
    // failure reported by the device.
    ASSERT_TRUE(eventually([&] { return capture.stats().lastError == kStatusBadImage; }));
    EXPECT_TRUE(capture.isRunning());
    EXPECT_EQ(capture.latestFrame()->sequence, 1u);  // the previous frame stays
    ASSERT_TRUE(directory.deliver({9}));
    ASSERT_TRUE(eventually([&] { return capture.stats().framesConverted == 2; }));
    // The corrupt sample used up number 2, so the next good one is 3.
    EXPECT_EQ(capture.latestFrame()->sequence, 3u);
}

// Every converted frame goes to the listener on the capture thread, in order, as it becomes the
// latest frame; a sample that fails to convert is counted and skipped.
TEST_F(NativeCaptureTest, TheListenerTakesEveryFrameOnTheCaptureThread) {
    // Guards the two lists, which the listener fills on the capture thread and the test reads on
    // its own.
    std::mutex mutex;
    std::vector<std::uint64_t> heard;
    std::vector<std::thread::id> threads;
    capture.setFrameListener([&](const FramePtr& frame) {
        std::lock_guard lock(mutex);
        heard.push_back(frame->sequence);
        threads.push_back(std::this_thread::get_id());
    });
    capture.open(kCamera, modeOf(1920, kSubtypeMjpeg));
    // The listener can be set only before open; changing it on an open session is refused with an
    // exception.
    EXPECT_THROW(capture.setFrameListener({}), std::logic_error);
    // Each round waits until the sample is settled, as a frame or as a failure, before it delivers
    // the next. Without that wait a newer sample could replace a waiting one, and the list of
    // heard sequences would vary from run to run.
    for (const std::uint8_t first : {1, 2, 0xEE, 4}) {
        ASSERT_TRUE(directory.deliver({first}));
        ASSERT_TRUE(eventually([&] {
            const CaptureStats stats = capture.stats();
            return stats.framesConverted + stats.conversionFailures == stats.samplesReceived;
        }));
    }
    const CaptureStats stats = capture.stats();
    EXPECT_EQ(stats.framesConverted, 3u);
    EXPECT_EQ(stats.conversionFailures, 1u);
    // Closes before reading the lists, since counters that have reached their totals do not by
    // themselves show that the last listener call has returned.
    capture.close();
    std::lock_guard lock(mutex);
    EXPECT_EQ(heard, (std::vector<std::uint64_t>{1, 2, 4}));
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(threads[1], threads[0]);
    EXPECT_EQ(threads[2], threads[0]);
}

TEST_F(NativeCaptureTest, ReaderConfigurationsAreTriedInOrder) {
    // Each entry in failures is the status scripted for the attempt in that position. In the
    // second row two attempts meet EBUSY and the third opens, so attempts is 3 and the third
    // configuration's name is reported.
    struct Case {
        std::array<StatusCode, 3> failures;
        const char* opened;  // null: open fails
        std::size_t attempts;
    };
    const StatusCode busy = statusFromErrno(EBUSY);
    const StatusCode noIo = statusFromErrno(EOPNOTSUPP);
    const Case cases[] = {
        {{busy, kStatusOk, kStatusOk}, "原生兼容", 2},
        {{busy, busy, kStatusOk}, "驱动兼容", 3},
        {{busy, busy, noIo}, nullptr, 3},
    };
    for (const Case& c : cases) {
        // A directory of its own starts each case with its counts at zero, so the totals below
        // belong to that case alone.
        ScriptedCameraDirectory script;
        script.devices = directory.devices;
        script.readerFailures = c.failures;
        // No decoder factory is needed, as these sessions are opened but never given a sample.
        NativeCapture session(script, nullptr);
        const VideoMode mode = enumerateModes(script, kCamera).front();
        if (c.opened != nullptr) {
            session.open(kCamera, mode);
            EXPECT_EQ(session.stats().readerConfiguration, c.opened);
            EXPECT_TRUE(session.isRunning());
        } else {
            // The message must carry the code of the last attempt, noIo, and not the EBUSY of the
            // two before it. Status codes for failures are negative, so the code is cast to
            // unsigned to print as eight hex digits.
            try {
                session.open(kCamera, mode);
                ADD_FAILURE() << "open succeeded";
            } catch (const std::runtime_error& error) {
                // EOPNOTSUPP is 95 on Linux (0x8007005F), 130 in Windows's C runtime.
                EXPECT_EQ(
                    std::string(error.what()),
                    std::format("无法打开摄像头（0x{:08X}）：请关闭正在使用该摄像头的其他程序，"
                                "并确认当前用户有权访问 /dev/video* 设备，然后重试。",
                                static_cast<std::uint32_t>(noIo)));
            }
            EXPECT_FALSE(session.isRunning());
        }
        session.close();
        // Mode listing plus one fresh source per configuration tried; all shut down.
        EXPECT_EQ(script.sourcesShutDown(), script.sourcesOpened());
        EXPECT_EQ(script.liveReaders(), 0);
        const auto attempts = script.readerAttempts();
        ASSERT_EQ(attempts.size(), c.attempts);
        // The extra one is the listing: a case with 2 attempts has opened 3 sources.
        EXPECT_EQ(script.sourcesOpened(), static_cast<int>(c.attempts) + 1);
        // Comparing the settings index by index proves the order of the attempts, not just their
        // number.
        for (std::size_t i = 0; i < attempts.size(); ++i) {
            EXPECT_EQ(attempts[i].lowLatency, kReaderConfigurations[i].settings.lowLatency);
            EXPECT_EQ(attempts[i].disableConverters,
                      kReaderConfigurations[i].settings.disableConverters);
        }
    }
}

TEST_F(NativeCaptureTest, OpenFailuresThrowTheirTextAndLeaveNothingOpen) {
    struct Case {
        const char* what;
        std::function<void(ScriptedCameraDirectory&)> script;
        std::string expected;
    };
    // The low half of each code is the errno value: EACCES is 13, hence 0x8007000D, and ENOSPC is
    // 28, hence 0x8007001C. The text before it names the operation that failed; in the walk case
    // the scripted name is empty and the session supplies its own.
    const Case cases[] = {
        {"device cannot be opened",
         [](auto& d) {
             d.openFailure = MediaStatus::failure("open video device", statusFromErrno(EACCES));
         },
         "open video device failed: 0x8007000D"},
        {"mode gone since it was listed",
         [](auto& d) { d.devices[0].types = {videoType(kSubtypeMjpeg, 1280, 720, 30)}; },
         "Selected camera mode is no longer available"},
        {"walk fails",
         [](auto& d) {
             d.walkFailureAt = 0;
             d.walkFailure = MediaStatus::failure("", statusFromErrno(EIO));
         },
         "Get selected native media type failed: 0x80070005"},
        {"type cannot be set",
         [](auto& d) {
             d.setTypeFailure = MediaStatus::failure("VIDIOC_S_FMT", statusFromErrno(EBUSY));
         },
         "VIDIOC_S_FMT failed: 0x80070010"},
        {"first request fails", [](auto& d) { d.firstReadFailure = statusFromErrno(ENOSPC); },
         "ReadSample failed: 0x8007001C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedCameraDirectory script;
        script.devices = directory.devices;
        NativeCapture session(script, nullptr);
        const VideoMode mode = enumerateModes(script, kCamera).front();
        // The failure is scripted after the listing, so that open meets it and enumerateModes does
        // not. In the second case the chosen mode was real when it was listed, but the device has
        // since been left with 1280x720 alone.
        c.script(script);
        try {
            session.open(kCamera, mode);
            ADD_FAILURE() << "open succeeded";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.expected);
        }
        EXPECT_FALSE(session.isRunning());
        // Open can fail at several depths, with or without a source or reader already made. Equal
        // counts show that each path shut down what it had opened.
        EXPECT_EQ(script.sourcesShutDown(), script.sourcesOpened());
        EXPECT_EQ(script.liveReaders(), 0);
        EXPECT_FALSE(script.requestOutstanding());
    }
    NativeCapture session(directory, nullptr);
    // An empty link is a caller's mistake and gets invalid_argument, which a handler for the
    // runtime_error of device failures does not catch.
    EXPECT_THROW(session.open({"cam", ""}, modeOf(1920, kSubtypeMjpeg)), std::invalid_argument);
}

TEST_F(NativeCaptureTest, UnplugAndEndOfStreamStopWithANegativeLastError) {
    struct Case {
        std::function<bool(ScriptedCameraDirectory&)> end;
        StatusCode expected;
    };
    const Case cases[] = {
        {[](auto& d) { return d.deliverFailure(statusFromErrno(ENODEV)); },
         statusFromErrno(ENODEV)},
        {[](auto& d) { return d.deliverEndOfStream(); }, kStatusEndOfStream},
    };
    // The same session goes through both endings, so the second round also shows that it can be
    // reopened after an unplug.
    for (const Case& c : cases) {
        capture.open(kCamera, modeOf(1920, kSubtypeMjpeg));
        ASSERT_TRUE(directory.deliver({5}));
        ASSERT_TRUE(eventually([&] { return capture.latestFrame() != nullptr; }));
        ASSERT_TRUE(c.end(directory));
        // An end of stream is reported by the capture thread, after the frames before it.
        ASSERT_TRUE(eventually([&] { return !capture.isRunning(); }));
        EXPECT_EQ(capture.stats().lastError, c.expected);
        EXPECT_LT(capture.stats().lastError, 0);
        EXPECT_FALSE(directory.requestOutstanding());  // nothing asks a dead camera again
        ASSERT_NE(capture.latestFrame(), nullptr);     // the last picture stays until reopened
        capture.close();
        // Close keeps the last picture; opening is what clears it. In the second round the number
        // is 1 again because each open restarts the count.
        EXPECT_EQ(capture.latestFrame()->sequence, 1u);
    }
    EXPECT_EQ(directory.sourcesShutDown(), directory.sourcesOpened());
}

TEST_F(NativeCaptureTest, CloseIsHarmlessTwiceOrUnopenedAndReopenStartsAfresh) {
    NativeCapture never(directory, nullptr);
    never.close();
    never.close();
    EXPECT_FALSE(never.isRunning());

    capture.open(kCamera, modeOf(1920, kSubtypeMjpeg));
    ASSERT_TRUE(directory.deliver({5}));
    ASSERT_TRUE(eventually([&] { return capture.latestFrame() != nullptr; }));
    capture.close();
    capture.close();
    EXPECT_FALSE(capture.isRunning());
    EXPECT_EQ(directory.sourcesShutDown(), directory.sourcesOpened());
    EXPECT_EQ(directory.liveReaders(), 0);

    // A late call from the platform after close reaches nothing.
    const auto late = directory.lastCallback();
    // The directory still holds the callback of the closed session, so the object is alive and can
    // be called as a slow platform might call it.
    ASSERT_NE(late, nullptr);
    const Bytes bytes{6};
    const SampleView view{bytes, 0};
    // Neither call may leave a trace: the sample must not raise the count above 1, and the ENODEV
    // after it must not become lastError.
    late->onReadSample(kStatusOk, 0, &view);
    late->onReadSample(statusFromErrno(ENODEV), 0, nullptr);
    EXPECT_EQ(capture.stats().samplesReceived, 1u);
    EXPECT_EQ(capture.stats().lastError, kStatusOk);

    // Opening clears the old frame and the counters before any sample arrives, so nothing from the
    // 1920 session can be taken for a picture of the new one.
    capture.open(kCamera, modeOf(1280, kSubtypeMjpeg));
    EXPECT_EQ(capture.latestFrame(), nullptr);
    EXPECT_EQ(capture.stats().samplesReceived, 0u);
    ASSERT_TRUE(directory.deliver({8}));
    ASSERT_TRUE(eventually([&] { return capture.latestFrame() != nullptr; }));
    EXPECT_EQ(capture.latestFrame()->sequence, 1u);
}

TEST_F(NativeCaptureTest, CallbackAfterTheSessionIsGoneTouchesNothing) {
    // Declared outside the block so that the callback outlives the session, which ends without a
    // call to close. The destructor alone has to cut the link between them.
    std::shared_ptr<SourceReaderCallback> late;
    {
        NativeCapture session(directory, nullptr);
        session.open(kCamera, modeOf(2, kSubtypeYuy2));
        late = directory.lastCallback();
    }
    // Eight bytes are exactly one 2 x 2 YUY2 picture, so the sample is not malformed and its size
    // gives no reason to turn it away.
    const Bytes bytes(8, 16);
    const SampleView view{bytes, 0};
    late->onReadSample(kStatusOk, 0, &view);  // AddressSanitizer would see a use after free
    EXPECT_EQ(directory.liveReaders(), 0);
}

// Samples stream in from a worker thread while the UI thread polls and then closes.
TEST_F(NativeCaptureTest, StreamingWhilePollingAndClosing) {
    capture.open(kCamera, modeOf(4, kSubtypeYuy2));
    std::atomic<int> delivered{0};
    std::thread worker([&] {
        Bytes sample(16, 128);
        // The loop ends when a delivery fails, which happens once close has stopped the requests
        // and the 200 ms have run out. The worker has no other way to finish, so join has to come
        // after close.
        while (directory.deliver(sample, 0, 200ms)) {
            ++delivered;
            sample[0] = static_cast<std::uint8_t>(delivered.load());
        }
    });
    std::uint64_t lastSequence = 0;
    ASSERT_TRUE(eventually([&] {
        if (const FramePtr frame = capture.latestFrame()) {
            // Polling may see the same frame twice or miss some, but the numbers must never go
            // back.
            EXPECT_GE(frame->sequence, lastSequence);
            EXPECT_EQ(frame->width, 4);
            lastSequence = frame->sequence;
        }
        const CaptureStats stats = capture.stats();
        // A sample that is waiting or in conversion counts as received only, so the sum may lag
        // behind but must not exceed it. The check needs the three counters to come from one
        // consistent snapshot.
        EXPECT_LE(stats.framesConverted + stats.samplesDropped, stats.samplesReceived);
        // Just two conversions are asked for, because on a slow machine most of the 300 samples
        // may be replaced before their turn.
        return stats.samplesReceived >= 300 && stats.framesConverted >= 2;
    }));
    capture.close();
    worker.join();
    const CaptureStats stats = capture.stats();
    // A sample answered while close was under way may have been ignored, no more than one.
    const auto answered = static_cast<std::uint64_t>(delivered.load());
    // With 301 deliveries answered, the session may have counted 301 or 300 samples, but no other
    // number.
    EXPECT_LE(stats.samplesReceived, answered);
    EXPECT_GE(stats.samplesReceived + 1, answered);
    // At most the one sample pending at close was neither converted nor dropped.
    EXPECT_GE(stats.framesConverted + stats.samplesDropped + 1, stats.samplesReceived);
    // Closing in the middle of a stream is a normal end and must not leave an error behind.
    EXPECT_EQ(stats.lastError, kStatusOk);
    EXPECT_EQ(directory.liveReaders(), 0);
}

}  // namespace
}  // namespace lumenfold
