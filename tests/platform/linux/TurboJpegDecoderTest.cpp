/*
 * Decodes JPEGs of the four-block test pattern with TurboJpegDecoder and checks size, colours and
 * status. The first two tests go straight through convertSample; the last puts the decoder into a
 * NativeCapture session fed by a scripted camera. Each picture carries its frame number in its
 * gray block, so a check also proves that the right picture was decoded.
 */
#include "platform/linux/TurboJpegDecoder.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "capture/CaptureStatus.h"
#include "capture/FrameConversion.h"
#include "capture/NativeCapture.h"
#include "tests/capture/ScriptedCameraDirectory.h"
#include "tests/platform/linux/TestMedia.h"

namespace lumenfold {
namespace {

using test::Bytes;

Bytes patternJpeg(int k, int width, int height, int quality = 95) {
    return test::encodeJpeg(test::patternBgra(k, width, height), width, height, quality);
}

// Wraps the JPEG in a camera sample whose mode disagrees with the picture's real size, and whose
// sequence number can be recognised in the resulting frame.
ConversionResult decodeAsSample(JpegDecoder& decoder, Bytes jpeg) {
    RawSample sample;
    sample.sequence = 3;
    sample.mode = VideoMode{1920, 1080, 30, 1, kSubtypeMjpeg, 0};  // the JPEG's size wins
    sample.bytes = std::move(jpeg);
    return convertSample(sample, &decoder);
}

TEST(TurboJpegDecoder, DecodesAtTheJpegsOwnSizeWithItsColours) {
    auto decoder = TurboJpegDecoder::create();
    ASSERT_TRUE(decoder);
    const ConversionResult result = decodeAsSample(*decoder, patternJpeg(2, 64, 48));
    ASSERT_EQ(result.status, kStatusOk);
    ASSERT_TRUE(result.frame);
    const DecodedFrame& frame = *result.frame;
    EXPECT_EQ(frame.width, 64);
    EXPECT_EQ(frame.height, 48);
    // 64 pixels of 4 bytes: the rows follow each other without padding.
    EXPECT_EQ(frame.stride, 256);
    EXPECT_EQ(frame.sequence, 3u);
    // A tolerance of 4 leaves room for JPEG loss, while neighbouring frames differ by 16 luma
    // steps.
    EXPECT_TRUE(test::showsPattern(frame, 2, 4));
    EXPECT_EQ(test::patternIndex(frame, 4), 2);
    for (std::size_t i = 3; i < frame.pixels.size(); i += 4) {
        ASSERT_EQ(frame.pixels[i], 255);
    }
}

TEST(TurboJpegDecoder, DamagedPicturesGiveNoFrameAndTheNextGoodOneDecodes) {
    auto decoder = TurboJpegDecoder::create();
    ASSERT_TRUE(decoder);
    const Bytes good = patternJpeg(1, 64, 48);
    Bytes scrambledHeader = good;
    // Overwrites bytes 2 to 39 and keeps the first two, the JPEG start marker, so the data still
    // begins like a picture.
    for (std::size_t i = 2; i < 40; ++i) {
        scrambledHeader[i] = static_cast<std::uint8_t>(i * 37);
    }
    Bytes padded = good;
    padded.insert(padded.end(), 64, 0);  // cameras pad their buffers after the picture
    struct Case {
        const char* what;
        Bytes jpeg;
        StatusCode status;
    };
    const Case cases[] = {
        {"not a JPEG", Bytes(200, 0x55), kStatusBadImage},
        {"scrambled header", scrambledHeader, kStatusBadImage},
        {"truncated to half", Bytes(good.begin(), good.begin() + good.size() / 2), kStatusBadImage},
        {"empty", Bytes(), kStatusInvalidArgument},
        {"padded after the picture", padded, kStatusOk},
        {"good after the damaged ones", good, kStatusOk},
    };
    // One decoder serves all cases in order, so the two good pictures at the end also show that
    // the earlier failures left it usable.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ConversionResult result = decodeAsSample(*decoder, c.jpeg);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.frame != nullptr, c.status == kStatusOk);
        if (result.frame) {
            EXPECT_TRUE(test::showsPattern(*result.frame, 1, 4));
        }
    }
}

// The capture thread's decoder in place: a corrupt sample costs one frame, not the camera.
TEST(TurboJpegDecoder, CorruptSampleThenGoodOneThroughTheCaptureSession) {
    test::ScriptedCameraDirectory directory;
    directory.devices = {{"cam", "cam-link", {test::videoType(kSubtypeMjpeg, 64, 48, 30)}}};
    NativeCapture capture(directory, turboJpegDecoderFactory());
    capture.open({"cam", "cam-link"}, VideoMode{64, 48, 30, 1, kSubtypeMjpeg, 0});
    // The session delivers on its own time, so this looks once a millisecond, up to 10000 times,
    // and gives the final answer after the last wait.
    const auto waitFor = [&](const std::function<bool()>& condition) {
        for (int i = 0; i < 10000 && !condition(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return condition();
    };
    const Bytes good = patternJpeg(5, 64, 48);
    // The first 100 bytes only: the picture breaks off early.
    ASSERT_TRUE(directory.deliver(Bytes(good.begin(), good.begin() + 100)));
    ASSERT_TRUE(waitFor([&] { return capture.stats().lastError == kStatusBadImage; }));
    // No good sample has arrived yet, so there is no older frame to show either.
    EXPECT_EQ(capture.latestFrame(), nullptr);
    EXPECT_TRUE(capture.isRunning());
    ASSERT_TRUE(directory.deliver(good));
    ASSERT_TRUE(waitFor([&] { return capture.latestFrame() != nullptr; }));
    // The corrupt sample used up number 1, so a gap in the sequence reveals a lost frame.
    EXPECT_EQ(capture.latestFrame()->sequence, 2u);
    EXPECT_TRUE(test::showsPattern(*capture.latestFrame(), 5, 4));
}

}  // namespace
}  // namespace lumenfold
