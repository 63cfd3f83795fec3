/*
 * Runs the MP4 writer through a whole recording: open creates a temporary file and its streams,
 * frames and sound are written, and finalise completes the file and moves it into the folder of
 * its number. A fake backend records streams, writes and tags, a scripted microphone delivers
 * sound on demand, and the test sets both clocks. Results that the fakes should return are set
 * before the call that meets them. The checks cover sample times, pacing, texts and saved paths,
 * and which files remain after a failure.
 */
#include "record/Mp4Writer.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <format>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "record/ErrorText.h"
#include "record/WriterTexts.h"
#include "tests/record/FakeMp4Backend.h"
#include "tests/record/WriterTestSupport.h"
#include "tests/support/TempDirectory.h"

namespace lumenfold {
namespace {

namespace fs = std::filesystem;
using test::Bgra;
using test::FakeMedia;
using test::ScriptedAudioDevice;

// The request's start on the tick clock. Arrival times, the deadline and the creation tag are all
// measured against it.
constexpr Ticks kStart = 50 * kTicksPerSecond;
constexpr Ticks kFrame20 = kTicksPerSecond / 20;  // 500,000 ticks
// Bytes run blue, green, red, alpha, so 255 in the first place is pure blue.
const Bgra kBlue{255, 0, 0, 255};
const Bgra kRed{0, 0, 255, 255};

std::string textWithCode(std::string_view prefix, StatusCode code) {
    return std::string(prefix) + errorText(code);
}

// Writers over the fake backend and a scripted microphone, with clocks the test sets.
struct WriterRig {
    // The lambdas hold `this`, so the rig must outlive its writers and must not be moved. Clock
    // values and results are read at each call, not fixed here.
    std::unique_ptr<Mp4Writer> makeWriter() {
        Mp4WriterEnvironment environment;
        // The backend shares `media`, so a test can still inspect it once the writer is destroyed.
        environment.backend = std::make_shared<test::FakeMp4Backend>(media);
        // The scripted results are copied into the device when the writer asks for one. Changing
        // the rig's microphone fields after that has no effect on the device already made.
        environment.makeMicrophone = [this]() -> std::unique_ptr<AudioCaptureDevice> {
            if (!microphoneAvailable) {
                return nullptr;
            }
            auto scripted = std::make_unique<ScriptedAudioDevice>();
            scripted->openResult = microphoneOpenResult;
            scripted->startResult = microphoneStartResult;
            scripted->stopResult = microphoneStopResult;
            // The writer receives the device itself, so only a raw pointer stays here. The counts
            // are shared and can be read after the device is gone.
            device = scripted.get();
            deviceCounts = scripted->counts;
            return scripted;
        };
        environment.overlay = [this](std::uint8_t* nv12, std::uint32_t width, std::uint32_t height,
                                     const std::string& number, bool red) {
            ++overlayCalls;
            overlayNumber = number;
            overlayRed = red;
            // Read before the mark goes in, so a test can tell that the picture was already
            // converted when the overlay ran.
            overlaySeenY = nv12[0];
            nv12[0] = 0xFF;  // the mark must reach the encoder
            (void)width;
            (void)height;
            // Throws only after marking the picture, so a test sees whether a half-drawn frame
            // still reaches the encoder.
            if (overlayThrows) {
                throw std::runtime_error("no font");
            }
        };
        environment.clock = [this] { return now; };
        environment.wallClock = [this] { return wall; };
        return std::make_unique<Mp4Writer>(std::move(environment));
    }

    // With the defaults the deadline lies 60 s after kStart, far beyond the arrivals of most
    // tests.
    RecordingRequest request(std::uint32_t width = 64, std::uint32_t height = 48,
                             std::uint32_t frameRate = 20, std::uint32_t maxSeconds = 60) {
        return test::makeRequest(temp.path().string(), width, height, kStart, frameRate,
                                 maxSeconds);
    }

    // The colour is the same at each pixel, so any one luma byte tells what was encoded.
    static FramePtr solid(Ticks arrival, Bgra colour = kBlue, int width = 64, int height = 48) {
        return test::makeFrame(width, height, arrival, [colour](int, int) { return colour; });
    }

    fs::path finalFolder(const std::string& number = "SF1234567890") const {
        return temp / "videos" / "2024-05-06" / number;
    }

    test::TempDirectory temp;
    std::shared_ptr<FakeMedia> media = std::make_shared<FakeMedia>();
    // One millisecond after the request's start, as if opening followed at once. It stands still
    // unless a test moves it.
    Ticks now = kStart + kTicksPerMillisecond;
    std::chrono::system_clock::time_point wall = test::localTime(2024, 5, 6, 10, 11, 12, 123);
    bool microphoneAvailable = true;
    StatusCode microphoneOpenResult = kStatusOk;
    StatusCode microphoneStartResult = kStatusOk;
    StatusCode microphoneStopResult = kStatusOk;
    ScriptedAudioDevice* device = nullptr;  ///< valid while its writer lives
    std::shared_ptr<ScriptedAudioDevice::Counts> deviceCounts;
    int overlayCalls = 0;
    std::string overlayNumber;
    bool overlayRed = false;
    bool overlayThrows = false;
    std::uint8_t overlaySeenY = 0;
};

class Mp4WriterTest : public testing::Test, public WriterRig {};

TEST_F(Mp4WriterTest, OpenFailuresGiveTheirTextsAndLeaveTheirFiles) {
    struct Case {
        const char* name;
        // Receives both the rig and the request, since some failures come from the request and
        // others from the backend, the microphone or the disk.
        std::function<void(WriterRig&, RecordingRequest&)> arrange;
        std::string expected;
        bool temporaryFileLeft;
    };
    // The first three cases fail before a file exists. From the encoder on, the file has been
    // created and is left in place. A microphone that cannot be opened has its own text, but one
    // that fails to start is reported under the encoder's text.
    const Case cases[] = {
        {"frame size 0", [](WriterRig&, RecordingRequest& r) { r.frameHeight = 0; },
         "摄像头画面尺寸无效", false},
        {"tmp folder blocked by a file",
         [](WriterRig& t, RecordingRequest&) { t.temp.write("tmp", "not a folder"); },
         "无法创建录像临时目录", false},
        {"file not created",
         [](WriterRig& t, RecordingRequest&) { t.media->createResult = statusFromErrno(EACCES); },
         textWithCode("无法创建 MP4 录像文件：", statusFromErrno(EACCES)), false},
        {"encoder refused",
         [](WriterRig& t, RecordingRequest&) {
             // The video stream's error reaches the text with its own code.
             t.media->videoStreamResult = statusFromErrno(ENOSYS);
         },
         textWithCode("系统 H.264 编码器启动失败：", statusFromErrno(ENOSYS)), true},
        {"header not written",
         [](WriterRig& t, RecordingRequest&) { t.media->beginResult = statusFromErrno(ENOSPC); },
         textWithCode("系统 H.264 编码器启动失败：", statusFromErrno(ENOSPC)), true},
        {"microphone does not open",
         [](WriterRig& t, RecordingRequest& r) {
             r.options.recordAudio = true;
             // ENOENT does not show up in the text: a failed open is reported as an unavailable
             // microphone, with the same code as having none at all.
             t.microphoneOpenResult = statusFromErrno(ENOENT);
         },
         textWithCode("无法录制声音：请检查系统默认输入麦克风、麦克风权限及设备连接。",
                      static_cast<StatusCode>(0x800710DFu)),
         true},
        {"no microphone at all",
         [](WriterRig& t, RecordingRequest& r) {
             r.options.recordAudio = true;
             t.microphoneAvailable = false;
         },
         textWithCode("无法录制声音：请检查系统默认输入麦克风、麦克风权限及设备连接。",
                      static_cast<StatusCode>(0x800710DFu)),
         true},
        {"microphone does not start",
         [](WriterRig& t, RecordingRequest& r) {
             r.options.recordAudio = true;
             // The text carries kStatusFail and not EIO, because the capture's start replaces the
             // device's code.
             t.microphoneStartResult = statusFromErrno(EIO);
         },
         textWithCode("系统 H.264 编码器启动失败：", kStatusFail), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriterRig t;
        RecordingRequest r = t.request();
        c.arrange(t, r);
        std::string error;
        {
            // The inner scope destroys the writer, so the checks after it see what remains once
            // its sink and microphone have been released.
            auto writer = t.makeWriter();
            EXPECT_FALSE(writer->open(r, error));
            EXPECT_EQ(error, c.expected);
        }
        EXPECT_EQ(t.media->sinksAlive, 0);
        // Only the case where the microphone fails to start gets past this condition: there the
        // device had opened and so has to be closed again.
        if (t.deviceCounts && t.deviceCounts->opens > 0 && !isFailure(t.microphoneOpenResult)) {
            EXPECT_EQ(t.deviceCounts->closes, 1) << "an opened microphone is closed";
        }
        // The directory test must come first. In the blocked case `tmp` is a file with content,
        // and is_empty alone would count it as a temporary file left behind.
        const bool left = fs::is_directory(t.temp / "tmp") && !fs::is_empty(t.temp / "tmp");
        EXPECT_EQ(left, c.temporaryFileLeft);
    }
}

TEST_F(Mp4WriterTest, OpenSetsTheStreamTagsAndTemporaryName) {
    struct Case {
        std::uint32_t width, height, frameRate;
        VideoStreamFormat expected;
    };
    // Pictures above 1920 × 1080 shrink in proportion, and sides come out even: 1080 × 1920 gives
    // a width of 1080 × 1080 / 1920 = 607.5, which becomes 606, and 641 × 481 loses one row and
    // one column. A rate of 30 is lowered to 20 and a rate of 2 raised to 5.
    const Case cases[] = {
        {1280, 720, 20, {1280, 720, 20, 4'000'000}},
        {3840, 2160, 15, {1920, 1080, 15, 8'000'000}},
        {641, 481, 30, {640, 480, 20, 4'000'000}},  // rate clamped again to 5..20
        {1080, 1920, 2, {606, 1080, 5, 4'000'000}},
    };
    for (const Case& c : cases) {
        WriterRig t;
        auto writer = t.makeWriter();
        std::string error;
        ASSERT_TRUE(writer->open(t.request(c.width, c.height, c.frameRate), error)) << error;
        EXPECT_EQ(t.media->videoFormat.width, c.expected.width);
        EXPECT_EQ(t.media->videoFormat.height, c.expected.height);
        EXPECT_EQ(t.media->videoFormat.frameRate, c.expected.frameRate);
        EXPECT_EQ(t.media->videoFormat.bitRate, c.expected.bitRate);
    }

    auto writer = makeWriter();
    std::string error;
    now = kStart + 2 * kTicksPerSecond;  // opened two seconds after the request
    ASSERT_TRUE(writer->open(request(), error));
    // Without sound, no audio stream is added between the video stream and the header.
    EXPECT_EQ(media->calls, (std::vector<std::string>{"create", "video", "begin"}));
    // The name uses the wall clock at opening, 10:11:12.123, without going back to the request's
    // start. The final 1 is no count for the whole process, since the writers above were opened in
    // it too, each in its own folder.
    EXPECT_EQ(
        writer->temporaryPath(),
        temp / "tmp" / std::format("recording-20240506-101112-123-{}-1.part.mp4", ::getpid()));
    EXPECT_EQ(media->createTags.title, "SF1234567890");
    // The tag holds the request's start in wall time: opening came 2 s after it, so 2 s are taken
    // off.
    EXPECT_EQ(media->createTags.creationTime, wall - std::chrono::seconds(2));
    EXPECT_EQ(writer->startTicks(), kStart);
    // The limit counts from the request, so a slow opening uses up recording time.
    EXPECT_EQ(writer->deadlineTicks(), kStart + 60 * kTicksPerSecond);
}

// A camera: frame i arrives at i / cameraRate seconds plus jitter(i), and `gap` later from
// frame gapAt on (a stall); the expected frames are those not in `dropped`.
struct PacingCase {
    const char* name;
    // A double, because the time between frames need not be a whole number of ticks: at 30 fps it
    // is 333,333.3.
    double cameraRate;
    std::uint32_t recordingRate;
    int frames;
    std::function<Ticks(int)> jitter;
    int gapAt;
    Ticks gap;
    std::set<int> dropped;
};

// Frames from+2, from+5, ... below to.
std::set<int> everyThird(int from, int to) {
    std::set<int> frames;
    for (int i = from + 2; i < to; i += 3) {
        frames.insert(i);
    }
    return frames;
}

TEST_F(Mp4WriterTest, PacingByADueTimeKeepsTheRateEvenlySpread) {
    const auto none = [](int) { return Ticks{0}; };
    const auto fiveMs = [](int i) {
        // In ticks, so 50,000 is 5 ms. The pattern begins with a late frame, and sample times
        // count from that one.
        constexpr Ticks kJitter[] = {50'000, -50'000, 0, 40'000, -30'000};
        return kJitter[i % 5];
    };
    // Frame 10 comes after the stall and takes the role of frame 0, so the dropped frames are 2,
    // 5, 8 and then 12, 15 and so on.
    std::set<int> stalled = everyThird(0, 10);
    stalled.merge(everyThird(10, 40));
    // A frame goes when it comes too far ahead of its due time. At 25 fps and a 50 ms step, frames
    // 0, 1 and 2 arrive at 0, 40 and 80 ms for due times 0, 50 and 100. Frame 3 comes at 120 ms,
    // 30 ms ahead of 150, and is dropped; frame 4 at 160 ms takes its place.
    const PacingCase cases[] = {
        {"30 fps camera: every third frame goes", 30, 20, 30, none, 0, 0, everyThird(0, 30)},
        {"20 fps camera with 5 ms jitter: every frame", 20, 20, 20, fiveMs, 0, 0, {}},
        {"15 fps camera recorded at 15", 15, 15, 15, fiveMs, 0, 0, {}},
        {"15 fps camera recorded at up to 20", 15, 20, 15, none, 0, 0, {}},
        {"25 fps camera: one in five goes", 25, 20, 25, none, 0, 0, {3, 8, 13, 18, 23}},
        {"30 fps camera stalls for 2 s: the pattern starts again, no burst", 30, 20, 40, none, 10,
         2 * kTicksPerSecond, stalled},
    };
    for (const PacingCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriterRig t;
        auto writer = t.makeWriter();
        std::string error;
        ASSERT_TRUE(writer->open(t.request(64, 48, c.recordingRate), error));
        std::vector<Ticks> expected;
        for (int i = 0; i < c.frames; ++i) {
            // Worked out from the index each time, so rounding does not add up over the frames. A
            // `gapAt` of 0 means no stall.
            const Ticks arrival = static_cast<Ticks>(std::llround(
                                      i * static_cast<double>(kTicksPerSecond) / c.cameraRate)) +
                                  c.jitter(i) + (c.gapAt > 0 && i >= c.gapAt ? c.gap : 0);
            // `now` stays near kStart while arrivals run a second and more ahead: pacing goes by
            // the arrival times of the frames, not by the clock. A dropped frame still returns
            // true.
            ASSERT_TRUE(writer->writeFrame(solid(kStart + kTicksPerSecond + arrival), error));
            if (!c.dropped.contains(i)) {
                expected.push_back(arrival - c.jitter(0));  // sample times count from frame 0
            }
        }
        std::vector<Ticks> times;
        for (const test::VideoWrite& write : t.media->video) {
            times.push_back(write.time);
        }
        // Times must match to the tick: a kept frame has its real arrival time, not one rounded to
        // the 50 ms grid.
        EXPECT_EQ(times, expected);
        EXPECT_EQ(writer->framesWritten(), expected.size());
    }
}

TEST_F(Mp4WriterTest, SampleTimesAndDurationsUpToTheDeadline) {
    struct Step {
        const char* name;
        Ticks arrival;  // from the request's start
        bool written;
        Ticks time;
        Ticks duration;
    };
    // The second frame at 1,000,000 is a whole step ahead of its due time of 1,500,000 and is
    // dropped. The frame at 19,900,000 has the sample time 18,900,000 and lasts only the 100,000
    // ticks left before the deadline at 20,000,000. The deadline itself is already outside.
    const Step steps[] = {
        {"before the start", -1, false, 0, 0},
        {"first frame is time zero", 1'000'000, true, 0, kFrame20},
        {"same capture time again", 1'000'000, false, 0, 0},
        {"next one", 1'500'000, true, 500'000, kFrame20},
        {"last before the deadline is cut there", 20'000'000 - 100'000, true, 18'900'000, 100'000},
        {"at the deadline", 20'000'000, false, 0, 0},
        {"after the deadline", 20'600'000, false, 0, 0},
    };
    auto writer = makeWriter();
    std::string error;
    ASSERT_TRUE(writer->open(request(64, 48, 20, 2), error));
    std::size_t expectedWrites = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Frames outside the recording or ahead of the pace are no errors: the call returns true
        // and only the counts show that they were skipped.
        ASSERT_TRUE(writer->writeFrame(solid(kStart + step.arrival), error)) << error;
        if (step.written) {
            ++expectedWrites;
            ASSERT_EQ(media->video.size(), expectedWrites);
            EXPECT_EQ(media->video.back().time, step.time);
            EXPECT_EQ(media->video.back().duration, step.duration);
        }
        EXPECT_EQ(media->video.size(), expectedWrites);
        EXPECT_EQ(writer->framesWritten(), expectedWrites);
    }
}

TEST_F(Mp4WriterTest, FramesAtTheSameTimeGetStrictlyRisingSampleTimes) {
    // The second frame comes half a frame after its due time, the latest that keeps the pace;
    // the third comes at the same time and is still taken.
    auto writer = makeWriter();
    std::string error;
    ASSERT_TRUE(writer->open(request(), error));
    ASSERT_TRUE(writer->writeFrame(solid(kStart), error));
    // Due at 500,000, so this one is 250,000 ticks late. The next due time stays 1,000,000 and
    // does not move with it.
    ASSERT_TRUE(writer->writeFrame(solid(kStart + 750'000), error));
    // Now 250,000 ticks ahead of that due time, just within half a frame, so it is taken. Its
    // sample time would repeat the previous one and is therefore raised by one tick.
    ASSERT_TRUE(writer->writeFrame(solid(kStart + 750'000), error));
    ASSERT_EQ(media->video.size(), 3u);
    EXPECT_EQ(media->video[0].time, 0);
    EXPECT_EQ(media->video[1].time, 750'000);
    EXPECT_EQ(media->video[2].time, 750'001);
}

TEST_F(Mp4WriterTest, UnusableFramesAreSkipped) {
    auto writer = makeWriter();
    std::string error;
    ASSERT_TRUE(writer->open(request(), error));
    // Has an arrival time but no size and no pixels.
    auto empty = std::make_shared<DecodedFrame>();
    empty->arrivalTicks = kStart + 1;
    // A copy of a good frame, so that only the one thing under test is wrong with it.
    auto noPixels = std::make_shared<DecodedFrame>(*solid(kStart + 2));
    noPixels->pixels.clear();
    auto shortOfPixels = std::make_shared<DecodedFrame>(*solid(kStart + 3));
    // Four bytes are one BGRA pixel: the buffer is just one pixel too short for its stated size.
    shortOfPixels->pixels.resize(shortOfPixels->pixels.size() - 4);
    // The last ones have a size other than the 64 × 48 the file was opened with, smaller as well
    // as larger, or are null. The arrivals given lie after the start and before the deadline, so
    // it is not their time that rules these frames out.
    for (const FramePtr& frame :
         {FramePtr(empty), FramePtr(noPixels), FramePtr(shortOfPixels),
          solid(kStart + 4, kBlue, 80, 48), solid(kStart + 5, kBlue, 64, 40), FramePtr()}) {
        EXPECT_TRUE(writer->writeFrame(frame, error));
    }
    EXPECT_TRUE(media->video.empty());
}

TEST_F(Mp4WriterTest, LabelZoomForThreeSecondsFromTheFirstFrame) {
    // Top-right quarter red, the rest blue; the zoom region lies inside the red quarter.
    const auto frameAt = [](Ticks arrival) {
        return test::makeFrame(64, 48, arrival,
                               [](int x, int y) { return x >= 32 && y < 24 ? kRed : kBlue; });
    };
    RecordingRequest r = request();
    r.options.zoomOn = true;
    r.options.zoomX = 40;
    r.options.zoomY = 4;
    r.options.zoomWidth = 16;
    r.options.zoomHeight = 12;
    r.options.zoomMilliseconds = 3000;
    auto writer = makeWriter();
    std::string error;
    ASSERT_TRUE(writer->open(r, error));
    // The first frame comes a second after the request's start, which shows that the zoom time
    // counts from the frame: at an offset of 2.9 s it is still on, although 3.9 s have passed
    // since the start.
    const Ticks first = kStart + kTicksPerSecond;
    // 3000 ms are 30,000,000 ticks, and the end is exclusive: the frame exactly there shows the
    // whole picture.
    for (const Ticks offset : {Ticks{0}, Ticks{29'000'000}, Ticks{30'000'000}}) {
        ASSERT_TRUE(writer->writeFrame(frameAt(first + offset), error));
    }
    ASSERT_EQ(media->video.size(), 3u);
    // Luma of pure red and, below, pure blue in video-range BT.601.
    const std::uint8_t redY = 82;
    const std::uint8_t blueY = 41;
    EXPECT_EQ(media->video[0].nv12[0], redY) << "zoomed: only the label region";
    EXPECT_EQ(media->video[1].nv12[0], redY);
    EXPECT_EQ(media->video[2].nv12[0], blueY) << "after 3 s: the whole picture";
    // Byte 63 is the last pixel of the top row, inside the red quarter, so the whole picture is
    // back and not just a blue part of it.
    EXPECT_EQ(media->video[2].nv12[63], redY);
}

TEST_F(Mp4WriterTest, WatermarkOverlayDrawsIntoTheEncodedFrame) {
    RecordingRequest r = request();
    r.watermarkOn = true;
    r.watermarkRed = true;
    auto writer = makeWriter();
    std::string error;
    ASSERT_TRUE(writer->open(r, error));
    // The overlay gets this number and not the one the request was opened with.
    writer->setTrackingNumber("YT0001");  // arrived while the file was being opened
    ASSERT_TRUE(writer->writeFrame(solid(kStart + 1), error));
    EXPECT_EQ(overlayCalls, 1);
    EXPECT_EQ(overlayNumber, "YT0001");
    EXPECT_TRUE(overlayRed);
    EXPECT_EQ(overlaySeenY, 41) << "drawn over the converted frame";
    ASSERT_EQ(media->video.size(), 1u);
    // The encoder receives the same buffer content that the overlay changed.
    EXPECT_EQ(media->video[0].nv12[0], 0xFF);

    overlayThrows = true;
    // The exception passes through writeFrame to the caller, and the frame that the overlay had
    // already marked is not written.
    EXPECT_THROW(writer->writeFrame(solid(kStart + kTicksPerSecond), error), std::runtime_error);
    EXPECT_EQ(media->video.size(), 1u);

    // A second rig whose request leaves the watermark off: the overlay is set but must not be
    // called.
    WriterRig plain;
    auto unmarked = plain.makeWriter();
    ASSERT_TRUE(unmarked->open(plain.request(), error));
    ASSERT_TRUE(unmarked->writeFrame(solid(kStart + 1), error));
    EXPECT_EQ(plain.overlayCalls, 0);
}

TEST_F(Mp4WriterTest, WatermarkWithoutAnOverlayFailsLoudly) {
    // Only the backend and the tick clock are set. Opening succeeds all the same; the absent
    // overlay shows up as an exception at the first frame.
    Mp4WriterEnvironment environment;
    environment.backend = std::make_shared<test::FakeMp4Backend>(media);
    environment.clock = [this] { return now; };
    Mp4Writer writer(std::move(environment));
    RecordingRequest r = request();
    r.watermarkOn = true;
    std::string error;
    ASSERT_TRUE(writer.open(r, error));
    EXPECT_THROW(writer.writeFrame(solid(kStart + 1), error), std::logic_error);
}

TEST_F(Mp4WriterTest, FrameWriteFailureGivesItsText) {
    auto writer = makeWriter();
    std::string error;
    ASSERT_TRUE(writer->open(request(), error));
    media->writeVideoResult = statusFromErrno(ENOSPC);
    EXPECT_FALSE(writer->writeFrame(solid(kStart + 1), error));
    // The code carries the errno in its low part: ENOSPC is 28, or 0x1C.
    EXPECT_EQ(error, "写入录像帧失败：No space left on device (0x8007001C)");
    EXPECT_EQ(writer->framesWritten(), 0u);
    media->writeVideoResult = kStatusWriteQueueFull;
    // A second later than the first frame, so pacing cannot drop it before the write. A full write
    // queue has a text of its own, without a code.
    EXPECT_FALSE(writer->writeFrame(solid(kStart + kTicksPerSecond), error));
    EXPECT_EQ(error, "磁盘写入过慢，录像已中断并保留已写入部分");
}

TEST_F(Mp4WriterTest, FinaliseMovesTheFileUnderTheActualNumber) {
    auto writer = makeWriter();
    std::string error;
    ASSERT_TRUE(writer->open(request(), error));
    ASSERT_TRUE(writer->writeFrame(solid(kStart + 1), error));
    // Taken before finalise, to check afterwards that this very file is gone.
    const fs::path part = writer->temporaryPath();
    // The number may change while recording. Finalise goes by the request passed to it, for the
    // folder, the file name and the title.
    RecordingRequest actual = request();
    actual.trackingNumber = "YT0001";
    const FinaliseResult result = writer->finalise(actual);
    ASSERT_TRUE(result.ok) << result.text;
    EXPECT_EQ(result.text, "");
    const fs::path expected = finalFolder("YT0001") / "20240506-101112-123_YT0001.mp4";
    EXPECT_EQ(result.savedPath, expected.string());
    // 5000 bytes of 'v' are what the fake backend produces, so the content has survived the move.
    EXPECT_EQ(test::readFile(expected), std::string(5000, 'v'));
    EXPECT_FALSE(fs::exists(part)) << "the temporary file goes only after the move";
    // Exactly one entry: no intermediate copy stays beside the finished file.
    EXPECT_EQ(test::entryNames(finalFolder("YT0001")),
              (std::vector<std::string>{"20240506-101112-123_YT0001.mp4"}));
    EXPECT_EQ(media->copyTags.title, "YT0001");
    // The creation time is carried over from the temporary file, whatever the new number.
    EXPECT_EQ(media->copyTags.creationTime, media->createTags.creationTime);
}

TEST_F(Mp4WriterTest, FinaliseFailuresKeepTheTemporaryFile) {
    struct Case {
        const char* name;
        std::function<void(WriterRig&)> arrange;
        bool writeFrame;
        std::string expected;
    };
    // 4095 bytes are refused, while the fake's usual 5000 pass. A folder that cannot be made and a
    // failed copy give texts without a code.
    const Case cases[] = {
        {"nothing written", [](WriterRig&) {}, false, "录像未收到可保存的画面"},
        {"file not completed",
         [](WriterRig& t) { t.media->finishResult = statusFromErrno(ENOSPC); }, true,
         textWithCode("MP4 录像完成失败，已保留临时文件：", statusFromErrno(ENOSPC))},
        {"file too small", [](WriterRig& t) { t.media->finishedFileBytes = 4095; }, true,
         "MP4 录像文件无效，已保留临时文件"},
        {"video folder blocked", [](WriterRig& t) { t.temp.write("videos", "not a folder"); }, true,
         "无法创建单号录像目录"},
        {"copy fails", [](WriterRig& t) { t.media->copyResult = statusFromErrno(ENOSPC); }, true,
         "录像已完成，但移入单号目录失败，已保留临时文件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriterRig t;
        auto writer = t.makeWriter();
        std::string error;
        ASSERT_TRUE(writer->open(t.request(), error));
        if (c.writeFrame) {
            ASSERT_TRUE(writer->writeFrame(solid(kStart + 1), error));
        }
        // Applied after opening and writing, so that only finalise meets the failure.
        c.arrange(t);
        const FinaliseResult result = writer->finalise(t.request());
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.text, c.expected);
        EXPECT_EQ(result.savedPath, "");
        EXPECT_TRUE(fs::exists(writer->temporaryPath()));
        // The sink is released even though finalise failed and the writer still exists.
        EXPECT_EQ(t.media->sinksAlive, 0);
        // The folder exists only if finalise got as far as making it, so its absence is fine too.
        if (fs::is_directory(t.finalFolder())) {
            EXPECT_TRUE(fs::is_empty(t.finalFolder())) << "no half-copied file is left behind";
        }
    }
}

TEST_F(Mp4WriterTest, NeverReplacesAFileThatAppearedDuringTheCopy) {
    // Another recording of the same number finishes between choosing the name and renaming.
    const fs::path plain = finalFolder() / "20240506-101112-123_SF1234567890.mp4";
    // Called by the fake once the copy is done, which puts the other file in place at the last
    // moment. The check for an existing file keeps a second copy from writing it again.
    media->afterCopy = [&](const fs::path&) {
        if (!fs::exists(plain)) {
            test::writeFile(plain, "the other recording");
        }
    };
    auto writer = makeWriter();
    std::string error;
    ASSERT_TRUE(writer->open(request(), error));
    ASSERT_TRUE(writer->writeFrame(solid(kStart + 1), error));
    const FinaliseResult result = writer->finalise(request());
    ASSERT_TRUE(result.ok) << result.text;
    // The name is taken by now, so the recording gets the suffix -2 and the other file keeps its
    // content.
    EXPECT_EQ(result.savedPath,
              (finalFolder() / "20240506-101112-123_SF1234567890-2.mp4").string());
    EXPECT_EQ(test::readFile(plain), "the other recording");
    EXPECT_EQ(test::readFile(result.savedPath), std::string(5000, 'v'));
    EXPECT_EQ(test::entryNames(finalFolder()).size(), 2u);
}

TEST_F(Mp4WriterTest, SoundFromTheFirstFrameToTheEnd) {
    RecordingRequest r = request();
    r.options.recordAudio = true;
    auto writer = makeWriter();
    std::string error;
    ASSERT_TRUE(writer->open(r, error));
    ASSERT_TRUE(writer->hasMicrophone());
    // The audio stream has to be added before the header is begun.
    EXPECT_EQ(media->calls, (std::vector<std::string>{"create", "video", "audio", "begin"}));
    EXPECT_EQ(deviceCounts->starts, 1);
    // Capture started at `now`; the first frame comes 200 ms later.
    const Ticks captureStart = now;
    ASSERT_TRUE(device->complete());
    ASSERT_TRUE(device->complete());
    ASSERT_TRUE(device->complete());
    // Without a first frame there is no time zero, so the blocks wait and the call still succeeds.
    EXPECT_EQ(writer->pumpAudio(), kStatusOk);
    EXPECT_TRUE(media->audio.empty()) << "no frame yet";
    // At 200 ms after the capture's start: the two blocks before it are dropped and the third
    // begins exactly at time zero.
    ASSERT_TRUE(writer->writeFrame(solid(captureStart + 2'000'000), error));
    now = captureStart + 3'000'000;
    EXPECT_EQ(writer->pumpAudio(), kStatusOk);
    ASSERT_EQ(media->audio.size(), 1u);
    EXPECT_EQ(media->audio[0].time, 0);
    EXPECT_EQ(media->audio[0].samples.size(), 4800u);  // the third block, 200..300 ms
    ASSERT_TRUE(device->complete());
    ASSERT_TRUE(device->complete());
    // The clock at finalise sets the end. The fifth block covers 400 to 500 ms, so 50 ms of it
    // remain, 50 × 48 = 2400 samples.
    now = captureStart + 4'500'000;  // finalised halfway through the fifth block
    const FinaliseResult result = writer->finalise(r);
    ASSERT_TRUE(result.ok) << result.text;
    ASSERT_EQ(media->audio.size(), 3u);
    EXPECT_EQ(media->audio[2].samples.size(), 2400u) << "cut at the end of the recording";
}

// The microphone loses 300 ms to an overrun two seconds in: the sound after it keeps its
// place, and sound and picture end together.
TEST_F(Mp4WriterTest, SoundAndPictureEndTogetherAfterAnOverrun) {
    RecordingRequest r = request();
    r.options.recordAudio = true;
    auto writer = makeWriter();
    std::string error;
    ASSERT_TRUE(writer->open(r, error));
    const Ticks captureStart = now;
    // The device exists only after open, which makes it. From here its blocks carry stamps, and
    // these show the gap left by the overrun.
    device->clockStart = captureStart;
    bool overrun = false;
    // Delivers every block that the device has captured by `now`.
    const auto deliver = [&] {
        // 14,400 / 48,000 s = 300 ms.
        constexpr std::uint64_t kLost = 14'400;
        for (;;) {
            // End of the next block in device time: with nothing produced yet, 4800 × 10,000,000 /
            // 48,000 = 1,000,000 ticks after the start.
            const Ticks blockEnd =
                captureStart + static_cast<Ticks>((device->produced + kAudioBlockSamples) *
                                                  kTicksPerSecond / kAudioSampleRate);
            if (blockEnd > now) {
                return;
            }
            // 96,000 samples are twenty blocks, or 2 s. The flag makes the loss happen once only.
            if (!overrun && device->produced >= 2 * kAudioSampleRate) {
                device->lose(kLost);
                overrun = true;
                // The loss moves the end of the next block 300 ms on, so it is worked out again
                // before anything is delivered.
                continue;
            }
            ASSERT_TRUE(device->complete());
        }
    };
    for (int i = 0; i < 100; ++i) {
        // Frames at 0, 50, ... 4950 ms. The last one lasts 50 ms, so the picture ends at exactly 5
        // s.
        now = captureStart + i * kFrame20;
        deliver();
        ASSERT_TRUE(writer->writeFrame(solid(now), error)) << error;
        ASSERT_EQ(writer->pumpAudio(), kStatusOk);
    }
    now = captureStart + 100 * kFrame20;
    // Brings in the block that ends with the last frame, before finalise stops the device.
    deliver();
    ASSERT_TRUE(overrun);
    const FinaliseResult result = writer->finalise(r);
    ASSERT_TRUE(result.ok) << result.text;
    ASSERT_EQ(media->video.size(), 100u);
    const Ticks videoEnd = media->video.back().time + media->video.back().duration;
    const Ticks audioEnd = media->audio.back().time + media->audio.back().duration;
    EXPECT_EQ(videoEnd, 5 * kTicksPerSecond);
    // One frame of difference is allowed. Had the lost sound been closed up, it would end 300 ms
    // early and fail here.
    EXPECT_LE(std::abs(audioEnd - videoEnd), kFrame20);
    std::size_t samples = 0;
    for (const test::AudioWrite& write : media->audio) {
        samples += write.samples.size();
    }
    // 240,000 - 14,400 = 225,600 samples: the gap is left open, not filled with silence.
    EXPECT_EQ(samples, 5 * kAudioSampleRate - 14'400) << "what was captured, no more";
}

TEST_F(Mp4WriterTest, AudioTailFailureIsAWarning) {
    RecordingRequest r = request();
    r.options.recordAudio = true;
    // Must be set before open, when the device is made. It takes effect only at the end, as
    // finalise stops the device.
    microphoneStopResult = statusFromErrno(ENODEV);
    auto writer = makeWriter();
    std::string error;
    ASSERT_TRUE(writer->open(r, error));
    ASSERT_TRUE(writer->writeFrame(solid(kStart + 1), error));
    const FinaliseResult result = writer->finalise(r);
    EXPECT_TRUE(result.ok);
    // A text together with `ok` is a warning: the file is saved, so callers must judge success by
    // `ok` and not by an empty text. The code is kStatusFail and not ENODEV.
    EXPECT_EQ(result.text, textWithCode("音频收尾失败，已保留视频：", kStatusFail));
    EXPECT_FALSE(result.savedPath.empty());
}

}  // namespace
}  // namespace lumenfold
