/*
 * Runs the MP4 writer from open to finalise and judges it by the files it leaves. A RecordingRig
 * supplies the clock, microphone, folders and request; the tests feed stamped frames and sound,
 * finalise, then probe and decode the saved file for its streams, timing, pixels and tone. The
 * later tests break the run instead: the process is killed, or the disk fills while recording or
 * while moving the result. Those run in child processes, because kills, file limits and mounts
 * must not affect the test process, and they check what stays on disk.
 */
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <format>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "evidence/Mp4Duration.h"
#include "record/ErrorText.h"
#include "record/WriterTexts.h"
#include "tests/platform/ffmpeg/MediaProbe.h"
#include "tests/platform/ffmpeg/RecordingRig.h"

namespace lumenfold {
namespace {

namespace fs = std::filesystem;
using test::Bgra;
using test::kRigStart;
using test::RecordingRig;

// 500,000 ticks, or 50 ms: a second has 10,000,000 ticks, which is also the unit of the plain tick
// numbers in the tests below.
constexpr Ticks kFrame20 = kTicksPerSecond / 20;
const Bgra kRed{0, 0, 255, 255};
const Bgra kGreen{0, 255, 0, 255};
const Bgra kBlue{255, 0, 0, 255};
const Bgra kWhite{255, 255, 255, 255};
const Bgra kYellow{0, 255, 255, 255};

// A pixel of deterministic noise.
Bgra noiseAt(int x, int y) {
    // The arithmetic is unsigned, so overflow wraps in a defined way and a given (x, y) gives the
    // same colour on each call.
    std::uint32_t h =
        static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
    h = h * 1664525u + 1013904223u;
    return Bgra{static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16),
                static_cast<std::uint8_t>(h >> 8), 255};
}

// Root mean square of samples [from, to).
double rmsOf(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    // The sum is kept in double, as adding tens of thousands of small squares in float would lose
    // precision. The caller must pass from < to, with to no greater than the number of samples: an
    // empty range would divide zero by zero.
    double energy = 0;
    for (std::size_t i = from; i < to; ++i) {
        energy += static_cast<double>(samples[i]) * samples[i];
    }
    return std::sqrt(energy / static_cast<double>(to - from));
}

// Writes `count` frames of `picture` 1/frameRate apart from the request's start, pumping sound
// as a recorder would, and finalises at the end of the last frame.
FinaliseResult record(RecordingRig& rig, Mp4Writer& writer, const RecordingRequest& request,
                      const DecodedFrame& picture, int count) {
    // Whole ticks, rounded down: 20 frames/s gives 500,000 and 15 gives 666,666.
    const Ticks interval = kTicksPerSecond / request.frameRate;
    std::string error;
    for (int i = 0; i < count; ++i) {
        // The clock moves first, so that the sound delivered and the frame's arrival time belong
        // to the same instant.
        rig.now = request.startTicks + i * interval;
        rig.deliverAudio();
        EXPECT_TRUE(writer.writeFrame(test::arrivingAt(picture, rig.now), error)) << error;
        EXPECT_EQ(writer.pumpAudio(), kStatusOk);
    }
    // One interval past the last frame's start, so that this frame gets its full length. With 3
    // frames at 20/s the last starts at 100 ms and finalise runs at 150 ms.
    rig.now = request.startTicks + count * interval;
    rig.deliverAudio();
    return writer.finalise(request);
}

TEST(RecordingFile, OneH264StreamOfTheOutputSizeRateAndBitRate) {
    struct Case {
        std::uint32_t width, height, frameRate;
        int outputWidth, outputHeight;
        std::int64_t bitRate;
        bool highQuality = false;
    };
    // Pictures larger than 1080 lines are scaled down and sizes come out even: 641x481 becomes
    // 640x480, and 1080x1920 scaled to 1080 lines would be 607.5 wide, for which 606 is expected.
    // High quality doubles the bit rate and leaves the size alone.
    const Case cases[] = {
        {1920, 1080, 20, 1920, 1080, 8'000'000},
        {3840, 2160, 15, 1920, 1080, 8'000'000},
        {641, 481, 20, 640, 480, 4'000'000},
        {1080, 1920, 10, 606, 1080, 4'000'000},
        {1920, 1080, 20, 1920, 1080, 16'000'000, true},  // 高画质输出
        {641, 481, 20, 640, 480, 8'000'000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.highQuality);
        RecordingRig rig;
        auto writer = rig.makeWriter();
        RecordingRequest request = rig.request(c.width, c.height, c.frameRate);
        request.options.highQuality = c.highQuality;
        std::string error;
        ASSERT_TRUE(writer->open(request, error)) << error;
        const auto picture =
            test::noiseFrame(static_cast<int>(c.width), static_cast<int>(c.height));
        const FinaliseResult result = record(rig, *writer, request, *picture, 3);
        ASSERT_TRUE(result.ok) << result.text;
        const test::ProbedFile file = test::probeFile(result.savedPath);
        ASSERT_TRUE(file.opened);
        ASSERT_EQ(file.streams.size(), 1u);
        const test::ProbedStream& video = file.streams[0];
        EXPECT_TRUE(video.video);
        EXPECT_EQ(video.codec, "h264");
        EXPECT_EQ(video.width, c.outputWidth);
        EXPECT_EQ(video.height, c.outputHeight);
        EXPECT_NEAR(video.frameRate, c.frameRate, 0.01);
        EXPECT_EQ(video.packets, 3);
        // An exact match is possible because this is the configured rate; one measured over three
        // frames would not hit a round number.
        EXPECT_EQ(video.bitRateSetting, c.bitRate);
    }
}

TEST(RecordingFile, FinishedFileIsARegularMp4InItsPlace) {
    RecordingRig rig;
    auto writer = rig.makeWriter();
    const RecordingRequest request = rig.request(320, 240);
    std::string error;
    ASSERT_TRUE(writer->open(request, error)) << error;
    // The path is taken while the recording is open, to show that the file exists from then on and
    // is gone once finalise has put the result in its place.
    const fs::path part = writer->temporaryPath();
    EXPECT_TRUE(fs::exists(part));
    const auto picture = test::makeFrame(320, 240, 0, [](int x, int y) {
        return Bgra{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 90, 255};
    });
    const FinaliseResult result = record(rig, *writer, request, *picture, 61);  // 0 .. 3.0 s
    ASSERT_TRUE(result.ok) << result.text;
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.savedPath,
              (rig.videoFolder() / "20240506-101112-123_SF1234567890.mp4").string());
    EXPECT_FALSE(fs::exists(part));
    EXPECT_TRUE(fs::is_empty(rig.temp / "tmp"));
    EXPECT_EQ(test::entryNames(rig.videoFolder()).size(), 1u) << "nothing else left beside it";

    const test::ProbedFile file = test::probeFile(result.savedPath);
    ASSERT_TRUE(file.opened);
    const auto& boxes = file.topLevelBoxes;
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    // Iterators into the same list compare by position, so this says that moov comes before mdat.
    // A player can then read the index without first going through the media data.
    EXPECT_LT(moov, mdat) << "index in front";
    EXPECT_EQ(std::find(boxes.begin(), boxes.end(), "moof"), boxes.end()) << "not fragmented";
    EXPECT_EQ(file.tags.at("title"), "SF1234567890");
    EXPECT_EQ(file.tags.at("creation_time"),
              std::format("{:%FT%T}.000000Z", std::chrono::floor<std::chrono::seconds>(rig.wall)))
        << "the container keeps whole seconds";
    ASSERT_EQ(file.streams.size(), 1u);
    EXPECT_EQ(file.streams[0].packets, 61);
    // 61 frames of 50 ms: the last starts at 3.0 s and ends at 3.05 s.
    EXPECT_NEAR(file.streams[0].endSeconds, 3.05, 1e-6);
    EXPECT_NEAR(file.durationSeconds, 3.05, 0.001);
    // The reader gives whole seconds, so 3.05 comes back as 3.
    EXPECT_EQ(readMp4DurationSeconds(result.savedPath), 3u);
    EXPECT_EQ(test::decodeVideo(result.savedPath).frames, 61);
}

// The request allows 2 s. Frames at multiples of 70 ms below 2.5 s make 36 calls; numbers 0 to 28
// start before the limit (28 * 70 ms = 1.96 s), while number 29 would start at 2.03 s. So 29
// packets are kept, and the 7 late frames must still be accepted without an error.
TEST(RecordingFile, TheDeadlineCutsTheLastSample) {
    RecordingRig rig;
    auto writer = rig.makeWriter();
    const RecordingRequest request = rig.request(160, 120, 20, 2);
    std::string error;
    ASSERT_TRUE(writer->open(request, error)) << error;
    const auto picture = test::noiseFrame(160, 120);
    // Frames every 70 ms up to 2.5 s; the last one inside the limit starts at 1.96 s.
    for (Ticks t = 0; t < 25'000'000; t += 700'000) {
        ASSERT_TRUE(writer->writeFrame(test::arrivingAt(*picture, kRigStart + t), error));
    }
    // Finalising half a second past the limit shows that the end of the file comes from the limit
    // and not from the time of this call.
    rig.now = kRigStart + 25'000'000;
    const FinaliseResult result = writer->finalise(request);
    ASSERT_TRUE(result.ok) << result.text;
    const test::ProbedFile file = test::probeFile(result.savedPath);
    ASSERT_EQ(file.streams.size(), 1u);
    EXPECT_EQ(file.streams[0].packets, 29);
    EXPECT_NEAR(file.streams[0].endSeconds, 2.0, 1e-6) << "1.96 s + 40 ms, not + 50 ms";
    EXPECT_EQ(readMp4DurationSeconds(result.savedPath), 2u);
}

TEST(RecordingFile, SoundIsOneAacMonoStreamAlignedWithThePicture) {
    RecordingRig rig;
    auto writer = rig.makeWriter();
    RecordingRequest request = rig.request(160, 120);
    request.options.recordAudio = true;
    std::string error;
    // The clock stands at the start of capture while the file is opened; the request's start is
    // moved on only afterwards, so record() and finalise() see the later start.
    rig.now = rig.captureStart;
    ASSERT_TRUE(writer->open(request, error)) << error;
    // The first frame comes 500 ms after capture started: that sound is dropped.
    request.startTicks = rig.captureStart + 5'000'000;
    const FinaliseResult result = record(rig, *writer, request, *test::noiseFrame(160, 120), 50);
    ASSERT_TRUE(result.ok) << result.text;
    const test::ProbedFile file = test::probeFile(result.savedPath);
    ASSERT_EQ(file.streams.size(), 2u);
    // The order of the streams in the file is not fixed by this test, so picture and sound are
    // told apart by the video flag.
    const test::ProbedStream& video = file.streams[0].video ? file.streams[0] : file.streams[1];
    const test::ProbedStream& audio = file.streams[0].video ? file.streams[1] : file.streams[0];
    EXPECT_EQ(audio.codec, "aac");
    EXPECT_EQ(audio.sampleRate, 48'000);
    EXPECT_EQ(audio.channels, 1);
    EXPECT_NEAR(video.endSeconds, 2.5, 1e-6);
    // An AAC frame holds 1024 samples, 21.3 ms at 48 kHz, so the sound can't end exactly on the
    // picture's last tick; 30 ms leaves room for one such frame.
    EXPECT_NEAR(audio.endSeconds, 2.5, 0.03) << "sound ends with the picture";
    // About 2.5 s lies right where rounding turns from 2 to 3, so the expected value is worked out
    // from the probed duration rather than written as a number.
    EXPECT_EQ(readMp4DurationSeconds(result.savedPath),
              static_cast<std::uint64_t>(std::llround(file.durationSeconds)));

    const test::DecodedAudio sound = test::decodeAudio(result.savedPath);
    EXPECT_NEAR(sound.firstSeconds, 0.0, 1e-3) << "the encoder's priming is hidden";
    EXPECT_NEAR(static_cast<double>(sound.samples.size()), 2.5 * 48'000, 2048);
    // A sine of amplitude 0.25 has a root mean square of 0.25 / sqrt(2), about 0.177. The first
    // and last 4,800 samples (100 ms) are left out to keep the edges of the recording from pulling
    // the value down.
    EXPECT_NEAR(rmsOf(sound.samples, 4800, sound.samples.size() - 4800), 0.25 / std::sqrt(2.0),
                0.03)
        << "the tone comes through";
}

TEST(RecordingFile, SoundThatBeginsAfterThePictureIsPaddedWithSilence) {
    // The first frame arrived while the file was being opened, 300 ms before capture began.
    RecordingRig rig;
    auto writer = rig.makeWriter();
    RecordingRequest request = rig.request(160, 120);
    request.options.recordAudio = true;
    // Capture starts 3,000,000 ticks after the request's start, which is 300 ms or 14,400 samples
    // of missing sound at 48 kHz.
    rig.now = rig.captureStart = kRigStart + 3'000'000;
    std::string error;
    ASSERT_TRUE(writer->open(request, error)) << error;
    const FinaliseResult result = record(rig, *writer, request, *test::noiseFrame(160, 120), 40);
    ASSERT_TRUE(result.ok) << result.text;
    const test::DecodedAudio sound = test::decodeAudio(result.savedPath);
    // Guards the ranges read below, which go up to sample 40,000; 40 frames of 50 ms should give
    // about 96,000 samples.
    ASSERT_GT(sound.samples.size(), 48'000u);
    // The change from silence to tone is due at sample 14,400. The ranges stop at 13,000 and
    // resume at 16,000, so codec smear around the edge counts for neither.
    EXPECT_LT(rmsOf(sound.samples, 0, 13'000), 0.01) << "silence while nothing was captured";
    EXPECT_NEAR(rmsOf(sound.samples, 16'000, 40'000), 0.25 / std::sqrt(2.0), 0.03);
}

TEST(RecordingFile, SoundLostToAnOverrunBecomesSilenceAndBothStreamsEndTogether) {
    RecordingRig rig;
    auto writer = rig.makeWriter();
    RecordingRequest request = rig.request(160, 120);
    request.options.recordAudio = true;
    rig.now = rig.captureStart;
    std::string error;
    ASSERT_TRUE(writer->open(request, error)) << error;
    // The microphone's clock is tied to the start of capture by hand, because this test drives the
    // microphone itself instead of calling deliverAudio().
    rig.microphone->clockStart = rig.captureStart;
    request.startTicks = rig.captureStart;
    constexpr std::uint64_t kLostAt = 48'000;  // one second in, 300 ms go
    constexpr std::uint64_t kLost = 14'400;
    const auto picture = test::noiseFrame(160, 120);
    for (int i = 0; i <= 50; ++i) {
        rig.now = rig.captureStart + i * kFrame20;
        // Completes as many whole blocks as fit before the current time, then leaves the rest for
        // the next frame. The loss is triggered by equality, so the blocks must land exactly on
        // sample 48,000; after it the position is read again, and it must have moved on or the
        // loop would not end.
        for (;;) {
            const std::uint64_t produced = rig.microphone->produced;
            if (produced == kLostAt) {
                rig.microphone->lose(kLost);
                continue;
            }
            // Time at which the next block is full, worked out from the total sample count rather
            // than by adding up block lengths, so rounding does not build up. A block ending at
            // sample 48,000 ends exactly one second after capture started.
            const Ticks blockEnd =
                rig.captureStart + static_cast<Ticks>((produced + kAudioBlockSamples) *
                                                      kTicksPerSecond / kAudioSampleRate);
            if (blockEnd > rig.now || !rig.microphone->complete()) {
                break;
            }
        }
        // The 51st turn writes no frame: it only brings clock and sound to 2.5 s, the end of the
        // 50th frame. That last sound is not pumped here, so finalise has to take it in.
        if (i < 50) {
            ASSERT_TRUE(writer->writeFrame(test::arrivingAt(*picture, rig.now), error)) << error;
            ASSERT_EQ(writer->pumpAudio(), kStatusOk);
        }
    }
    const FinaliseResult result = writer->finalise(request);
    ASSERT_TRUE(result.ok) << result.text;
    const test::ProbedFile file = test::probeFile(result.savedPath);
    ASSERT_EQ(file.streams.size(), 2u);
    const test::ProbedStream& video = file.streams[0].video ? file.streams[0] : file.streams[1];
    const test::ProbedStream& audio = file.streams[0].video ? file.streams[1] : file.streams[0];
    EXPECT_NEAR(video.endSeconds, 2.5, 1e-6);
    EXPECT_NEAR(audio.endSeconds, video.endSeconds, 0.05) << "within one frame";
    const test::DecodedAudio sound = test::decodeAudio(result.savedPath);
    EXPECT_NEAR(rmsOf(sound.samples, 4'800, 43'200), 0.25 / std::sqrt(2.0), 0.03);
    // The gap covers samples 48,000 to 62,400. The silent range lies inside it with 2,400 samples
    // to spare on each side, and the tone is measured again from 67,200, which is 4,800 after the
    // gap. Had the lost sound been closed up instead of filled, tone would show up here.
    EXPECT_LT(rmsOf(sound.samples, 50'400, 60'000), 0.01) << "the lost 300 ms are silent";
    EXPECT_NEAR(rmsOf(sound.samples, 67'200, 110'000), 0.25 / std::sqrt(2.0), 0.03)
        << "the tone after the gap keeps its place";
}

TEST(RecordingFile, PixelsFollowZoomMirrorAndFlip) {
    // Quarters red, green / blue, white; the green quarter's right half is yellow.
    const auto pattern = [](int x, int y) {
        // Two bands of 16 rows, clear of every point sampled below: the full picture is read at
        // rows 120 and 360, and the zoomed one at 240, which is source row 120. Flipping moves the
        // bands to rows 264 to 279 and 24 to 39, still clear.
        if ((y >= 200 && y < 216) || (y >= 440 && y < 456)) {
            return noiseAt(x, y);  // keeps the file above the 4096-byte minimum
        }
        if (y < 240) {
            return x < 320 ? kRed : (x < 480 ? kGreen : kYellow);
        }
        return x < 320 ? kBlue : kWhite;
    };
    struct Case {
        const char* name;
        bool mirror, flip;
        Bgra topLeft, topRight, bottomLeft;  // full picture, 80 pixels in from the sides
        Bgra zoomLeft, zoomRight;            // the zoomed green/yellow region
    };
    // The zoomed region stays green and yellow in every case, flipped ones included, so the region
    // is cut from the source picture and mirrored or flipped afterwards. If flipping came first,
    // the same rectangle would hold white. Mirroring swaps its two halves; flipping changes
    // nothing there, as each half has one colour from top to bottom.
    const Case cases[] = {
        {"plain", false, false, kRed, kYellow, kBlue, kGreen, kYellow},
        {"mirror", true, false, kYellow, kRed, kWhite, kYellow, kGreen},
        {"flip", false, true, kBlue, kWhite, kRed, kGreen, kYellow},
        {"mirror and flip", true, true, kWhite, kBlue, kYellow, kYellow, kGreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRig rig;
        auto writer = rig.makeWriter();
        RecordingRequest request = rig.request(640, 480);
        // Zoom is on for the 320x240 region at (320, 0), the top right quarter, for the first 3000
        // ms.
        request.options = {true, 320, 0, 320, 240, 3000, c.mirror, c.flip, false};
        std::string error;
        ASSERT_TRUE(writer->open(request, error)) << error;
        const auto picture = test::makeFrame(640, 480, 0, pattern);
        ASSERT_TRUE(writer->writeFrame(test::arrivingAt(*picture, kRigStart), error));
        // 30,000,000 ticks are 3 s, the moment the zoom ends, so the first picture is zoomed and
        // the second is full.
        ASSERT_TRUE(writer->writeFrame(test::arrivingAt(*picture, kRigStart + 30'000'000), error));
        const FinaliseResult result = writer->finalise(request);
        ASSERT_TRUE(result.ok) << result.text;
        const test::DecodedVideo decoded = test::decodeVideo(result.savedPath, 2);
        ASSERT_EQ(decoded.pictures.size(), 2u);
        // Compares in YUV, the form in which the video is stored, and allows 6 steps per channel
        // for lossy coding.
        const auto expectAt = [](const test::DecodedPicture& p, int x, int y, Bgra colour,
                                 const char* where) {
            const auto yuv = test::yuvOf(colour);
            EXPECT_NEAR(p.lumaAt(x, y), yuv[0], 6) << where;
            EXPECT_NEAR(p.uAt(x, y), yuv[1], 6) << where;
            EXPECT_NEAR(p.vAt(x, y), yuv[2], 6) << where;
        };
        const test::DecodedPicture& zoomed = decoded.pictures[0];
        expectAt(zoomed, 160, 240, c.zoomLeft, "zoomed, left half");
        expectAt(zoomed, 480, 240, c.zoomRight, "zoomed, right half");
        const test::DecodedPicture& full = decoded.pictures[1];
        expectAt(full, 80, 120, c.topLeft, "top left");
        expectAt(full, 560, 120, c.topRight, "top right");
        expectAt(full, 80, 360, c.bottomLeft, "bottom left");
    }
}

TEST(RecordingFile, OverlayIsBurnedIn) {
    RecordingRig rig;
    // Stands in for the real overlay and paints a bright 64x32 box in the top left corner. NV12
    // begins with the luma plane, one byte per pixel and `width` bytes per row, so the colour
    // plane stays as it was. A failed ASSERT inside only leaves this lambda; the test still goes
    // on.
    rig.environment.overlay = [](std::uint8_t* nv12, std::uint32_t width, std::uint32_t,
                                 const std::string& number, bool) {
        ASSERT_EQ(number, "SF1234567890");
        for (std::uint32_t row = 0; row < 32; ++row) {
            std::fill_n(nv12 + row * width, 64, std::uint8_t{235});
        }
    };
    auto writer = rig.makeWriter();
    RecordingRequest request = rig.request(320, 240);
    request.watermarkOn = true;
    std::string error;
    ASSERT_TRUE(writer->open(request, error)) << error;
    // Black on top, noise below (a file of a few kilobytes at least).
    const auto picture = test::makeFrame(
        320, 240, 0, [](int x, int y) { return y < 120 ? Bgra{0, 0, 0, 255} : noiseAt(x, y); });
    const FinaliseResult result = record(rig, *writer, request, *picture, 2);
    ASSERT_TRUE(result.ok) << result.text;
    const auto decoded = test::decodeVideo(result.savedPath, 1);
    ASSERT_EQ(decoded.pictures.size(), 1u);
    // (16, 16) is inside the painted box and (200, 80) outside it, both in the black half. So the
    // first can only be bright through the overlay, and the second shows that the overlay did not
    // spread.
    EXPECT_GT(decoded.pictures[0].lumaAt(16, 16), 220);
    EXPECT_LT(decoded.pictures[0].lumaAt(200, 80), 30);
}

TEST(RecordingFile, TwoFinalisationsInTheSameMillisecondKeepBothFiles) {
    RecordingRig rig;
    RecordingRig other;
    other.environment.wallClock = rig.environment.wallClock;  // the same instant
    auto first = rig.makeWriter();
    auto second = other.makeWriter();
    RecordingRequest request = rig.request(160, 120);
    // A copy of the first request, so the second writer aims at the same folder and number
    // although it belongs to another rig.
    RecordingRequest secondRequest = request;
    secondRequest.generation = 2;
    std::string error;
    ASSERT_TRUE(first->open(request, error)) << error;
    ASSERT_TRUE(second->open(secondRequest, error)) << error;
    const FinaliseResult a = record(rig, *first, request, *test::noiseFrame(160, 120), 10);
    ASSERT_TRUE(a.ok) << a.text;
    // Read before the second recording is finalised, so that the comparison below would show any
    // later change to the first file. The frame counts, 10 and 20, also tell the two apart.
    const std::string firstBytes = test::readFile(a.savedPath);
    const FinaliseResult b =
        record(rig, *second, secondRequest, *test::noiseFrame(160, 120, 2), 20);
    ASSERT_TRUE(b.ok) << b.text;
    EXPECT_EQ(a.savedPath, (rig.videoFolder() / "20240506-101112-123_SF1234567890.mp4").string());
    EXPECT_EQ(b.savedPath, (rig.videoFolder() / "20240506-101112-123_SF1234567890-2.mp4").string());
    EXPECT_EQ(test::readFile(a.savedPath), firstBytes);
    EXPECT_EQ(test::decodeVideo(a.savedPath).frames, 10);
    EXPECT_EQ(test::decodeVideo(b.savedPath).frames, 20);
}

// Reads one line the child writes before it waits to be killed.
bool readReady(int fd) {
    // False when the child ends without writing: its end of the pipe closes and read returns 0.
    // This works only if the parent has closed its own write end first, otherwise read would wait
    // forever.
    char byte = 0;
    return ::read(fd, &byte, 1) == 1;
}

TEST(RecordingFile, KilledRecordingLeavesAPlayableTemporaryFile) {
    RecordingRig rig;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    constexpr int kFrames = 100;  // 5 s at 20 frames/s; a fragment at least every 2 s
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit or the kill, so no destructor runs in it: the rig's
    // directory is not cleaned up under the parent, and the writer gets no chance to tidy its
    // file. The exit codes 3, 4 and 5 name the step that failed.
    if (child == 0) {
        ::close(ready[0]);
        // Made after the fork because only the calling thread lives on in a child; a writer with a
        // thread started earlier would be left without it.
        auto writer = rig.makeWriter();
        const RecordingRequest request = rig.request(320, 240);
        std::string error;
        if (!writer->open(request, error)) {
            ::_exit(3);
        }
        const auto picture = test::makeFrame(320, 240, 0, [](int x, int y) {
            return Bgra{static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y), 40, 255};
        });
        for (int i = 0; i < kFrames; ++i) {
            if (!writer->writeFrame(test::arrivingAt(*picture, kRigStart + i * kFrame20), error)) {
                ::_exit(4);
            }
        }
        // The file is written on a thread of its own: be killed once it caught up.
        if (isFailure(writer->waitForWrites())) {
            ::_exit(5);
        }
        const char byte = 'k';
        (void)!::write(ready[1], &byte, 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    const bool childReady = readReady(ready[0]);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked only after the child was killed and reaped, so a failure here leaves no process
    // behind.
    ASSERT_TRUE(childReady) << "child ended with " << WEXITSTATUS(status);
    // Shows that the signal ended the child, so the file below is from an interrupted recording
    // and not from an orderly exit.
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::vector<std::string> left = test::entryNames(rig.temp / "tmp");
    ASSERT_EQ(left.size(), 1u);
    const fs::path part = rig.temp / "tmp" / left[0];
    EXPECT_TRUE(left[0].ends_with(".part.mp4"));
    const test::ProbedFile file = test::probeFile(part);
    ASSERT_TRUE(file.opened);
    ASSERT_EQ(file.streams.size(), 1u);
    EXPECT_EQ(file.streams[0].codec, "h264");
    EXPECT_EQ(file.tags.at("title"), "SF1234567890");
    // The lower bound is 100 - 40 - 2 = 58 frames.
    const int decoded = test::decodeVideo(part).frames;
    // Everything but the fragment in progress: at most 2 s of frames plus the encoder's own
    // frame or two in flight.
    EXPECT_GE(decoded, kFrames - 2 * 20 - 2);
    EXPECT_LE(decoded, kFrames);
}

// A finished file already in the evidence tree, to check that nothing touches it.
fs::path plantEvidence(const RecordingRig& rig) {
    // Its date differs from the recordings', so the names can't clash. The 8192 bytes of 'e' are
    // spelled out again wherever the file is checked; change them together.
    const fs::path path = rig.videoFolder() / "20240101-000000-000_SF1234567890.mp4";
    test::writeFile(path, std::string(8192, 'e'));
    return path;
}

// Runs in a child whose files are limited to limitBytes: writes noisy frames until one fails,
// then finalises. True when the texts and the files left are as they should be.
bool fullDiskRun(RecordingRig& rig, const fs::path& evidence, rlim_t limitBytes,
                 StatusCode expectedCode) {
    // By default SIGXFSZ would end the process when the limit is hit. Ignored, it lets the write
    // return EFBIG, which is the error the writer has to report.
    std::signal(SIGXFSZ, SIG_IGN);
    // Sets the soft and the hard limit for the whole process, which may not be able to raise the
    // hard one again; hence the child. RLIM_INFINITY sets no limit, for runs where the disk itself
    // is small.
    const rlimit limit{limitBytes, limitBytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return false;
    }
    auto writer = rig.makeWriter();
    const RecordingRequest request = rig.request(320, 240);
    std::string error;
    if (!writer->open(request, error)) {
        std::fprintf(stderr, "open: %s\n", error.c_str());
        return false;
    }
    // Carried on from pixel to pixel and from frame to frame, so no frame repeats an earlier one
    // and the encoder can save little; the file grows fast enough to reach the limit.
    std::uint32_t noise = 12345;
    bool failed = false;
    // Writing happens on another thread, so the error may reach writeFrame some frames after the
    // write that failed. The loop goes on until it is reported, up to 2000 frames, or 100 s of
    // video.
    for (int i = 0; i < 2000 && !failed; ++i) {
        const auto frame = test::makeFrame(320, 240, kRigStart + i * kFrame20, [&](int, int) {
            noise = noise * 1664525u + 1013904223u;
            return Bgra{static_cast<std::uint8_t>(noise >> 24),
                        static_cast<std::uint8_t>(noise >> 16),
                        static_cast<std::uint8_t>(noise >> 8), 255};
        });
        failed = !writer->writeFrame(frame, error);
    }
    const std::string expected =
        std::string(writer_text::kWriteFrameFailed) + errorText(expectedCode);
    // Reasons go to stderr because only the true or false result gets back to the parent.
    if (!failed || error != expected) {
        std::fprintf(stderr, "write: %s (wanted %s)\n", error.c_str(), expected.c_str());
        return false;
    }
    rig.now = kRigStart + 100 * kTicksPerSecond;
    const FinaliseResult result = writer->finalise(request);
    const bool finishFailed = !result.ok && result.text.starts_with(writer_text::kFinishFailed) &&
                              result.savedPath.empty();
    if (!finishFailed) {
        std::fprintf(stderr, "finalise: %s\n", result.text.c_str());
    }
    // The partial recording must still be there, and the planted file must be unchanged and alone
    // in its folder, so nothing half-written was put beside it.
    return finishFailed && fs::exists(writer->temporaryPath()) &&
           test::readFile(evidence) == std::string(8192, 'e') &&
           test::entryNames(rig.videoFolder()).size() == 1;
}

TEST(RecordingFile, FullDiskEndsWithTheWriteTextAndKeepsEvidence) {
    RecordingRig rig;
    const fs::path evidence = plantEvidence(rig);
    // The file-size limit stands in for the full disk: the write fails with EFBIG there.
    const auto passed = test::runInChild(
        [&] { return fullDiskRun(rig, evidence, 300 * 1024, statusFromErrno(EFBIG)); });
    ASSERT_TRUE(passed.has_value());
    EXPECT_TRUE(*passed);
    EXPECT_EQ(test::readFile(evidence), std::string(8192, 'e'));
}

// Runs body in a child with a tmpfs of the given size mounted at `where` (in a mount namespace
// of its own, so nothing stays mounted). Nothing when this process may not mount (not root).
std::optional<bool> runOnSmallDisk(const fs::path& where, std::size_t bytes,
                                   const std::function<bool()>& body) {
    // Used twice, each time in a fresh child: first to find out whether mounting works at all,
    // then for the real run. The mount goes away with the child's namespace.
    const auto mountSmallDisk = [&] {
        if (::unshare(CLONE_NEWNS) != 0) {
            return false;
        }
        // Nothing mounted here may reach the parent's namespace: make the mount that holds
        // `where` private (inside a chroot "/" itself may not be a mount point).
        bool isolated = false;
        // Changing how a mount propagates works only on a mount point and fails on an ordinary
        // directory, so this climbs from `where` until one parent accepts it.
        for (fs::path at = where; !isolated; at = at.parent_path()) {
            isolated = ::mount(nullptr, at.c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
            // The parent of the root is the root itself, so without this stop the climb would
            // never end.
            if (at == at.root_path()) {
                break;
            }
        }
        return isolated && ::mount("tmpfs", where.c_str(), "tmpfs", 0,
                                   std::format("size={}", bytes).c_str()) == 0;
    };
    const auto canMount = test::runInChild(mountSmallDisk);
    // Keeps "cannot mount here", which lets the test be skipped, apart from a body that ran and
    // failed.
    if (!canMount || !*canMount) {
        return std::nullopt;
    }
    return test::runInChild([&] { return mountSmallDisk() && body(); });
}

TEST(RecordingFile, DiskFullWhileRecordingEndsWithTheWriteText) {
    RecordingRig rig;
    const auto passed = runOnSmallDisk(rig.temp.path(), 512 * 1024, [&] {
        // Planted inside the child after mounting, since the tmpfs hides whatever the directory
        // held before. File sizes are unlimited in this run, so ENOSPC from the 512 KiB disk is
        // what stops the writing.
        const fs::path evidence = plantEvidence(rig);
        return fullDiskRun(rig, evidence, RLIM_INFINITY, statusFromErrno(ENOSPC));
    });
    if (!passed) {
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    }
    EXPECT_TRUE(*passed);
}

TEST(RecordingFile, DiskFullWhileMovingKeepsTheTemporaryFile) {
    // Only the videos tree is small: the recording fits in tmp, its copy does not fit.
    RecordingRig rig;
    // A mount needs an existing directory, so this one is made before the tmpfs goes on top of it.
    rig.temp.makeDirectory("videos");
    // With videos on a file system of its own, a plain rename from tmp can't work and the data has
    // to be copied. The 64 KiB there also have to hold the 8 KiB planted file.
    const auto passed = runOnSmallDisk(rig.temp / "videos", 64 * 1024, [&] {
        const fs::path evidence = plantEvidence(rig);
        auto writer = rig.makeWriter();
        const RecordingRequest request = rig.request(320, 240);
        std::string error;
        if (!writer->open(request, error)) {
            return false;
        }
        const FinaliseResult result =
            record(rig, *writer, request, *test::noiseFrame(320, 240), 20);
        if (result.ok || result.text != writer_text::kMoveFailed) {
            std::fprintf(stderr, "finalise: %s\n", result.text.c_str());
            return false;
        }
        // A temporary file above 65,536 bytes proves that the copy could not have fitted. The
        // folder must list just the planted file, so the part already copied has been removed.
        return fs::file_size(writer->temporaryPath()) > 64 * 1024 &&
               test::entryNames(rig.videoFolder()) ==
                   std::vector<std::string>{evidence.filename().string()} &&
               test::readFile(evidence) == std::string(8192, 'e');
    });
    if (!passed) {
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    }
    EXPECT_TRUE(*passed);
}

}  // namespace
}  // namespace lumenfold
