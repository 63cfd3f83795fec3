#include "station/PackingStation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <format>
#include <iterator>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "capture/CaptureStatus.h"
#include "tests/capture/ScriptedCameraDirectory.h"
#include "tests/support/TempDirectory.h"

namespace lumenfold {
namespace {

using test::ScriptedCameraDirectory;
using test::TempDirectory;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 240;
constexpr Ticks kFrameTicks = kTicksPerSecond / 15;
const std::string kNumberA = "SF1000000000001";
const std::string kNumberB = "YT2000000000002";

// Reads the parcel from the first byte of the frame: 1 is A, 2 is B, anything else nothing.
class ByteScanner final : public FrameScanner {
  public:
    DecodeAttempt scanFrame(const DecodedFrame& frame, std::uint64_t, ScanContext&) override {
        DecodeAttempt attempt;
        if (!frame.pixels.empty() && frame.pixels[0] == 1) {
            attempt.text = kNumberA;
        } else if (!frame.pixels.empty() && frame.pixels[0] == 2) {
            attempt.text = kNumberB;
        }
        return attempt;
    }
};

struct WriterLog {
    std::mutex mutex;
    std::condition_variable released;
    bool holdFinalise = false;  // finalise waits until the test lets go
    std::vector<std::string> lines;
    void hold() {
        std::lock_guard lock(mutex);
        holdFinalise = true;
    }
    void release() {
        std::lock_guard lock(mutex);
        holdFinalise = false;
        released.notify_all();
    }
    void waitWhileHeld() {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return !holdFinalise; });
    }
    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// Counts frames and "saves" under the tracking number; the station's side is under test.
class LoggingWriter final : public RecordingWriter {
  public:
    explicit LoggingWriter(WriterLog& log) : log_(log) {}
    bool open(const RecordingRequest& request, std::string&) override {
        request_ = request;
        open_ = true;
        log_.add("open " + request.trackingNumber);
        return true;
    }
    void setTrackingNumber(const std::string& number) override { request_.trackingNumber = number; }
    bool writeFrame(const FramePtr&, std::string&) override {
        ++frames_;
        return true;
    }
    bool hasMicrophone() const override { return false; }
    StatusCode pumpAudio() override { return kStatusOk; }
    FinaliseResult finalise(const RecordingRequest& actual) override {
        log_.waitWhileHeld();
        log_.add(std::format("finalise {}", actual.trackingNumber));
        if (frames_ == 0) {
            return {false, {}, "nothing written"};
        }
        return {true, actual.dataDirectory + "/" + actual.trackingNumber + ".mp4", {}};
    }
    std::uint64_t framesWritten() const override { return frames_; }
    Ticks startTicks() const override { return open_ ? request_.startTicks : 0; }
    Ticks deadlineTicks() const override { return open_ ? request_.deadlineTicks : 0; }

  private:
    WriterLog& log_;
    RecordingRequest request_;
    bool open_ = false;
    std::uint64_t frames_ = 0;
};

// The camera's "MJPEG": the first byte of a sample becomes the first byte of a grey frame.
class ByteDecoder final : public JpegDecoder {
  public:
    JpegDecodeResult decode(std::span<const std::uint8_t> jpeg) override {
        auto frame = makeBgraFrame(kWidth, kHeight);
        std::fill(frame->pixels.begin(), frame->pixels.end(), std::uint8_t{128});
        frame->pixels[0] = jpeg.empty() ? 0 : jpeg[0];
        return {frame, kStatusOk};
    }
};

class FakePng final : public PngEncoder {
  public:
    bool encodeBgra(const std::uint8_t*, std::uint32_t, std::uint32_t, std::size_t,
                    std::vector<std::uint8_t>& png) override {
        png = {0x89, 'P', 'N', 'G'};
        return true;
    }
};

class PackingStationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        camera.devices = {{std::string("Bench camera"),
                           "/dev/v4l/by-id/bench",
                           {test::videoType(kSubtypeMjpeg, kWidth, kHeight, 15)}}};
    }

    void TearDown() override {
        // The camera double answers no more requests; the station closes it.
        writerLog.release();
        station.reset();
    }

    void makeStation(AppSettings settings) {
        settings.dataDirectory = data.path().string();
        StationServices services;
        services.cameras = &camera;
        services.jpegDecoders = [] { return std::make_unique<ByteDecoder>(); };
        services.scanners = [] { return std::make_unique<ByteScanner>(); };
        services.writers = [this] { return std::make_unique<LoggingWriter>(writerLog); };
        services.pngEncoders = [] { return std::make_unique<FakePng>(); };
        services.clock = [this] { return now(); };
        services.cleanupJob = [](const CleanupRequest&) {};
        services.recorderWaitMilliseconds = recorderWaitMilliseconds;
        station = std::make_unique<PackingStation>(settings, std::move(services));
        station->detectCameras();
        station->start();
        ASSERT_TRUE(station->view().cameraRunning);
    }

    // One camera frame showing parcel (0: none); ticks until the station has taken it and the
    // engine has scanned it, then once more so the read is handled. The clock moves one frame.
    void show(std::uint8_t parcel) {
        ASSERT_TRUE(camera.deliver({parcel, 0xD9}));
        ++delivered;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(station->view().previewFrame &&
                 station->view().previewFrame->sequence == delivered &&
                 (!station->scanningFrames() || station->scannedSequence() >= delivered))) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "frame " << delivered;
            station->tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        station->tick();
        collect();
        offset += kFrameTicks;
    }

    void showFor(std::uint8_t parcel, double seconds) {
        const int frames = static_cast<int>(seconds * 15);
        for (int i = 0; i < frames && !HasFatalFailure(); ++i) {
            show(parcel);
        }
    }

    // Ticks until the recorder is idle (or the safety limit).
    void settle() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            station->tick();
            collect();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (station->recorderBusy() && std::chrono::steady_clock::now() < limit);
        station->tick();
        collect();
    }

    void collect() {
        for (StationEvent& e : station->takeEvents()) {
            events.push_back(std::move(e));
        }
        for (StationAlert& a : station->takeAlerts()) {
            alerts.push_back(std::move(a));
        }
    }

    std::vector<std::string> eventsOf(StationEvent::Kind kind) const {
        std::vector<std::string> texts;
        for (const StationEvent& e : events) {
            if (e.kind == kind) {
                texts.push_back(e.text);
            }
        }
        return texts;
    }

    ScriptedCameraDirectory camera;
    TempDirectory data;
    WriterLog writerLog;
    std::uint32_t recorderWaitMilliseconds = 15000;
    // The station's clock runs ahead of the real one by what the test lets pass; the capture
    // stamps frames with the same clock (read on the reader's thread, hence atomic).
    std::atomic<Ticks> offset{0};
    Ticks now() const { return nowTicks() + offset.load(); }
    std::unique_ptr<PackingStation> station;
    std::uint64_t delivered = 0;
    std::vector<StationEvent> events;
    std::vector<StationAlert> alerts;
};

TEST_F(PackingStationTest, EndOfStreamSavesTheRecordingNormallyWithoutAlert) {
    makeStation({});
    showFor(0, 0.2);
    showFor(1, 1.0);
    ASSERT_EQ(eventsOf(StationEvent::Kind::Read), std::vector<std::string>{kNumberA});

    ASSERT_TRUE(camera.deliverEndOfStream());
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (station->view().cameraRunning || station->recorderBusy()) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit);
        station->tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    settle();

    EXPECT_EQ(eventsOf(StationEvent::Kind::Saved),
              std::vector<std::string>{data.path().string() + "/" + kNumberA + ".mp4"});
    EXPECT_TRUE(eventsOf(StationEvent::Kind::Failed).empty());
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(station->recordingStatus().state, RecordingState::Saved);
    EXPECT_EQ(station->view().statusText, "单号：扫码已停止");
    EXPECT_EQ(station->view().startStopText, "开始扫码");
}

// A clock of its own (the fast replay runs on the clip's time, starting near zero): the camera's
// frames carry the same clock, so they fall inside the recording's window and are written.
TEST_F(PackingStationTest, FramesCarryTheStationsClock) {
    offset = kTicksPerSecond - nowTicks();
    makeStation({});
    showFor(1, 1.0);
    ASSERT_EQ(eventsOf(StationEvent::Kind::Read), std::vector<std::string>{kNumberA});
    ASSERT_TRUE(station->view().previewFrame);
    EXPECT_LT(station->view().previewFrame->arrivalTicks, 10 * kTicksPerSecond);

    ASSERT_TRUE(camera.deliverEndOfStream());
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (station->view().cameraRunning || station->recorderBusy()) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit);
        station->tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    settle();
    EXPECT_EQ(eventsOf(StationEvent::Kind::Saved).size(), 1u);
    EXPECT_EQ(eventsOf(StationEvent::Kind::Failed), std::vector<std::string>{});
    EXPECT_GT(station->recordingStatus().framesWritten, 5u);
}

TEST_F(PackingStationTest, LostCameraInterruptsTheRecordingAndAlertsOnce) {
    makeStation({});
    showFor(1, 0.5);
    ASSERT_EQ(eventsOf(StationEvent::Kind::Read).size(), 1u);

    ASSERT_TRUE(camera.deliverFailure(statusFromErrno(ENODEV)));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (alerts.empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit);
        station->tick();
        collect();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 5; ++i) {
        station->tick();
        collect();
    }
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "摄像头已断开");
    EXPECT_EQ(station->recordingStatus().state, RecordingState::Interrupted);
    EXPECT_EQ(station->view().statusText, "摄像头连接已断开，请检查连接后点击“重新连接”");
    EXPECT_EQ(station->view().startStopText, "重新连接");
}

// A save that outlasts the station's wait: the packer is told, the station goes on, and the
// save still completes when the writer is done.
TEST_F(PackingStationTest, ASaveThatOutlastsTheWaitIsReportedOnStopAndOnALostCamera) {
    recorderWaitMilliseconds = 50;
    makeStation({});
    showFor(1, 0.5);
    ASSERT_EQ(eventsOf(StationEvent::Kind::Read).size(), 1u);
    writerLog.hold();
    station->stop();
    collect();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "录像异常");
    EXPECT_EQ(alerts[0].text, "录像保存超时，程序已保留临时文件。");
    EXPECT_EQ(station->view().statusText, "单号：扫码已停止");
    EXPECT_TRUE(station->recorderBusy());
    writerLog.release();
    settle();
    EXPECT_EQ(eventsOf(StationEvent::Kind::Saved).size(), 1u);

    // Again with the camera lost during the recording.
    alerts.clear();
    station->start();
    ASSERT_TRUE(station->view().cameraRunning);
    delivered = 0;  // a new capture session numbers its frames from 1
    showFor(2, 0.5);
    ASSERT_EQ(eventsOf(StationEvent::Kind::Read).size(), 2u);
    writerLog.hold();
    ASSERT_TRUE(camera.deliverFailure(statusFromErrno(ENODEV)));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (station->view().cameraRunning) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit);
        station->tick();
        collect();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(station->view().statusText, "摄像头中断，录像保存超时");
    writerLog.release();
    settle();
    EXPECT_EQ(eventsOf(StationEvent::Kind::Saved).size(), 2u);
}

TEST_F(PackingStationTest, RepeatCountsOnlyAfterTheDuplicateIntervalWithTheRecorderIdle) {
    AppSettings settings;
    settings.duplicateScanSeconds = 3;
    settings.maxRecordingSeconds = 5;
    makeStation(settings);

    showFor(1, 2.0);  // A read once though it stays in view
    showFor(0, 1.0);
    showFor(1, 1.0);  // back within the interval, recording still running: nothing
    showFor(0, 4.0);  // the five-second limit ends the recording meanwhile
    settle();
    ASSERT_FALSE(station->recorderBusy());
    showFor(1, 1.0);  // out of view for four seconds, recorder idle: a new recording
    showFor(2, 1.0);  // B switches to a new recording
    settle();         // which ends at its length limit

    EXPECT_EQ(eventsOf(StationEvent::Kind::Read),
              (std::vector<std::string>{kNumberA, kNumberA, kNumberB}));
    // The second A file is finished beside B's opening, so only the order per file is fixed.
    const std::vector<std::string> log = writerLog.take();
    const auto linesOf = [&](const std::string& number) {
        std::vector<std::string> lines;
        std::copy_if(log.begin(), log.end(), std::back_inserter(lines),
                     [&](const std::string& line) { return line.ends_with(" " + number); });
        return lines;
    };
    EXPECT_EQ(log.size(), 6u);
    EXPECT_EQ(linesOf(kNumberA),
              (std::vector<std::string>{"open " + kNumberA, "finalise " + kNumberA,
                                        "open " + kNumberA, "finalise " + kNumberA}));
    EXPECT_EQ(linesOf(kNumberB),
              (std::vector<std::string>{"open " + kNumberB, "finalise " + kNumberB}));
}

TEST_F(PackingStationTest, PhotoModeSavesThreeSecondsAfterTheReadAndClosesTheCamera) {
    AppSettings settings;
    settings.businessMode = std::string(kBusinessModePhoto);
    makeStation(settings);
    showFor(2, 0.4);
    ASSERT_EQ(eventsOf(StationEvent::Kind::Read), std::vector<std::string>{kNumberB});

    // Frames go on (the engine no longer takes them); the photo waits for its three seconds.
    const Ticks readAt = events.front().ticks;
    while (now() < readAt + 3 * kTicksPerSecond - kFrameTicks) {
        ASSERT_TRUE(camera.deliver({0, 0xD9}));
        ++delivered;
        while (!(station->view().previewFrame &&
                 station->view().previewFrame->sequence == delivered)) {
            station->tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        collect();
        ASSERT_TRUE(eventsOf(StationEvent::Kind::Saved).empty());
        offset += kFrameTicks;
    }
    offset += kFrameTicks;
    station->tick();
    collect();

    const std::vector<std::string> saved = eventsOf(StationEvent::Kind::Saved);
    ASSERT_EQ(saved.size(), 1u);
    const std::filesystem::path photo = saved[0];
    EXPECT_EQ(photo.parent_path().filename().string(), kNumberB);
    EXPECT_EQ(photo.parent_path().parent_path().parent_path().filename().string(), "photos");
    EXPECT_TRUE(std::filesystem::exists(photo));
    EXPECT_FALSE(station->view().cameraRunning);
    EXPECT_EQ(station->view().statusText, "拍照完成：" + kNumberB);
    EXPECT_TRUE(writerLog.take().empty());
}

}  // namespace
}  // namespace lumenfold
