/*
 * Saves photos as PNG through the libpng encoder and checks that no colour is lost and that
 * unusable input is turned down. Frames of seeded random bytes go through savePhotoPng into a
 * temporary directory; the file's header bytes are then read directly, and OpenCV decodes the file
 * so that it can be compared with the frame byte by byte. The refusals are checked on the encoder
 * itself, with one output buffer shared by all the calls.
 */
#include "platform/linux/LibpngEncoder.h"

#include <cstdint>
#include <filesystem>
#include <format>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "record/PhotoCapture.h"
#include "tests/support/TempDirectory.h"

namespace lumenfold {
namespace {

// Every byte random, alpha included: colours behind a transparent pixel must survive too.
DecodedFrame randomFrame(int width, int height, int stride, unsigned seed) {
    DecodedFrame frame;
    frame.width = width;
    frame.height = height;
    frame.stride = stride;
    frame.pixels.resize(static_cast<std::size_t>(stride) * height);
    std::mt19937 random(seed);
    for (auto& byte : frame.pixels) {
        byte = static_cast<std::uint8_t>(random());
    }
    return frame;
}

TEST(LibpngEncoder, PhotoReadsBackWithTheFramesExactColours) {
    test::TempDirectory dir;
    struct Case {
        int width;
        int height;
        int padding;
    };
    for (const Case c : {Case{97, 61, 0}, Case{64, 48, 12}, Case{1, 1, 0}, Case{640, 480, 0}}) {
        SCOPED_TRACE(std::format("{}x{} +{}", c.width, c.height, c.padding));
        // The stride is in bytes: 64 pixels with 12 bytes of padding give 268, of which 256 are
        // colour. An encoder that took rows as packed would shift every row after the first.
        const DecodedFrame frame =
            randomFrame(c.width, c.height, c.width * 4 + c.padding, static_cast<unsigned>(c.width));
        const std::filesystem::path path =
            dir / std::format("photos/d/SF1/{}x{}.png", c.width, c.height);
        std::string error;
        ASSERT_TRUE(savePhotoPng(frame, path, error, makeLibpngEncoder)) << error;

        const std::string bytes = test::readFile(path);
        // The signature (8 bytes) and the whole IHDR chunk (4 length, 4 type, 13 data, 4 checksum)
        // make 33 bytes, so the fixed offsets below stay inside the string.
        ASSERT_GT(bytes.size(), 33u);
        EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_EQ(bytes.substr(12, 4), "IHDR");
        EXPECT_EQ(static_cast<int>(bytes[24]), 8);  // bit depth
        EXPECT_EQ(static_cast<int>(bytes[25]), 6);  // truecolour with alpha

        const cv::Mat image = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(image.type(), CV_8UC4);
        ASSERT_EQ(image.cols, c.width);
        ASSERT_EQ(image.rows, c.height);
        int mismatches = 0;
        for (int y = 0; y < c.height; ++y) {
            const std::uint8_t* expected =
                frame.pixels.data() + static_cast<std::size_t>(y) * frame.stride;
            const std::uint8_t* actual = image.ptr<std::uint8_t>(y);
            for (int x = 0; x < c.width * 4; ++x) {
                mismatches += expected[x] != actual[x];
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(LibpngEncoder, RefusesPicturesItCannotRead) {
    const auto encoder = makeLibpngEncoder();
    std::vector<std::uint8_t> png;
    const std::vector<std::uint8_t> pixels(64, 0);
    // A row of 4 pixels needs 16 bytes, so a stride of 15 is one short.
    EXPECT_FALSE(encoder->encodeBgra(pixels.data(), 4, 4, 15, png));
    EXPECT_FALSE(encoder->encodeBgra(nullptr, 4, 4, 16, png));
    EXPECT_FALSE(encoder->encodeBgra(pixels.data(), 0, 4, 16, png));
    // The refused calls must leave the output untouched; the same buffer then takes the good
    // picture.
    EXPECT_TRUE(png.empty());
    EXPECT_TRUE(encoder->encodeBgra(pixels.data(), 4, 4, 16, png));
    EXPECT_FALSE(png.empty());
}

}  // namespace
}  // namespace lumenfold
