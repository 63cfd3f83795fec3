#include "station/PackingStation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <format>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "capture/CaptureStatus.h"
#include "engine/ScanVote.h"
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
const std::string kNumberC = "JD3000000000003";
// A sample with this first byte cannot be decoded (a truncated JPEG).
constexpr std::uint8_t kBadSample = 0xEE;

// The parcel a frame shows, from its first byte: 1 is A, 2 is B, 3 is C, anything else none.
std::string parcelText(const DecodedFrame& frame) {
    if (frame.pixels.empty()) {
        return {};
    }
    switch (frame.pixels[0]) {
        case 1:
            return kNumberA;
        case 2:
            return kNumberB;
        case 3:
            return kNumberC;
        default:
            return {};
    }
}

// Reads the parcel of every frame; a slow one reads at most once per readEveryTicks of frame
// time (an engine that takes that long per frame), and it may have the cheap read too.
class ByteScanner final : public FrameScanner {
  public:
    explicit ByteScanner(Ticks readEveryTicks = 0, bool quick = false)
        : readEveryTicks_(readEveryTicks), quick_(quick) {}
    DecodeAttempt scanFrame(const DecodedFrame& frame, std::uint64_t, ScanContext&) override {
        DecodeAttempt attempt;
        if (readEveryTicks_ != 0 && lastRead_ != 0 &&
            frame.arrivalTicks - lastRead_ < readEveryTicks_) {
            return attempt;
        }
        attempt.text = parcelText(frame);
        if (!attempt.text.empty()) {
            lastRead_ = frame.arrivalTicks;
        }
        return attempt;
    }
    QuickRead quickRead() const override {
        if (!quick_) {
            return {};
        }
        return
            [](const DecodedFrame& frame) { return DecodeAttempt{parcelText(frame), "q", true}; };
    }

  private:
    Ticks readEveryTicks_;
    bool quick_;
    Ticks lastRead_ = 0;
};

struct WrittenFrame {
    std::uint64_t sequence = 0;
    Ticks arrivalTicks = 0;
};

struct WriterLog {
    std::mutex mutex;
    std::condition_variable released;
    bool holdFinalise = false;  // finalise waits until the test lets go
    std::vector<std::string> lines;
    std::vector<RecordingRequest> opened;
    std::vector<WrittenFrame> frames;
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
    void addOpened(const RecordingRequest& request) {
        std::lock_guard lock(mutex);
        opened.push_back(request);
    }
    std::vector<RecordingRequest> requests() {
        std::lock_guard lock(mutex);
        return opened;
    }
    void addFrame(const DecodedFrame& frame) {
        std::lock_guard lock(mutex);
        frames.push_back({frame.sequence, frame.arrivalTicks});
    }
    std::vector<WrittenFrame> written() {
        std::lock_guard lock(mutex);
        return frames;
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
        log_.addOpened(request);
        return true;
    }
    void setTrackingNumber(const std::string& number) override { request_.trackingNumber = number; }
    bool writeFrame(const FramePtr& frame, std::string&) override {
        if (frame->arrivalTicks < request_.startTicks ||
            frame->arrivalTicks >= request_.deadlineTicks) {
            return true;  // outside the recording's time, as the MP4 writer skips it
        }
        log_.addFrame(*frame);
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

// The camera's "MJPEG": the first byte of a sample becomes the first byte of a grey frame;
// kBadSample cannot be decoded.
class ByteDecoder final : public JpegDecoder {
  public:
    JpegDecodeResult decode(std::span<const std::uint8_t> jpeg) override {
        if (!jpeg.empty() && jpeg[0] == kBadSample) {
            return {nullptr, kStatusFail};
        }
        auto frame = makeBgraFrame(kWidth, kHeight);
        std::fill(frame->pixels.begin(), frame->pixels.end(), std::uint8_t{128});
        frame->pixels[0] = jpeg.empty() ? 0 : jpeg[0];
        return {frame, kStatusOk};
    }
};

// Writes the signature and the first byte of the pixels, so a test can tell which parcel a
// photo shows.
class FakePng final : public PngEncoder {
  public:
    bool encodeBgra(const std::uint8_t* pixels, std::uint32_t, std::uint32_t, std::size_t,
                    std::vector<std::uint8_t>& png) override {
        png = {0x89, 'P', 'N', 'G', pixels[0]};
        return true;
    }
};

// The parcel byte a photo written by FakePng shows.
int photographedParcel(const std::filesystem::path& photo) {
    std::ifstream in(photo, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.size() == 5 ? static_cast<unsigned char>(bytes[4]) : -1;
}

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
        services.scanners = [this] {
            return std::make_unique<ByteScanner>(scannerReadEvery, scannerQuickRead);
        };
        services.writers = [this] { return std::make_unique<LoggingWriter>(writerLog); };
        services.pngEncoders = [] { return std::make_unique<FakePng>(); };
        services.clock = [this] { return now(); };
        services.cleanupJob = [this](const CleanupRequest&) { ++cleanups; };
        services.availableBytes = [this](const std::filesystem::path&) {
            return std::optional<std::uint64_t>(availableBytes.load());
        };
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
            if (!station->view().cameraRunning) {
                break;  // a photo closed the camera meanwhile
            }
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

    // Ticks until the photos asked for are saved.
    void settlePhotos() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            station->tick();
            collect();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (station->photoBusy() && std::chrono::steady_clock::now() < limit);
        station->tick();
        collect();
    }

    // The camera closes after each photo; like the replay, press start again at once (a new
    // capture session numbers its frames from 1).
    void restartAfterPhoto() {
        if (!station->view().cameraRunning) {
            station->start();
            ASSERT_TRUE(station->view().cameraRunning);
            delivered = 0;
        }
    }

    // Photo mode: the parcel in view for the seconds given, restarting after every photo.
    void showPhotoParcel(std::uint8_t parcel, double seconds) {
        const int frames = static_cast<int>(seconds * 15);
        for (int i = 0; i < frames && !HasFatalFailure(); ++i) {
            restartAfterPhoto();
            show(parcel);
        }
    }

    ScriptedCameraDirectory camera;
    TempDirectory data;
    WriterLog writerLog;
    std::uint32_t recorderWaitMilliseconds = 15000;
    Ticks scannerReadEvery = 0;
    bool scannerQuickRead = false;
    std::atomic<int> cleanups{0};
    std::atomic<std::uint64_t> availableBytes{100ull << 30};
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
    // Later ticks look at the recorder without waiting for it again: twenty waits of 50 ms
    // would take a second.
    const auto ticksStart = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        station->tick();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - ticksStart, std::chrono::milliseconds(20 * 50));
    collect();
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(station->view().statusText, "摄像头中断，录像保存超时");
    writerLog.release();
    settle();
    EXPECT_EQ(eventsOf(StationEvent::Kind::Saved).size(), 2u);
    // Once saved, the packer is told of the lost camera, once.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "摄像头已断开");
    EXPECT_EQ(station->view().statusText, "摄像头连接已断开，请检查连接后点击“重新连接”");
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

    // The bench empties; the photo waits for its three seconds.
    const Ticks readAt = events.front().ticks;
    while (now() < readAt + 3 * kTicksPerSecond - kFrameTicks && !HasFatalFailure()) {
        show(0);
        ASSERT_TRUE(eventsOf(StationEvent::Kind::Saved).empty());
        ASSERT_TRUE(station->view().cameraRunning);
    }
    show(0);
    settlePhotos();

    const std::vector<std::string> saved = eventsOf(StationEvent::Kind::Saved);
    ASSERT_EQ(saved.size(), 1u);
    const std::filesystem::path photo = saved[0];
    EXPECT_EQ(photo.parent_path().filename().string(), kNumberB);
    EXPECT_EQ(photo.parent_path().parent_path().parent_path().filename().string(), "photos");
    EXPECT_TRUE(std::filesystem::exists(photo));
    // The bench is empty at the photo's moment: the photo shows the last frame with B's label.
    EXPECT_EQ(photographedParcel(photo), 2);
    EXPECT_FALSE(station->view().cameraRunning);
    EXPECT_EQ(station->view().statusText, "拍照完成：" + kNumberB);
    EXPECT_TRUE(writerLog.take().empty());
}

// Photo mode over sequences of parcels on a stepped clock, restarting after each photo as the
// replay does: one photo per parcel, each showing its own label.
TEST_F(PackingStationTest, PhotoModeGivesEachParcelOnePhotoOfItsOwnLabel) {
    struct Showing {
        std::uint8_t parcel;
        double seconds;
    };
    struct Case {
        const char* name;
        bool quickRead;
        std::vector<Showing> showings;
        std::vector<std::string> reads;
    };
    const Case cases[] = {
        {"one parcel held 10 s", false, {{1, 10.0}}, {kNumberA}},
        {"one parcel held 10 s, quick read", true, {{1, 10.0}}, {kNumberA}},
        {"A then B within the photo delay", false, {{1, 1.5}, {2, 6.0}}, {kNumberA, kNumberB}},
        {"A then B within the photo delay, quick read",
         true,
         {{1, 1.5}, {2, 6.0}},
         {kNumberA, kNumberB}},
        {"A, B, C swapped at once, 10 s each",
         true,
         {{1, 10.0}, {2, 10.0}, {3, 10.0}},
         {kNumberA, kNumberB, kNumberC}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings settings;
        settings.businessMode = std::string(kBusinessModePhoto);
        scannerQuickRead = c.quickRead;
        events.clear();
        delivered = 0;
        makeStation(settings);
        for (const Showing& showing : c.showings) {
            showPhotoParcel(showing.parcel, showing.seconds);
        }
        showPhotoParcel(0, 4.0);
        settlePhotos();
        EXPECT_EQ(eventsOf(StationEvent::Kind::Read), c.reads);
        std::vector<std::string> filed;
        for (const std::string& path : eventsOf(StationEvent::Kind::Saved)) {
            const std::filesystem::path photo = path;
            const std::string number = photo.parent_path().filename().string();
            filed.push_back(number);
            const int shown = photographedParcel(photo);
            EXPECT_EQ(number, shown == 1   ? kNumberA
                              : shown == 2 ? kNumberB
                              : shown == 3 ? kNumberC
                                           : std::string("nothing"))
                << path;
        }
        EXPECT_EQ(filed, c.reads);
        EXPECT_TRUE(eventsOf(StationEvent::Kind::Failed).empty());
        station.reset();
    }
}

// Parcels shown back to back, each longer than the recording limit: every one gets its own
// recording, whether the engine reads every frame or only one per vote window.
TEST_F(PackingStationTest, BackToBackParcelsLongerThanTheLimitEachGetARecording) {
    for (const Ticks readEvery : {Ticks{0}, ScanVote::kWindowTicks}) {
        SCOPED_TRACE(readEvery == 0 ? "every frame read" : "one read per vote window");
        AppSettings settings;
        settings.maxRecordingSeconds = 5;
        scannerReadEvery = readEvery;
        events.clear();
        delivered = 0;
        writerLog.lines.clear();
        makeStation(settings);
        showFor(1, 7.0);
        showFor(2, 7.0);
        showFor(3, 7.0);
        showFor(0, 1.0);
        settle();
        EXPECT_EQ(eventsOf(StationEvent::Kind::Read),
                  (std::vector<std::string>{kNumberA, kNumberB, kNumberC}));
        // A file is finished beside the next one's opening, so the opens keep the parcels'
        // order and each file its own open, finalise.
        const std::vector<std::string> log = writerLog.take();
        std::vector<std::string> opens;
        std::copy_if(log.begin(), log.end(), std::back_inserter(opens),
                     [](const std::string& line) { return line.starts_with("open "); });
        EXPECT_EQ(opens, (std::vector<std::string>{"open " + kNumberA, "open " + kNumberB,
                                                   "open " + kNumberC}));
        for (const std::string& number : {kNumberA, kNumberB, kNumberC}) {
            std::vector<std::string> own;
            std::copy_if(log.begin(), log.end(), std::back_inserter(own),
                         [&](const std::string& line) { return line.ends_with(" " + number); });
            EXPECT_EQ(own, (std::vector<std::string>{"open " + number, "finalise " + number}));
        }
        EXPECT_EQ(eventsOf(StationEvent::Kind::Saved).size(), 3u);
        station.reset();
    }
}

// A parcel that replaces the one being recorded gets a recording of its own, with the whole
// length limit from its own start.
TEST_F(PackingStationTest, ARecordingSwitchedToTheNextParcelGetsAFullDeadline) {
    AppSettings settings;
    settings.maxRecordingSeconds = 30;
    makeStation(settings);
    showFor(1, 3.0);
    showFor(2, 3.0);
    showFor(0, 0.5);
    station->stop();
    collect();
    EXPECT_EQ(eventsOf(StationEvent::Kind::Read), (std::vector<std::string>{kNumberA, kNumberB}));
    const std::vector<RecordingRequest> opened = writerLog.requests();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].trackingNumber, kNumberB);
    EXPECT_GT(opened[1].startTicks, opened[0].startTicks + 2 * kTicksPerSecond);
    EXPECT_EQ(opened[1].deadlineTicks, opened[1].startTicks + 30 * kTicksPerSecond);
}

// Frames go to the recorder from the capture side: a window thread that does not tick for two
// seconds leaves no gap in the video.
TEST_F(PackingStationTest, FramesReachTheRecorderWhileTheWindowThreadIsBlocked) {
    makeStation({});
    showFor(1, 1.0);
    ASSERT_EQ(eventsOf(StationEvent::Kind::Read), std::vector<std::string>{kNumberA});
    const std::uint64_t firstBlocked = delivered + 1;
    std::vector<Ticks> deliveredAt;
    for (int i = 0; i < 30; ++i) {  // two seconds of camera, no tick
        deliveredAt.push_back(now());
        ASSERT_TRUE(camera.deliver({1, 0xD9}));
        ++delivered;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (writerLog.written().empty() || writerLog.written().back().sequence != delivered) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "frame " << delivered;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        offset += kFrameTicks;
    }
    std::vector<WrittenFrame> blocked;
    for (const WrittenFrame& frame : writerLog.written()) {
        if (frame.sequence >= firstBlocked) {
            blocked.push_back(frame);
        }
    }
    ASSERT_EQ(blocked.size(), 30u);
    for (std::size_t i = 0; i < blocked.size(); ++i) {
        EXPECT_EQ(blocked[i].sequence, firstBlocked + i);
        // Stamped when the camera delivered it, not when a tick got round to it.
        EXPECT_GE(blocked[i].arrivalTicks, deliveredAt[i]);
        if (i + 1 < deliveredAt.size()) {
            EXPECT_LT(blocked[i].arrivalTicks, deliveredAt[i + 1]);
        }
    }
}

// The retention and low-space cleanup runs at start, again every hour, and at once when a
// recording is about to open on a disk below the low-space start.
TEST_F(PackingStationTest, CleanupRunsHourlyAndBeforeARecordingOnALowDisk) {
    AppSettings settings;
    settings.deleteOldWhenLowSpace = true;
    settings.maxRecordingSeconds = 2;
    makeStation(settings);
    auto waitForCleanups = [&](int count) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (cleanups.load() < count && std::chrono::steady_clock::now() < limit) {
            station->tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; i < 5; ++i) {
            station->tick();  // and no more than that
        }
        return cleanups.load();
    };
    station->startCleanup();
    EXPECT_EQ(waitForCleanups(1), 1);

    offset += PackingStation::kCleanupIntervalTicks - kTicksPerSecond;
    EXPECT_EQ(waitForCleanups(1), 1);  // not yet an hour
    offset += kTicksPerSecond;
    EXPECT_EQ(waitForCleanups(2), 2);

    showFor(1, 0.5);  // plenty of space: the recording opens without a cleanup
    EXPECT_EQ(waitForCleanups(2), 2);
    showFor(0, 4.0);
    settle();

    availableBytes = kLowSpaceStartBytes - 1;
    showFor(2, 0.5);
    ASSERT_EQ(eventsOf(StationEvent::Kind::Read), (std::vector<std::string>{kNumberA, kNumberB}));
    EXPECT_EQ(waitForCleanups(3), 3);
}

// How the camera stopped decides whether the packer is told it was lost: only a real loss is.
TEST_F(PackingStationTest, OnlyARealLossReportsALostCamera) {
    enum class Ending { Stop, StopAfterBadSample, EndOfStream, Loss };
    struct Case {
        const char* name;
        Ending ending;
        bool alert;
        StationState state;
        const char* status;
        RecordingState recording;
    };
    const Case cases[] = {
        {"clean stop", Ending::Stop, false, StationState::Idle, "单号：扫码已停止",
         RecordingState::Saved},
        {"stop after a sample that did not decode", Ending::StopAfterBadSample, false,
         StationState::Idle, "单号：扫码已停止", RecordingState::Saved},
        {"end of stream", Ending::EndOfStream, false, StationState::Idle, "单号：扫码已停止",
         RecordingState::Saved},
        {"camera lost", Ending::Loss, true, StationState::CameraLost,
         "摄像头连接已断开，请检查连接后点击“重新连接”", RecordingState::Interrupted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        alerts.clear();
        delivered = 0;
        makeStation({});
        showFor(1, 0.5);
        ASSERT_EQ(eventsOf(StationEvent::Kind::Read).size(), 1u);
        switch (c.ending) {
            case Ending::Stop:
                station->stop();
                break;
            case Ending::StopAfterBadSample:
                ASSERT_TRUE(camera.deliver({kBadSample, 0xD9}));
                ++delivered;  // numbered, though it gives no frame
                ASSERT_TRUE(camera.deliver({1, 0xD9}));
                ++delivered;
                show(1);  // the camera goes on
                ASSERT_TRUE(station->view().cameraRunning);
                station->stop();
                break;
            case Ending::EndOfStream:
                ASSERT_TRUE(camera.deliverEndOfStream());
                break;
            case Ending::Loss:
                ASSERT_TRUE(camera.deliverFailure(statusFromErrno(ENODEV)));
                break;
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (station->view().cameraRunning || station->recorderBusy()) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit);
            station->tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        settle();
        for (int i = 0; i < 5; ++i) {
            station->tick();
        }
        collect();
        EXPECT_EQ(alerts.size(), c.alert ? 1u : 0u);
        EXPECT_EQ(station->view().state, c.state);
        EXPECT_EQ(station->view().statusText, c.status);
        EXPECT_EQ(station->view().statusTone == StatusTone::Alert, c.alert);
        EXPECT_EQ(station->recordingStatus().state, c.recording);
        station.reset();
    }
}

// The recordings an earlier run left unfinished are filed on the cleanup thread, before the
// retention cleanup looks at the tree; each recovered video comes out as one event.
TEST(PackingStationCleanup, RecoveryRunsFirstOnTheCleanupThreadAndReportsRecoveredVideos) {
    ScriptedCameraDirectory camera;
    TempDirectory data;
    std::mutex mutex;
    std::vector<std::string> steps;
    std::thread::id recoveryThread;
    StationServices services;
    services.cameras = &camera;
    services.recoverRecordings = [&](const std::filesystem::path& directory) {
        {
            const std::lock_guard lock(mutex);
            steps.push_back("recover " + directory.string());
            recoveryThread = std::this_thread::get_id();
        }
        std::vector<RecoveryResult> results(3);
        results[0].action = RecoveryAction::Recovered;
        results[0].result = directory / "videos/2024-05-06/SF1/20240506-101112-000_SF1-中断.mp4";
        results[1].action = RecoveryAction::RemovedEmpty;
        results[2].action = RecoveryAction::SetAside;
        results[2].result = directory / "tmp/unreadable/x.part.mp4";
        return results;
    };
    services.cleanupJob = [&](const CleanupRequest& request) {
        const std::lock_guard lock(mutex);
        steps.push_back("retention " + request.dataDirectory);
    };
    AppSettings settings;
    settings.dataDirectory = data.path().string();
    PackingStation station(settings, std::move(services));

    station.startCleanup();
    station.waitForCleanup();
    const std::vector<StationEvent> events = station.takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, StationEvent::Kind::Recovered);
    EXPECT_EQ(events[0].text,
              (data / "videos/2024-05-06/SF1/20240506-101112-000_SF1-中断.mp4").string());
    EXPECT_TRUE(station.takeEvents().empty());
    const std::lock_guard lock(mutex);
    EXPECT_EQ(steps, (std::vector<std::string>{"recover " + data.path().string(),
                                               "retention " + data.path().string()}));
    EXPECT_NE(recoveryThread, std::this_thread::get_id());
}

}  // namespace
}  // namespace lumenfold
