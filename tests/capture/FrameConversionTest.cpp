/*
 * Checks the conversion of raw camera samples to four-byte pixels, stored blue, green, red, alpha.
 * The per-pixel function yuvToBgra is first pinned to hand-written values and then serves as the
 * reference for the row kernels and for nv12ToBgra, so an error in it shows in the value table and
 * not in those comparisons. The other tests send a whole RawSample through convertSample, which
 * returns a frame or a status code, and look at the sizes, the times and the pixel layout.
 */
#include "capture/FrameConversion.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "capture/CaptureStatus.h"
#include "capture/ConversionKernels.h"

namespace lumenfold {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Pixel = std::array<std::uint8_t, 4>;

Pixel pixelOf(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    Pixel p{};
    yuvToBgra(y, u, v, p.data());
    return p;
}

// The stride is in bytes, so only x is scaled by the pixel size. Both coordinates must lie inside
// the frame, as nothing here checks them.
Pixel pixelAt(const DecodedFrame& frame, int x, int y) {
    const std::uint8_t* p =
        frame.pixels.data() + static_cast<std::size_t>(y) * frame.stride + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

// The sequence and the two times are fixed and differ from each other, so a value copied into the
// wrong frame field shows. The bytes need not match the size that width and height imply; the
// failure cases depend on that.
RawSample sampleOf(VideoSubtype subtype, std::uint32_t width, std::uint32_t height, Bytes bytes) {
    RawSample sample;
    sample.sequence = 7;
    sample.receiveTicks = 1234;
    sample.deviceTimestamp = 5678;
    sample.mode = VideoMode{width, height, 30, 1, subtype, 0};
    sample.bytes = std::move(bytes);
    return sample;
}

TEST(YuvToBgra, Bt601LimitedRangeInIntegers) {
    struct Case {
        std::uint8_t y, u, v;
        Pixel expected;
    };
    const Case cases[] = {
        {16, 128, 128, {0, 0, 0, 255}},        {235, 128, 128, {255, 255, 255, 255}},
        {10, 128, 128, {0, 0, 0, 255}},         // below 16 counts as 16
        {81, 90, 240, {0, 0, 255, 255}},        // BT.601 red
        {145, 54, 34, {1, 255, 0, 255}},        // BT.601 green, B rounds to 1
        {41, 240, 110, {255, 0, 0, 255}},       // BT.601 blue
        {255, 255, 255, {255, 125, 255, 255}},  // B and R clamp
        {0, 0, 0, {0, 154, 0, 255}},            // B and R clamp at 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pixelOf(c.y, c.u, c.v), c.expected)
            << int(c.y) << "," << int(c.u) << "," << int(c.v);
    }
    // With neutral chroma, luma 10 comes out black whether or not it is raised to 16, because the
    // result clamps at 0 anyway. With chroma 60 and 200 red stays well above 0, so a luma used
    // below 16 would give a darker red here.
    EXPECT_EQ(pixelOf(0, 60, 200), pixelOf(16, 60, 200));
}

// Every kernel against the per-pixel formula, at widths that leave every kind of tail.
TEST(FrameConversion, KernelsMatchTheFormulaPixelForPixel) {
    using kernels::Isa;
    // The fixed seed repeats the same bytes on every run with one standard library, so a failure
    // can be reproduced.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    const auto randomBytes = [&](std::size_t size) {
        Bytes bytes(size);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(byte(random));
        }
        return bytes;
    };
    for (const Isa isa : {Isa::Scalar, Isa::Sse2, Isa::Avx2}) {
        // Running a kernel the processor lacks would end the test program, so a pass covers just
        // the instruction sets of the machine it ran on.
        if (!kernels::isaSupported(isa)) {
            continue;
        }
        // The widths are all even because two neighbouring pixels share one U and one V in both
        // formats. Width 34, for example, leaves 2 pixels after blocks of 16 or 32, and 30 leaves
        // 14 after a block of 16.
        for (const std::size_t width : {2u, 6u, 8u, 14u, 16u, 18u, 30u, 34u, 66u, 642u}) {
            SCOPED_TRACE(testing::Message()
                         << "instruction set " << static_cast<int>(isa) << ", width " << width);
            const Bytes yuy2 = randomBytes(width * 2 * 3);  // three rows as one run
            // Two bytes per pixel become four, hence twice the size. A pixel the kernel leaves
            // unwritten keeps alpha 0xAB, where the reference writes 255.
            Bytes out(yuy2.size() * 2, 0xAB);
            kernels::yuy2Run(isa, yuy2.data(), yuy2.size() / 2, out.data());
            Bytes expected(out.size());
            // Four bytes Y0 U Y1 V make two pixels, or eight output bytes: the group at 4 fills
            // the output from 8 to 15.
            for (std::size_t i = 0; i + 3 < yuy2.size(); i += 4) {
                yuvToBgra(yuy2[i], yuy2[i + 1], yuy2[i + 3], &expected[i * 2]);
                yuvToBgra(yuy2[i + 2], yuy2[i + 1], yuy2[i + 3], &expected[i * 2 + 4]);
            }
            EXPECT_EQ(out, expected) << "YUY2";

            const Bytes luma = randomBytes(width);
            const Bytes chroma = randomBytes(width);
            Bytes row(width * 4, 0xAB);
            kernels::nv12Row(isa, luma.data(), chroma.data(), width, row.data());
            Bytes expectedRow(width * 4);
            for (std::size_t x = 0; x < width; ++x) {
                // Clearing the lowest bit finds the U of the pair: pixels 4 and 5 both take U at 4
                // and V at 5.
                const std::size_t u = x & ~std::size_t{1};
                yuvToBgra(luma[x], chroma[u], chroma[u + 1], &expectedRow[x * 4]);
            }
            EXPECT_EQ(row, expectedRow) << "NV12";
        }
    }
}

TEST(FrameConversion, Nv12PlanesAreAddressedPerRow) {
    std::mt19937 random(7);
    const std::uint32_t width = 34;
    const std::uint32_t height = 6;
    // 34 x 6 gives 204 luma bytes followed by 102 chroma bytes, which are three rows of 34.
    Bytes nv12(width * height * 3 / 2);
    for (auto& b : nv12) {
        b = static_cast<std::uint8_t>(random());
    }
    Bytes out(width * height * 4);
    ASSERT_EQ(nv12ToBgra(nv12, width, height, out.data()), kStatusOk);
    const std::uint8_t* uv = nv12.data() + width * height;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            Pixel expected{};
            // Halving y lets two luma rows share a chroma row: x 5 in row 2 or 3 reads U at 34 + 4
            // = 38 and V at 39.
            const std::size_t u = width * (y / 2) + (x & ~1u);
            yuvToBgra(nv12[y * width + x], uv[u], uv[u + 1], expected.data());
            ASSERT_EQ(0, std::memcmp(&out[(y * width + x) * 4], expected.data(), 4))
                << x << "," << y;
        }
    }
}

TEST(FrameConversion, SamplesBecomeFramesOrCodes) {
    struct Case {
        const char* what;
        VideoSubtype subtype;
        std::uint32_t width, height;
        Bytes bytes;
        StatusCode status;
    };
    // The odd-sized rows carry exactly the bytes their area needs (3 x 2 x 2 = 12 and 4 x 3 x 3 /
    // 2 = 18), so the odd side alone gets them refused. Other rows fix which check wins: a zero
    // height beats an unknown subtype, and empty bytes beat a missing decoder. 65536 x 16384 x 4
    // is 4,294,967,296, one more than 32 bits can hold, and it is reported as out of memory
    // although just 16 bytes came with it.
    const Case cases[] = {
        {"YUY2 black then white",
         kSubtypeYuy2,
         4,
         1,
         {16, 128, 16, 128, 235, 128, 235, 128},
         kStatusOk},
        {"YUY2 one byte short", kSubtypeYuy2, 4, 1, Bytes(7, 16), kStatusInvalidArgument},
        {"YUY2 odd width", kSubtypeYuy2, 3, 2, Bytes(12, 16), kStatusInvalidArgument},
        {"NV12 640x480 one byte short", kSubtypeNv12, 640, 480, Bytes(460'799, 128),
         kStatusInvalidArgument},
        {"NV12 640x480 exact", kSubtypeNv12, 640, 480, Bytes(460'800, 128), kStatusOk},
        {"NV12 odd height", kSubtypeNv12, 4, 3, Bytes(18, 128), kStatusInvalidArgument},
        {"RGB32 short", kSubtypeRgb32, 2, 2, Bytes(15, 1), kStatusInvalidArgument},
        {"zero width", kSubtypeRgb32, 0, 2, Bytes(16, 1), kStatusInvalidArgument},
        {"zero height, unknown subtype", 0x34363248u, 2, 0, Bytes(16, 1), kStatusInvalidArgument},
        {"more than 4 GiB of pixels", kSubtypeRgb32, 65536, 16384, Bytes(16, 1),
         kStatusOutOfMemory},
        {"unknown subtype", 0x34363248u, 2, 2, Bytes(16, 1), kStatusInvalidMediaType},
        {"MJPEG without a decoder", kSubtypeMjpeg, 2, 2, Bytes(16, 1), kStatusUnexpected},
        {"empty MJPEG", kSubtypeMjpeg, 2, 2, Bytes(), kStatusInvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ticks before = nowTicks();
        const ConversionResult result =
            convertSample(sampleOf(c.subtype, c.width, c.height, c.bytes), nullptr);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.frame != nullptr, c.status == kStatusOk);
        if (!result.frame) {
            continue;
        }
        const DecodedFrame& frame = *result.frame;
        EXPECT_EQ(frame.width, static_cast<std::int32_t>(c.width));
        EXPECT_EQ(frame.height, static_cast<std::int32_t>(c.height));
        EXPECT_EQ(frame.stride, frame.width * 4);
        EXPECT_EQ(frame.pixels.size(), std::size_t{c.width} * c.height * 4);
        EXPECT_EQ(frame.sequence, 7u);
        EXPECT_EQ(frame.arrivalTicks, 1234);
        EXPECT_EQ(frame.deviceTimestamp, 5678u);
        EXPECT_GE(frame.convertedTicks, before);
    }
}

TEST(FrameConversion, ConversionTimeComesFromTheGivenClock) {
    int reads = 0;
    // Counting the reads shows that one conversion takes the time once.
    const TickClock clock = [&reads] {
        ++reads;
        return Ticks{42};
    };
    const ConversionResult result =
        convertSample(sampleOf(kSubtypeYuy2, 2, 1, {16, 128, 16, 128}), nullptr, clock);
    ASSERT_TRUE(result.frame);
    EXPECT_EQ(result.frame->convertedTicks, 42);
    EXPECT_EQ(reads, 1);
}

TEST(FrameConversion, Yuy2PairsShareTheirChroma) {
    const ConversionResult result = convertSample(
        sampleOf(kSubtypeYuy2, 4, 1, {16, 128, 16, 128, 235, 128, 235, 128}), nullptr);
    ASSERT_TRUE(result.frame);
    EXPECT_EQ(pixelAt(*result.frame, 0, 0), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(pixelAt(*result.frame, 1, 0), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(pixelAt(*result.frame, 2, 0), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixelAt(*result.frame, 3, 0), (Pixel{255, 255, 255, 255}));
}

TEST(FrameConversion, Nv12ChromaRowServesTwoLumaRows) {
    // 2x4: luma rows 16, 235, 81, 81; chroma rows neutral, then red.
    const Bytes nv12{16, 16, 235, 235, 81, 81, 81, 81, 128, 128, 90, 240};
    const ConversionResult result = convertSample(sampleOf(kSubtypeNv12, 2, 4, nv12), nullptr);
    ASSERT_TRUE(result.frame);
    EXPECT_EQ(pixelAt(*result.frame, 1, 0), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(pixelAt(*result.frame, 0, 1), (Pixel{255, 255, 255, 255}));
    // Luma rows 2 and 3 both use the second chroma pair; 81 with 90 and 240 is the red of the
    // value table.
    EXPECT_EQ(pixelAt(*result.frame, 0, 2), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(pixelAt(*result.frame, 1, 3), (Pixel{0, 0, 255, 255}));
}

TEST(FrameConversion, Rgb32IsCopiedWithItsAlpha) {
    for (const VideoSubtype subtype : {kSubtypeRgb32, kSubtypeArgb32}) {
        // Four pixels need 16 bytes, so the seventeenth, 99, must be ignored and not refused. The
        // alphas 0, 77, 255 and 128 must survive for both subtypes, even the one without alpha in
        // its name.
        const Bytes bgrx{1, 2, 3, 0, 4, 5, 6, 77, 7, 8, 9, 255, 10, 11, 12, 128, 99};
        const ConversionResult result = convertSample(sampleOf(subtype, 2, 2, bgrx), nullptr);
        ASSERT_TRUE(result.frame);
        EXPECT_EQ(result.frame->pixels, Bytes(bgrx.begin(), bgrx.begin() + 16));
    }
}

}  // namespace
}  // namespace lumenfold
