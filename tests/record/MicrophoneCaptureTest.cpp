/*
 * Drives the microphone capture through open, start, pump and close against a scripted device and
 * a sink that records what it is given. A test completes blocks on the device, moves the clock by
 * hand, then calls pump with the first frame's time, a time limit and a flag for the last call.
 * Sound is judged by the recorded writes: their times count from the first frame, and their sample
 * values show which part of the capture they came from. The rig must be opened and started before
 * blocks are completed.
 */
#include "record/MicrophoneCapture.h"

#include <cerrno>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "record/ErrorText.h"
#include "tests/record/FakeMp4Backend.h"
#include "tests/record/WriterTestSupport.h"

namespace lumenfold {
namespace {

using test::FakeMedia;
using test::FakeSink;
using test::ScriptedAudioDevice;

constexpr Ticks kAudioStart = 10 * kTicksPerSecond;
// One block is 4800 samples at 48 kHz, so 4800 / 48,000 s = 100 ms.
constexpr Ticks kBlockTicks = 100 * kTicksPerMillisecond;

// A capture over a scripted device and a recording sink, with a clock the test sets.
struct MicrophoneRig {
    MicrophoneRig() {
        auto scripted = std::make_unique<ScriptedAudioDevice>();
        // The capture takes ownership below, so this raw pointer is kept first; it may be used
        // only while `microphone` lives. The modulo keeps sample values within 16 bits, and the
        // highest index checked here, 27,600, stays below the wrap at 30,000.
        device = scripted.get();
        // Sample i has the value i, so a written sample tells where it came from.
        device->source = [](std::uint64_t i) { return static_cast<std::int16_t>(i % 30000); };
        // The clock lambda reads `now` through `this`, so a test changes the capture's time by
        // plain assignment. The rig must stay where it was built, because a moved rig would leave
        // the lambda pointing at the old one.
        microphone =
            std::make_unique<MicrophoneCapture>(std::move(scripted), [this] { return now; });
    }

    // The clock jumps to kAudioStart between open and start, so sample 0 belongs to the moment of
    // start and not to that of open. A failed ASSERT leaves only this helper; the calling test
    // runs on.
    void openAndStart() {
        ASSERT_EQ(microphone->open(sink), kStatusOk);
        now = kAudioStart;
        ASSERT_EQ(microphone->start(), kStatusOk);
    }

    void completeBlocks(int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(device->complete());
        }
    }

    Ticks now = 1;
    std::shared_ptr<FakeMedia> media = std::make_shared<FakeMedia>();
    // Built from `media`, so it must be declared after it. The capture comes last and is therefore
    // destroyed first, while the sink still exists.
    FakeSink sink{media};
    ScriptedAudioDevice* device = nullptr;
    std::unique_ptr<MicrophoneCapture> microphone;
};

class MicrophoneCaptureTest : public testing::Test, public MicrophoneRig {};

TEST_F(MicrophoneCaptureTest, OpenQueuesTwentyBlocksAndAddsTheAudioStream) {
    ASSERT_EQ(microphone->open(sink), kStatusOk);
    EXPECT_EQ(device->counts->opens, 1);
    EXPECT_EQ(device->queue.size(), kAudioBlockCount);
    EXPECT_EQ(media->calls.back(), "audio");
    microphone->close();
    // The second close must do nothing: the counts below stay at one reset and one close.
    microphone->close();
    EXPECT_EQ(device->counts->resets, 1);
    EXPECT_EQ(device->counts->closes, 1);
}

TEST_F(MicrophoneCaptureTest, OpenFailuresGiveTheirCodes) {
    struct Case {
        const char* name;
        void (*arrange)(ScriptedAudioDevice&, FakeMedia&);
        StatusCode expected;
    };
    // A device that refuses to open gives kMicrophoneUnavailable and a refused block gives
    // kStatusFail, whatever the device reported. The sink's error comes through unchanged.
    const Case cases[] = {
        {"device refuses, for whatever reason",
         [](ScriptedAudioDevice& d, FakeMedia&) { d.openResult = statusFromErrno(EBUSY); },
         kMicrophoneUnavailable},
        {"block refused",
         [](ScriptedAudioDevice& d, FakeMedia&) { d.addResult = statusFromErrno(ENOMEM); },
         kStatusFail},
        {"audio stream refused",
         [](ScriptedAudioDevice&, FakeMedia& m) { m.audioStreamResult = statusFromErrno(ENOSYS); },
         statusFromErrno(ENOSYS)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto scripted = std::make_unique<ScriptedAudioDevice>();
        auto failingMedia = std::make_shared<FakeMedia>();
        // Must run before the device is moved into the capture, since `scripted` is null
        // afterwards.
        c.arrange(*scripted, *failingMedia);
        FakeSink failingSink(failingMedia);
        MicrophoneCapture capture(std::move(scripted), [] { return Ticks{1}; });
        EXPECT_EQ(capture.open(failingSink), c.expected);
    }
    EXPECT_TRUE(errorText(kMicrophoneUnavailable).ends_with("(0x800710DF)"));
}

TEST_F(MicrophoneCaptureTest, StartFailureIsAnUnspecifiedError) {
    // The device reports EIO, but start replaces it with the general failure code.
    device->startResult = statusFromErrno(EIO);
    ASSERT_EQ(microphone->open(sink), kStatusOk);
    EXPECT_EQ(microphone->start(), kStatusFail);
}

TEST_F(MicrophoneCaptureTest, AudioBeforeTheFirstFrameIsDroppedAndTimesStartAtZero) {
    struct Case {
        const char* name;
        Ticks firstFrameDelay;    // after capture started
        std::size_t firstSample;  // index of the first sample written
        std::size_t firstWriteSamples;
    };
    // At 48 samples per millisecond, 500 ms drops 24,000 samples, exactly five blocks, so the
    // sixth is written whole. 250 ms drops 12,000: two blocks and half of the third, which leaves
    // 2400 of its 4800 samples.
    const Case cases[] = {
        {"frame with the sound", 0, 0, 4800},
        {"frame 500 ms late drops 500 ms", 500 * kTicksPerMillisecond, 24'000, 4800},
        {"frame 250 ms late cuts a block", 250 * kTicksPerMillisecond, 12'000, 2400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MicrophoneRig fresh;
        fresh.openAndStart();
        // Ten blocks are 48,000 samples, one second of sound.
        fresh.completeBlocks(10);
        fresh.now = kAudioStart + 1 * kTicksPerSecond;
        const Ticks firstFrame = kAudioStart + c.firstFrameDelay;
        ASSERT_EQ(fresh.microphone->pump(fresh.sink, firstFrame, firstFrame + 60 * kTicksPerSecond,
                                         false),
                  kStatusOk);
        const auto& writes = fresh.media->audio;
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.front().time, 0);
        EXPECT_EQ(writes.front().samples.size(), c.firstWriteSamples);
        EXPECT_EQ(writes.front().samples.front(), static_cast<std::int16_t>(c.firstSample));
        // 4800 samples last 1,000,000 ticks and 2400 last 500,000. Multiplying before dividing
        // keeps the result exact.
        EXPECT_EQ(writes.front().duration,
                  static_cast<Ticks>(c.firstWriteSamples) * 10'000'000 / 48'000);
        // Later blocks follow on without gaps: 1 s captured, minus what came before the frame.
        std::size_t total = 0;
        // Each write must start where the one before ended, so the durations are summed up as the
        // expected times.
        Ticks expectedTime = 0;
        for (const auto& write : writes) {
            EXPECT_EQ(write.time, expectedTime);
            expectedTime += write.duration;
            total += write.samples.size();
        }
        EXPECT_EQ(total, 48'000 - c.firstSample);
        EXPECT_EQ(fresh.device->queue.size(), kAudioBlockCount) << "taken blocks go back";
    }
}

// Blocks stamped by the device: samples lost before a block (an overrun, blocks that did not
// arrive) move the sound on by as much; the stamps' own jitter does not.
TEST_F(MicrophoneCaptureTest, StampedBlocksAfterLostSamplesStartAfterTheGap) {
    struct Case {
        const char* name;
        Ticks stampOffset;         // stamps later than the true capture time by this much
        std::uint32_t partial;     // samples of the block cut short by the overrun (0: none)
        std::uint64_t lost;        // samples lost after the third block
        std::vector<Ticks> times;  // of the writes, from the first frame
    };
    // 7200 lost samples are 150 ms, so the fourth block moves from 300 to 450 ms. In the last case
    // 1200 samples (25 ms) still arrive at 300 ms, and the next block starts at 300 + 25 + 150 =
    // 475 ms. An offset of 15 ms shifts nothing.
    const Case cases[] = {
        {"no loss", 0, 0, 0, {0, kBlockTicks, 2 * kBlockTicks, 3 * kBlockTicks, 4 * kBlockTicks}},
        {"stamps 15 ms late are jitter",
         15 * kTicksPerMillisecond,
         0,
         0,
         {0, kBlockTicks, 2 * kBlockTicks, 3 * kBlockTicks, 4 * kBlockTicks}},
        {"150 ms lost",
         0,
         0,
         7200,
         {0, kBlockTicks, 2 * kBlockTicks, 4500 * kTicksPerMillisecond / 10,
          5500 * kTicksPerMillisecond / 10}},
        {"an overrun cuts a block short",
         0,
         1200,
         7200,
         {0, kBlockTicks, 2 * kBlockTicks, 3 * kBlockTicks, 4750 * kTicksPerMillisecond / 10,
          5750 * kTicksPerMillisecond / 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MicrophoneRig fresh;
        // Set before the start, so that the stamps of all blocks carry the same offset.
        fresh.device->clockStart = kAudioStart + c.stampOffset;
        fresh.openAndStart();
        fresh.completeBlocks(3);
        if (c.partial > 0) {
            ASSERT_TRUE(fresh.device->complete(c.partial));
        }
        fresh.device->lose(c.lost);
        fresh.completeBlocks(2);
        fresh.now = kAudioStart + kTicksPerSecond;
        ASSERT_EQ(fresh.microphone->pump(fresh.sink, kAudioStart,
                                         kAudioStart + 60 * kTicksPerSecond, false),
                  kStatusOk);
        std::vector<Ticks> times;
        for (const auto& write : fresh.media->audio) {
            times.push_back(write.time);
        }
        EXPECT_EQ(times, c.times);
        // Lost samples use up source indices too. The last block follows three full blocks, the
        // partial one, the loss and one more block: 14,400 + 1200 + 7200 + 4800 = 27,600 in the
        // last case.
        EXPECT_EQ(fresh.media->audio.back().samples.front(),
                  static_cast<std::int16_t>(3 * 4800 + c.partial + c.lost + 4800))
            << "the samples themselves are all there";
    }
}

TEST_F(MicrophoneCaptureTest, BlockStraddlingTheLimitIsCutThere) {
    openAndStart();
    completeBlocks(4);
    // The limit falls 25 ms into the second block, which keeps 25 × 48 = 1200 samples. The third
    // and fourth blocks lie wholly beyond it and are not written.
    const Ticks limit = kAudioStart + 125 * kTicksPerMillisecond;
    ASSERT_EQ(microphone->pump(sink, kAudioStart, limit, false), kStatusOk);
    ASSERT_EQ(media->audio.size(), 2u);
    EXPECT_EQ(media->audio[0].samples.size(), 4800u);
    EXPECT_EQ(media->audio[1].time, kBlockTicks);
    EXPECT_EQ(media->audio[1].samples.size(), 1200u);  // 25 ms of the second block
    EXPECT_EQ(media->audio[1].duration, 25 * kTicksPerMillisecond);
    EXPECT_EQ(media->audio[1].time + media->audio[1].duration, limit - kAudioStart);
}

TEST_F(MicrophoneCaptureTest, NothingIsTakenBeforeTheFirstFrame) {
    openAndStart();
    completeBlocks(3);
    now += 5 * kTicksPerSecond;  // no silence check either while no frame was written
    // A first frame time of 0 means that no frame was written yet. The pump then succeeds without
    // taking blocks, so the three completed ones stay out of the device's queue until the later
    // call writes them.
    EXPECT_EQ(microphone->pump(sink, 0, kAudioStart + kTicksPerSecond, false), kStatusOk);
    EXPECT_TRUE(media->audio.empty());
    EXPECT_EQ(device->queue.size(), kAudioBlockCount - 3);
    now = kAudioStart + kTicksPerSecond;
    EXPECT_EQ(microphone->pump(sink, kAudioStart, kAudioStart + kTicksPerSecond, false), kStatusOk);
    EXPECT_EQ(media->audio.size(), 3u);
}

TEST_F(MicrophoneCaptureTest, MoreThanTwoSecondsWithoutABlockTimesOut) {
    openAndStart();
    const Ticks limit = kAudioStart + 60 * kTicksPerSecond;
    now = kAudioStart + 2 * kTicksPerSecond;
    EXPECT_EQ(microphone->pump(sink, kAudioStart, limit, false), kStatusOk) << "exactly 2 s";
    // The wait may last 2 s inclusive; a single tick more is a timeout.
    now += 1;
    EXPECT_EQ(microphone->pump(sink, kAudioStart, limit, false), kMicrophoneTimedOut);
    // The timeout is not final: once a block arrives, the same capture pumps successfully again.
    completeBlocks(1);
    EXPECT_EQ(microphone->pump(sink, kAudioStart, limit, false), kStatusOk)
        << "a block restarts the wait";
    now += 2 * kTicksPerSecond + 1;
    EXPECT_EQ(microphone->pump(sink, kAudioStart, limit, false), kMicrophoneTimedOut);
    EXPECT_TRUE(errorText(kMicrophoneTimedOut).ends_with("(0x800705B4)"));
}

TEST_F(MicrophoneCaptureTest, FinalPumpStopsTheDeviceAndTakesThePartialBlock) {
    openAndStart();
    completeBlocks(2);
    ASSERT_TRUE(device->complete(1000));  // what stop hands back
    now += 10 * kTicksPerSecond;          // no silence check at the end
    // The last argument makes this the final pump, which stops the device itself. The limit of 1 s
    // lies well past the 220 or so ms captured, so the short third block is written uncut.
    ASSERT_EQ(microphone->pump(sink, kAudioStart, kAudioStart + kTicksPerSecond, true), kStatusOk);
    EXPECT_EQ(device->counts->stops, 1);
    ASSERT_EQ(media->audio.size(), 3u);
    EXPECT_EQ(media->audio[2].samples.size(), 1000u);
    EXPECT_EQ(device->queue.size(), kAudioBlockCount - 3) << "no block goes back after the end";
}

TEST_F(MicrophoneCaptureTest, FailuresOfThePump) {
    openAndStart();
    completeBlocks(1);
    media->writeAudioResult = statusFromErrno(ENOSPC);
    // A sink error is returned as it is, unlike the device errors below.
    EXPECT_EQ(microphone->pump(sink, kAudioStart, kAudioStart + kTicksPerSecond, false),
              statusFromErrno(ENOSPC));
    media->writeAudioResult = kStatusOk;
    device->addResult = statusFromErrno(EIO);
    // No new block completes between these pumps, so the one whose write failed is what this call
    // still has to hand back to the device.
    EXPECT_EQ(microphone->pump(sink, kAudioStart, kAudioStart + kTicksPerSecond, false),
              kStatusFail);
    device->stopResult = statusFromErrno(ENODEV);
    // `addResult` still fails here, but a final pump queues nothing, so this failure comes from
    // stopping the device.
    EXPECT_EQ(microphone->pump(sink, kAudioStart, kAudioStart + kTicksPerSecond, true),
              kStatusFail);
}

}  // namespace
}  // namespace lumenfold
