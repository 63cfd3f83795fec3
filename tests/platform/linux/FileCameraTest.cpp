/*
 * Plays generated clips and image folders through the file-backed camera and checks modes, pixels,
 * timestamps and error texts. Some tests read straight from a source: Playback opens it and
 * SampleLog requests one sample after another until the end, a failure or its limit. Others go
 * through NativeCapture and poll its latest frame and statistics. Each generated picture carries a
 * pattern numbered by its frame, so a delivered frame can be matched to its place in the file.
 * Where exact pacing matters, a virtual clock replaces real waiting and records the requested
 * deadlines.
 */
#include "platform/ffmpeg/FileCamera.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/CameraEnumeration.h"
#include "capture/CaptureStatus.h"
#include "capture/FrameConversion.h"
#include "capture/NativeCapture.h"
#include "platform/linux/TurboJpegDecoder.h"
#include "tests/platform/linux/TestMedia.h"
#include "tests/support/TempDirectory.h"

// The file-backed camera end to end: clips and image folders made at test time travel the
// product's path (reader callback, NativeCapture, conversion) to DecodedFrames.
namespace lumenfold {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Bytes;
using test::ClipSpec;

constexpr auto kPatience = 20s;  // safety net only

/// Virtual time: a wait returns at once with the clock moved to its deadline.
class VirtualClock final : public PacingClock {
  public:
    Ticks now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // The deadline is logged even when a stop was requested; only the return value tells the
    // caller that the wait was cut short.
    bool waitUntil(Ticks deadline, std::stop_token stop) override {
        std::lock_guard lock(mutex_);
        waits_.push_back(deadline);
        // Taking the maximum keeps time from running backwards when a deadline has already passed.
        now_ = std::max(now_, deadline);
        return !stop.stop_requested();
    }
    // Returns a copy made under the lock, so a test can index it while the reader goes on adding
    // waits.
    std::vector<Ticks> waits() {
        std::lock_guard lock(mutex_);
        return waits_;
    }

  private:
    std::mutex mutex_;
    // The clock does not start at zero, so the tests compare timestamps with that of the first
    // sample rather than with fixed values.
    Ticks now_ = 5'000'000;
    std::vector<Ticks> waits_;
};

/// Plays the capture session's part towards a reader: asks for the next sample at the end of
/// every callback, up to a limit, and keeps everything it was given.
class SampleLog final : public SourceReaderCallback {
  public:
    // The limit is what ends a looping source, which never reports an end by itself.
    explicit SampleLog(std::size_t limit = 1000) : limit_(limit) {}

    struct Sample {
        Bytes bytes;
        std::uint64_t timestamp;
    };

    // Sorts a callback into failure, end of stream or sample, in that order, so a failing status
    // wins over any flags. Only a stored sample below the limit leads to another request. With a
    // limit of 8, the eighth sample makes 8 < 8 false and no ninth is asked for.
    void onReadSample(StatusCode status, std::uint32_t flags, const SampleView* sample) override {
        bool more = false;
        {
            std::lock_guard lock(mutex_);
            if (isFailure(status)) {
                failure_ = status;
            } else if ((flags & kReadFlagEndOfStream) != 0) {
                ended_ = true;
            } else if (sample != nullptr) {
                // The bytes are copied because the view belongs to the reader and is only handed
                // in for this call.
                samples_.push_back(
                    {Bytes(sample->bytes.begin(), sample->bytes.end()), sample->deviceTimestamp});
                more = samples_.size() < limit_;
            }
            // A failure, the end, a reached limit and a callback without a sample all leave more
            // false, and so finish the log.
            done_ = !more;
        }
        // The next request is made after the mutex is released, so a callback that it triggers can
        // take the lock without deadlock.
        if (more) {
            requested_ = reader->readSample();
        }
        changed_.notify_all();
    }

    // Returns false if the log is not finished within kPatience. The predicate also covers a log
    // that finished before the wait began.
    bool waitDone() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return done_; });
    }

    // Not owned. It must be set before the first readSample, since onReadSample uses it without a
    // null check.
    SourceReader* reader = nullptr;
    std::vector<Sample> samples() {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    bool ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    StatusCode failure() {
        std::lock_guard lock(mutex_);
        return failure_;
    }

  private:
    std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Sample> samples_;
    bool ended_ = false;
    bool done_ = false;
    StatusCode failure_ = kStatusOk;
    StatusCode requested_ = kStatusOk;
};

/// Every sample of one mode, read straight from a fresh source.
struct Playback {
    std::shared_ptr<SampleLog> log;
    std::unique_ptr<SourceReader> reader;
    std::unique_ptr<MediaSource> source;

    // Opens the source, creates its reader and starts the chain with one readSample; from then on
    // the log asks for the rest. A failing step throws, which fails the running test.
    Playback(CameraDirectory& directory, const CameraInfo& camera, const VideoMode& mode,
             std::size_t limit = 1000)
        : log(std::make_shared<SampleLog>(limit)) {
        source = openDeviceSource(directory, camera.symbolicLink);
        MediaStatus status;
        reader = source->createReader({true, true}, log, status);
        if (status.failed()) {
            throw std::runtime_error(status.step);
        }
        // This has to come before the first request below, because the callback may arrive at once
        // and use the pointer.
        log->reader = reader.get();
        // The type is selected first, and the short circuit skips the read if that fails.
        if (reader->setCurrentType(mode.nativeIndex).failed() || isFailure(reader->readSample())) {
            throw std::runtime_error("cannot start");
        }
    }
    // The reader goes before its source is shut down, so no reader is left on a closed source.
    ~Playback() {
        reader.reset();
        source->shutdown();
    }
};

// Runs one sample through the product's conversion, with the mode telling it how to read the
// bytes. The decoder is created on the first call and shared by later ones. A sample that yields
// no frame throws with the status text, so callers can use the result unchecked.
DecodedFrame convert(const Bytes& bytes, const VideoMode& mode) {
    static const auto decoder = TurboJpegDecoder::create();
    RawSample sample;
    sample.mode = mode;
    sample.bytes = bytes;
    const ConversionResult result = convertSample(sample, decoder.get());
    if (!result.frame) {
        throw std::runtime_error(hresultText(result.status));
    }
    return *result.frame;
}

// Tests the condition at least once and checks the deadline only after it was false. The condition
// runs on the calling thread about once a millisecond, so it may collect data as it goes, as the
// capture session test does.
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

// One clip format with the modes it must offer. The first label is the file's own type; the others
// need a colour conversion.
struct ClipCase {
    const char* what;
    ClipSpec spec;
    std::vector<std::string> labels;  // the modes offered, in order
    int tolerance;                    // per channel; 0 for lossless clips
};

const ClipCase kClips[] = {
    {"MJPEG in AVI", {"mjpeg", "yuvj420p", ".avi"}, {"64x48@20.0 MJPEG"}, 6},
    {"FFV1 4:2:0 in Matroska",
     {"ffv1", "yuv420p", ".mkv"},
     {"64x48@20.0 NV12", "64x48@20.0 YUY2", "64x48@20.0 RGB32"},
     0},
    {"raw YUYV in NUT",
     {"rawvideo", "yuyv422", ".nut"},
     {"64x48@20.0 YUY2", "64x48@20.0 NV12", "64x48@20.0 RGB32"},
     0},
    {"raw BGRA in NUT",
     {"rawvideo", "bgra", ".nut"},
     {"64x48@20.0 RGB32", "64x48@20.0 NV12", "64x48@20.0 YUY2"},
     0},
};

// Keeps the order of the modes, so comparing the result with ClipCase::labels checks their order
// as well.
std::vector<std::string> labelsOf(const std::vector<VideoMode>& modes) {
    std::vector<std::string> labels;
    for (const VideoMode& mode : modes) {
        labels.push_back(modeLabel(mode));
    }
    return labels;
}

TEST(FileCamera, ClipsOfferTheirModesAndDeliverEveryFrameOnSchedule) {
    test::TempDirectory dir;
    for (const ClipCase& c : kClips) {
        SCOPED_TRACE(c.what);
        const fs::path clip = dir / (std::string("clip") + c.spec.extension);
        test::writeClip(clip, c.spec);

        // One clock serves all modes of a clip, so its list of waits grows from playback to
        // playback.
        auto clock = std::make_shared<VirtualClock>();
        FileCameraDirectory directory({.path = clip, .clock = clock});
        const std::vector<CameraInfo> cameras = enumerateCameras(directory);
        ASSERT_EQ(cameras.size(), 1u);
        EXPECT_EQ(cameras[0].name, clip.filename().string());
        EXPECT_EQ(cameras[0].symbolicLink, "file:" + clip.string());
        const std::vector<VideoMode> modes = enumerateModes(directory, cameras[0]);
        EXPECT_EQ(labelsOf(modes), c.labels);
        ASSERT_FALSE(modes.empty());
        // The first mode, the file's own type, must also be the recommended one.
        EXPECT_EQ(recommendModeIndex(modes), 0u);

        for (const VideoMode& mode : modes) {
            SCOPED_TRACE(modeLabel(mode));
            // Other types than the file's own go through FFmpeg's colour conversion first.
            const int tolerance = mode == modes.front() ? c.tolerance : std::max(c.tolerance, 4);
            // Marks where this mode's waits begin in the shared list; frame k then belongs to
            // entry waitsBefore + k.
            const std::size_t waitsBefore = clock->waits().size();
            Playback play(directory, cameras[0], mode);
            ASSERT_TRUE(play.log->waitDone());
            EXPECT_TRUE(play.log->ended());
            EXPECT_EQ(play.log->failure(), kStatusOk);
            // Once the end has been delivered, a further request is refused directly by its return
            // value.
            EXPECT_EQ(play.reader->readSample(), kStatusEndOfStream);
            const auto samples = play.log->samples();
            ASSERT_EQ(samples.size(), static_cast<std::size_t>(c.spec.frames));
            // Frame k is due k / 20 s after the first request; that is its timestamp too. The
            // end comes when the next frame would be due, so the last frame lasts its interval.
            const std::vector<Ticks> waits = clock->waits();
            // The extra wait is the one before the end. Ten frames, for example, would give eleven
            // waits, the last one 10 * 500,000 = 5,000,000 ticks after the first frame.
            ASSERT_EQ(waits.size() - waitsBefore, samples.size() + 1);
            EXPECT_EQ(static_cast<std::uint64_t>(waits.back()) - samples[0].timestamp,
                      samples.size() * 500'000u);
            for (std::size_t k = 0; k < samples.size(); ++k) {
                EXPECT_EQ(samples[k].timestamp - samples[0].timestamp, k * 500'000u);
                EXPECT_EQ(static_cast<std::uint64_t>(waits[waitsBefore + k]), samples[k].timestamp);
                const DecodedFrame frame = convert(samples[k].bytes, mode);
                EXPECT_EQ(frame.width, 64);
                EXPECT_EQ(frame.height, 48);
                EXPECT_TRUE(test::showsPattern(frame, static_cast<int>(k), tolerance)) << k;
            }
        }
    }
}

TEST(FileCamera, RunsThroughTheCaptureSessionAtItsPaceUntilTheEnd) {
    test::TempDirectory dir;
    const fs::path clip = dir / "pace.avi";
    test::writeClip(clip, {"mjpeg", "yuvj420p", ".avi", 64, 48, 10, 50});
    // No clock is given here, so the playback runs in real time and the elapsed time can be
    // checked.
    FileCameraDirectory directory({.path = clip});
    const CameraInfo camera = enumerateCameras(directory).at(0);
    const std::vector<VideoMode> modes = enumerateModes(directory, camera);
    const VideoMode mode = modes.at(recommendModeIndex(modes));
    EXPECT_EQ(modeLabel(mode), "64x48@50.0 MJPEG");

    NativeCapture capture(directory, turboJpegDecoderFactory());
    const auto started = std::chrono::steady_clock::now();
    capture.open(camera, mode);
    EXPECT_EQ(capture.stats().readerConfiguration, "低延迟原生");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;  // sequence, device timestamp
    // Polling may miss frames, so seen holds only those that were caught, each once: a frame is
    // added when its sequence differs from the last one stored.
    ASSERT_TRUE(eventually([&] {
        if (const FramePtr frame = capture.latestFrame();
            frame && (seen.empty() || seen.back().first != frame->sequence)) {
            seen.emplace_back(frame->sequence, frame->deviceTimestamp);
            // Sequences start at 1 and patterns at 0, hence the minus one.
            EXPECT_TRUE(test::showsPattern(*frame, static_cast<int>(frame->sequence) - 1, 6));
        }
        // The loop ends when the capture stops by itself at the end of the clip, not after a
        // number of frames.
        return !capture.isRunning();
    }));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Ten frames at 50 per second cannot arrive in less than nine intervals.
    EXPECT_GE(elapsed, 180ms);
    const CaptureStats stats = capture.stats();
    // Reaching the end of the file is reported through lastError, as a failure would be.
    EXPECT_EQ(stats.lastError, kStatusEndOfStream);
    EXPECT_EQ(stats.samplesReceived, 10u);
    // Conversion can lag behind reception, so the capture may have stopped while samples are still
    // in work. The last frame is looked at only when each received sample was either converted or
    // dropped.
    ASSERT_TRUE(eventually([&] {
        // Both sides of the comparison come from one snapshot; separate calls could mix counts
        // from different moments.
        const CaptureStats now = capture.stats();
        return now.framesConverted + now.samplesDropped == now.samplesReceived;
    }));
    const FramePtr last = capture.latestFrame();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->sequence, 10u);
    EXPECT_EQ(last->width, 64);
    EXPECT_TRUE(test::showsPattern(*last, 9, 6));
    for (const auto& [sequence, timestamp] : seen) {
        // Scaled by the gap in sequence because frames may have been missed: catching 3 and then 6
        // must show 3 * 200,000 = 600,000 ticks.
        EXPECT_EQ(timestamp - seen.front().second, (sequence - seen.front().first) * 200'000u);
    }
    capture.close();
}

// A clip of three frames is looped and cut off after eight samples, so the playback passes the end
// of the file twice.
TEST(FileCamera, LoopsGivenRatesAndUnpacedDelivery) {
    test::TempDirectory dir;
    const fs::path clip = dir / "short.nut";
    test::writeClip(clip, {"rawvideo", "yuyv422", ".nut", 64, 48, 3, 20});
    struct Case {
        const char* what;
        // 0 keeps the clip's own rate. A value of 5 plays it at 5 frames per second, which gives
        // 10,000,000 / 5 = 2,000,000 ticks per frame.
        std::uint32_t rateNumerator;
        bool paced;
        const char* label;
        std::uint64_t interval;  // timestamp step in ticks; 0: not paced
    };
    const Case cases[] = {
        {"own rate", 0, true, "64x48@20.0 YUY2", 500'000},
        {"given rate", 5, true, "64x48@5.0 YUY2", 2'000'000},
        {"not paced", 0, false, "64x48@20.0 YUY2", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto clock = std::make_shared<VirtualClock>();
        FileCameraDirectory directory({.path = clip,
                                       .rateNumerator = c.rateNumerator,
                                       .paced = c.paced,
                                       .loop = true,
                                       .clock = clock});
        const CameraInfo camera = enumerateCameras(directory).at(0);
        const VideoMode mode = enumerateModes(directory, camera).at(0);
        EXPECT_EQ(modeLabel(mode), c.label);
        Playback play(directory, camera, mode, 8);
        ASSERT_TRUE(play.log->waitDone());
        // Running off the end of a looped clip must not show up as an end of stream.
        EXPECT_FALSE(play.log->ended());
        const auto samples = play.log->samples();
        ASSERT_EQ(samples.size(), 8u);
        for (std::size_t k = 0; k < samples.size(); ++k) {
            // Eight samples from three frames must show patterns 0, 1, 2, 0, 1, 2, 0, 1.
            EXPECT_TRUE(test::showsPattern(convert(samples[k].bytes, mode), k % 3, 0)) << k;
            // Timestamps go on rising across the loop. Unpaced, the interval is 0 and all samples
            // carry the time of the first, as nothing moves the virtual clock.
            EXPECT_EQ(samples[k].timestamp - samples[0].timestamp, k * c.interval);
        }
        // One wait per delivered sample, and none for an end since it is never reached. Unpaced
        // delivery must not wait on the clock at all.
        EXPECT_EQ(clock->waits().size(), c.paced ? 8u : 0u);
    }
}

TEST(FileCamera, MissingCorruptAndTruncatedFilesEndClearly) {
    test::TempDirectory dir;
    // Returns the text of the exception from opening the file. The camera is listed even if the
    // file is missing, so the error comes from open and not from the enumeration.
    const auto openError = [](const fs::path& file) -> std::string {
        FileCameraDirectory directory({.path = file});
        const CameraInfo camera = enumerateCameras(directory).at(0);
        NativeCapture capture(directory, turboJpegDecoderFactory());
        try {
            // The mode is written out by hand because the modes of a missing or unreadable file
            // cannot be enumerated.
            capture.open(camera, VideoMode{64, 48, 20, 1, kSubtypeMjpeg, 0});
        } catch (const std::runtime_error& error) {
            EXPECT_FALSE(capture.isRunning());
            return error.what();
        }
        // A marker that matches none of the expected texts, so an unexpected success shows up
        // plainly in the failure message.
        return "(opened)";
    };
    EXPECT_EQ(openError(dir / "missing.avi"), "avformat_open_input failed: 0x80070002");
    {
        FileCameraDirectory directory({.path = dir / "missing.avi"});
        EXPECT_THROW(enumerateModes(directory, enumerateCameras(directory).at(0)),
                     std::runtime_error);
    }
    // The fixed seed gives the same noise on each run.
    std::mt19937 random(3);
    Bytes noise(4096);
    for (auto& b : noise) {
        b = static_cast<std::uint8_t>(random());
    }
    const fs::path corrupt = dir.write("noise.avi", std::string(noise.begin(), noise.end()));
    const std::string corruptError = openError(corrupt);
    // Noise may be turned down when the container is opened or later when its streams are
    // examined, so either step is accepted.
    EXPECT_TRUE(corruptError.starts_with("avformat_open_input failed: 0x") ||
                corruptError.starts_with("avformat_find_stream_info failed: 0x"))
        << corruptError;
    // An empty folder has the same code as a missing file; only the step named in the text tells
    // them apart.
    EXPECT_EQ(openError(dir.makeDirectory("empty")), "Read image folder failed: 0x80070002");

    // A clip cut off in the middle plays what it has, then ends like an unplugged camera.
    const fs::path whole = dir / "whole.avi";
    test::writeClip(whole, {"mjpeg", "yuvj420p", ".avi", 64, 48, 12, 100});
    const std::string bytes = test::readFile(whole);
    // Keeps 60 percent of the bytes, enough for at least one of the twelve frames but not for all
    // of them.
    const fs::path cut = dir.write("cut.avi", bytes.substr(0, bytes.size() * 6 / 10));
    FileCameraDirectory directory({.path = cut});
    const CameraInfo camera = enumerateCameras(directory).at(0);
    NativeCapture capture(directory, turboJpegDecoderFactory());
    capture.open(camera, enumerateModes(directory, camera).at(0));
    ASSERT_TRUE(eventually([&] { return !capture.isRunning(); }));
    const CaptureStats stats = capture.stats();
    EXPECT_LT(stats.lastError, 0);
    EXPECT_GE(stats.samplesReceived, 1u);
    EXPECT_LT(stats.samplesReceived, 12u);
}

TEST(FileCamera, ImageFoldersPlayInNameOrder) {
    test::TempDirectory dir;
    // JPEGs only: delivered as they are, as MJPEG.
    const fs::path jpegs = dir.makeDirectory("jpegs");
    // The files are written out of order, with patterns numbered by name, so playing them in the
    // order of writing would give 2, 0, 1. The extensions also cover capitals and the longer
    // spelling.
    for (const auto& [name, k] :
         std::vector<std::pair<const char*, int>>{{"c.jpg", 2}, {"a.JPG", 0}, {"b.jpeg", 1}}) {
        const Bytes jpeg = test::encodeJpeg(test::patternBgra(k, 64, 48), 64, 48, 95);
        dir.write(fs::path("jpegs") / name, std::string(jpeg.begin(), jpeg.end()));
    }
    // Must be skipped: the sample count below allows only the three images.
    dir.write("jpegs/notes.txt", "not an image");
    // Mixed: everything decoded to RGB32 at the first image's size.
    const fs::path mixed = dir.makeDirectory("mixed");
    test::writePpm(mixed / "1.ppm", test::patternBgra(4, 64, 48), 64, 48);
    const Bytes jpeg = test::encodeJpeg(test::patternBgra(5, 64, 48), 64, 48, 95);
    dir.write("mixed/2.jpg", std::string(jpeg.begin(), jpeg.end()));
    // Half the size of the first image, so it has to be scaled up to 64x48 to pass the width
    // check.
    test::writePpm(mixed / "3.ppm", test::patternBgra(6, 32, 24), 32, 24);

    struct Case {
        fs::path folder;
        const char* label;
        std::vector<int> frames;
        int tolerance;
    };
    const Case cases[] = {
        {jpegs, "64x48@5.0 MJPEG", {0, 1, 2}, 4},
        {mixed, "64x48@5.0 RGB32", {4, 5, 6}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Unpaced, so the test does not spend real time at 5 images per second.
        FileCameraDirectory directory({.path = c.folder, .paced = false});
        const CameraInfo camera = enumerateCameras(directory).at(0);
        EXPECT_EQ(camera.name, c.folder.filename().string());
        const VideoMode mode = enumerateModes(directory, camera).at(0);
        EXPECT_EQ(modeLabel(mode), c.label);
        Playback play(directory, camera, mode);
        ASSERT_TRUE(play.log->waitDone());
        EXPECT_TRUE(play.log->ended());
        const auto samples = play.log->samples();
        ASSERT_EQ(samples.size(), c.frames.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const DecodedFrame frame = convert(samples[i].bytes, mode);
            EXPECT_EQ(frame.width, 64);
            EXPECT_TRUE(test::showsPattern(frame, c.frames[i], c.tolerance)) << i;
        }
    }
}

TEST(FileCamera, AnswersOnlyToItsOwnLink) {
    test::TempDirectory dir;
    FileCameraDirectory directory({.path = dir / "clip.avi"});
    std::unique_ptr<MediaSource> source;
    const MediaStatus status = directory.openSource("/dev/video0", source);
    // A foreign link is turned down with a status rather than an exception, and the output pointer
    // stays null.
    EXPECT_EQ(status.step, "Open camera file");
    EXPECT_EQ(status.code, statusFromErrno(ENOENT));
    EXPECT_EQ(source, nullptr);
}

}  // namespace
}  // namespace lumenfold
