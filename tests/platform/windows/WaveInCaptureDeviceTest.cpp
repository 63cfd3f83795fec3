// The microphone through waveIn under Wine. The machines have no sound card, so what the
// device can do depends on the Wine audio driver the run is given (LUMENFOLD_TEST_MICROPHONE,
// set by CMakeLists.txt): "none" disables every Wine audio driver, as on a PC without a
// microphone; "null" gives Wine's ALSA driver a null capture device, which delivers silence.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/WaveInCaptureDevice.h"
#include "record/MicrophoneCapture.h"

namespace lumenfold {
namespace {

std::string microphoneSetup() {
    const char* setup = std::getenv("LUMENFOLD_TEST_MICROPHONE");
    return setup != nullptr ? setup : "";
}

bool waitDone(const AudioBlock& block, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!block.done.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(WaveInMicrophone, CallsOutOfOrderAreRefusedAndClosingTwiceIsHarmless) {
    WaveInCaptureDevice device;
    AudioBlock block;
    EXPECT_EQ(device.addBlock(block), kStatusUnexpected);
    EXPECT_EQ(device.start(), kStatusUnexpected);
    EXPECT_EQ(device.stop(), kStatusUnexpected);
    device.reset();
    device.close();
    device.close();
    EXPECT_FALSE(block.done.load());
}

TEST(WaveInMicrophone, AMissingMicrophoneReadsAsOnEveryPlatform) {
    if (microphoneSetup() != "none") {
        GTEST_SKIP() << "needs LUMENFOLD_TEST_MICROPHONE=none (Wine's audio drivers disabled)";
    }
    // The same code as the ALSA device's failure becomes in the microphone, so the recording
    // fails with the same text.
    static_assert(kWaveInUnavailable == kMicrophoneUnavailable);
    WaveInCaptureDevice device;
    EXPECT_EQ(device.open(), kWaveInUnavailable);
    AudioBlock block;
    EXPECT_EQ(device.addBlock(block), kStatusUnexpected);
    device.close();
}

TEST(WaveInMicrophone, ANullDeviceFillsTheQueuedBlocksInOrder) {
    if (microphoneSetup() != "null") {
        GTEST_SKIP() << "needs LUMENFOLD_TEST_MICROPHONE=null (a null ALSA capture device)";
    }
    WaveInCaptureDevice device;
    ASSERT_EQ(device.open(), kStatusOk);
    EXPECT_EQ(device.open(), kStatusUnexpected);  // already open
    std::vector<std::unique_ptr<AudioBlock>> blocks;
    for (int i = 0; i < 4; ++i) {
        blocks.push_back(std::make_unique<AudioBlock>());
        blocks.back()->samples.fill(0x5A5A);  // silence must overwrite this
        ASSERT_EQ(device.addBlock(*blocks.back()), kStatusOk);
    }
    ASSERT_EQ(device.start(), kStatusOk);
    ASSERT_TRUE(waitDone(*blocks[0], std::chrono::seconds(3)));
    EXPECT_EQ(blocks[0]->recorded, kAudioBlockSamples);
    EXPECT_EQ(blocks[0]->samples[0], 0);
    EXPECT_EQ(blocks[0]->samples[kAudioBlockSamples - 1], 0);
    ASSERT_TRUE(waitDone(*blocks[1], std::chrono::seconds(3)));
    EXPECT_EQ(blocks[1]->recorded, kAudioBlockSamples);

    // A block read by the pump goes back into the queue behind the others.
    blocks[0]->recorded = 0;
    blocks[0]->done.store(false);
    ASSERT_EQ(device.addBlock(*blocks[0]), kStatusOk);

    EXPECT_EQ(device.stop(), kStatusOk);
    device.reset();
    for (const auto& block : blocks) {
        EXPECT_TRUE(block->done.load());
        EXPECT_LE(block->recorded, kAudioBlockSamples);
    }
    device.close();
}

}  // namespace
}  // namespace lumenfold
