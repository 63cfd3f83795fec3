/*
 * Exercises the ALSA capture device against a null PCM, first on its own and then as the
 * microphone of a whole recording. The direct tests queue caller-owned blocks, start the device
 * and watch each block's done flag, which is how a block returns to its owner. The recording tests
 * put the device into the rig's environment and judge the finished file or the error text. Each
 * test writes its ALSA configuration before a device is opened, because a later change would come
 * too late for the process.
 */
#include "platform/linux/AlsaCaptureDevice.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "record/ErrorText.h"
#include "record/MicrophoneCapture.h"
#include "record/WriterTexts.h"
#include "tests/platform/ffmpeg/MediaProbe.h"
#include "tests/platform/ffmpeg/RecordingRig.h"

namespace lumenfold {
namespace {

// ALSA reads its configuration once per process, from ALSA_CONFIG_PATH when set: the system
// configuration plus a default PCM of our choosing. The build machines have no sound card; the
// null plugin delivers as many frames as are read, at once.
void useAlsaDefault(const test::TempDirectory& temp, const std::string& definition) {
    const auto config = temp.path() / "asound.conf";
    test::writeFile(config, "</usr/share/alsa/alsa.conf>\npcm.!default " + definition + "\n");
    ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
}

// Polls because the flag is set while the device runs. The acquire load keeps a later read of
// block.recorded from moving ahead of the flag. After ten seconds it returns false, so a stalled
// device fails an assertion instead of hanging the run.
bool waitUntilDone(const AudioBlock& block) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!block.done.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(AlsaCaptureDevice, NullDefaultFillsQueuedBlocksInOrder) {
    test::TempDirectory temp;
    useAlsaDefault(temp, "{ type null }");
    AlsaCaptureDevice device;
    ASSERT_EQ(device.open(), kStatusOk);
    // The vector gets its full size before anything is queued and never grows, so the blocks stay
    // at the addresses handed to the device.
    std::vector<AudioBlock> blocks(3);
    for (AudioBlock& block : blocks) {
        ASSERT_EQ(device.addBlock(block), kStatusOk);
    }
    ASSERT_EQ(device.start(), kStatusOk);
    for (const AudioBlock& block : blocks) {
        ASSERT_TRUE(waitUntilDone(block));
        EXPECT_EQ(block.recorded, kAudioBlockSamples);  // (the null plugin leaves the bytes)
    }
    // A block handed back is filled again.
    blocks[0].recorded = 0;
    // The flag must be cleared before the block is queued again; otherwise waitUntilDone would
    // return at once on the old completion. The device is still running, so no second start is
    // needed.
    blocks[0].done.store(false);
    ASSERT_EQ(device.addBlock(blocks[0]), kStatusOk);
    ASSERT_TRUE(waitUntilDone(blocks[0]));
    EXPECT_EQ(device.stop(), kStatusOk);
    device.reset();
    device.close();
}

TEST(AlsaCaptureDevice, ResetHandsBackEveryQueuedBlock) {
    test::TempDirectory temp;
    useAlsaDefault(temp, "{ type null }");
    AlsaCaptureDevice device;
    ASSERT_EQ(device.open(), kStatusOk);
    AudioBlock block;
    ASSERT_EQ(device.addBlock(block), kStatusOk);  // never started: stays queued
    device.reset();
    // Read without polling: the block must already be back when reset returns.
    EXPECT_TRUE(block.done.load());
    device.close();
    EXPECT_EQ(device.addBlock(block), kStatusUnexpected) << "closed";
}

TEST(AlsaCaptureDevice, RecordingWithTheNullMicrophoneHasAnAacStream) {
    test::RecordingRig rig;
    useAlsaDefault(rig.temp, "{ type null }");
    // The factory is replaced before makeWriter, so the writer is built from an environment that
    // already has this microphone.
    rig.environment.makeMicrophone = [] { return std::make_unique<AlsaCaptureDevice>(); };
    rig.environment.clock = nowTicks;  // the device fills blocks in real time order
    auto writer = rig.makeWriter();
    RecordingRequest request = rig.request(160, 120);
    request.startTicks = nowTicks();
    request.deadlineTicks = request.startTicks + kTicksPerSecond;
    request.options.recordAudio = true;
    std::string error;
    ASSERT_TRUE(writer->open(request, error)) << error;
    const auto picture = test::noiseFrame(160, 120);
    for (int i = 0; i < 10; ++i) {
        // Frames are stamped 900,000 ticks apart, so the last lies 9 * 900,000 = 8,100,000 ticks
        // after the start, inside the one-second deadline of 10,000,000.
        ASSERT_TRUE(
            writer->writeFrame(test::arrivingAt(*picture, request.startTicks + i * 900'000), error))
            << error;
        EXPECT_EQ(writer->pumpAudio(), kStatusOk);
    }
    const FinaliseResult result = writer->finalise(request);
    ASSERT_TRUE(result.ok) << result.text;
    EXPECT_EQ(result.text, "");
    const test::ProbedFile file = test::probeFile(result.savedPath);
    ASSERT_EQ(file.streams.size(), 2u);
    // The order of the two streams is not assumed: whichever is not video is taken as the audio.
    const test::ProbedStream& audio = file.streams[0].video ? file.streams[1] : file.streams[0];
    EXPECT_EQ(audio.codec, "aac");
    EXPECT_EQ(audio.sampleRate, 48'000);
    EXPECT_EQ(audio.channels, 1);
    EXPECT_GT(audio.packets, 0);
}

TEST(AlsaCaptureDevice, MissingMicrophoneFailsTheRecordingWithItsText) {
    test::RecordingRig rig;
    // A card that does not exist; in a child, so that no other test's ALSA configuration is
    // cached in this process.
    const auto passed = test::runInChild([&] {
        useAlsaDefault(rig.temp, "{ type hw card 97 }");
        rig.environment.makeMicrophone = [] { return std::make_unique<AlsaCaptureDevice>(); };
        auto writer = rig.makeWriter();
        RecordingRequest request = rig.request(160, 120);
        request.options.recordAudio = true;
        std::string error;
        if (writer->open(request, error)) {
            return false;
        }
        const std::string expected =
            std::string(writer_text::kMicrophoneOpenFailed) + errorText(kMicrophoneUnavailable);
        if (error != expected) {
            std::fprintf(stderr, "got %s\n", error.c_str());
            return false;
        }
        // The child passes only if the failed open has also left the temporary recording file in
        // place.
        return std::filesystem::exists(writer->temporaryPath());
    });
    // An empty result means the child gave no verdict at all, which is kept apart from a verdict
    // of false.
    ASSERT_TRUE(passed.has_value());
    EXPECT_TRUE(*passed);
}

}  // namespace
}  // namespace lumenfold
