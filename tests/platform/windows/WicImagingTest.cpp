// WIC's JPEG decoding and PNG encoding under Wine: a PNG written by the encoder decodes to the
// exact pixels, a JPEG made here decodes to its size and colours, and broken input fails with
// WIC's code and no frame.

#include <gtest/gtest.h>

#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/windows/WicJpegDecoder.h"
#include "platform/windows/WicPngEncoder.h"
#include "tests/platform/windows/TestImages.h"

namespace lumenfold {
namespace {

using Microsoft::WRL::ComPtr;

// Gives each test its own COM membership and WIC factory. The factory serves only to read PNGs
// back independently of the encoder under test.
class WicTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&factory_)),
                  S_OK);
    }
    void TearDown() override {
        // The factory has to be released while COM is still joined; left to the member's
        // destructor, it would be released after CoUninitialize.
        factory_.Reset();
        CoUninitialize();
    }

    /// Decodes a PNG back to packed BGRA; empty on failure.
    std::vector<std::uint8_t> bgraOfPng(const std::vector<std::uint8_t>& png, UINT& width,
                                        UINT& height) {
        // The memory stream takes a copy of the PNG bytes and is released with the other COM
        // pointers when the function returns.
        ComPtr<IStream> stream;
        stream.Attach(SHCreateMemStream(png.data(), static_cast<UINT>(png.size())));
        ComPtr<IWICBitmapDecoder> decoder;
        ComPtr<IWICBitmapFrameDecode> frame;
        ComPtr<IWICFormatConverter> converter;
        // The format converter makes the result 32-bit BGRA with straight alpha whatever pixel
        // format the PNG frame has, so the caller can compare bytes directly. Width and height are
        // set here, before the conversion, from the frame itself.
        if (FAILED(factory_->CreateDecoderFromStream(stream.Get(), nullptr,
                                                     WICDecodeMetadataCacheOnDemand, &decoder)) ||
            FAILED(decoder->GetFrame(0, &frame)) || FAILED(frame->GetSize(&width, &height)) ||
            FAILED(factory_->CreateFormatConverter(&converter)) ||
            FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA,
                                         WICBitmapDitherTypeNone, nullptr, 0.0,
                                         WICBitmapPaletteTypeCustom))) {
            return {};
        }
        // Widening width first makes the product a std::size_t instead of a 32-bit UINT.
        std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
        if (FAILED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(pixels.size()),
                                         pixels.data()))) {
            return {};
        }
        return pixels;
    }

    ComPtr<IWICImagingFactory> factory_;
};

TEST_F(WicTest, PngKeepsEveryColourAndAlphaValueAndHonoursTheStride) {
    const std::uint32_t width = 5;
    const std::uint32_t height = 3;
    // 5 * 4 + 12 = 32 bytes per row, of which 20 are pixels. The 0xEE filler would turn up in the
    // decoded picture if the encoder took rows as packed.
    const std::size_t stride = width * 4 + 12;  // rows padded, as a cropped view would be
    std::vector<std::uint8_t> padded(stride * height, 0xEE);
    std::vector<std::uint8_t> expected;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Each channel follows its own formula, so swapped channels or rows show up. At x = 4,
            // y = 2 the pixel is B 200, G 207, R 201, and alpha 255 because 6 % 3 is 0. Alpha
            // cycles through opaque, half and fully transparent.
            const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(x * 50),
                                           static_cast<std::uint8_t>(y * 100 + 7),
                                           static_cast<std::uint8_t>(255 - x * 13 - y),
                                           static_cast<std::uint8_t>((x + y) % 3 == 0   ? 255
                                                                     : (x + y) % 3 == 1 ? 128
                                                                                        : 0)};
            // The same pixel goes to its padded place for the encoder and to the packed copy for
            // the comparison, which ends up 5 * 3 * 4 = 60 bytes long.
            std::copy(pixel, pixel + 4, padded.begin() + y * stride + x * 4);
            expected.insert(expected.end(), pixel, pixel + 4);
        }
    }
    const auto encoder = makeWicPngEncoder();
    ASSERT_NE(encoder, nullptr);
    std::vector<std::uint8_t> png;
    ASSERT_TRUE(encoder->encodeBgra(padded.data(), width, height, stride, png));
    // A PNG starts with an 8-byte signature whose bytes 1 to 3 spell "PNG"; the size check keeps
    // the iterators below in range.
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");

    UINT gotWidth = 0;
    UINT gotHeight = 0;
    const std::vector<std::uint8_t> decoded = bgraOfPng(png, gotWidth, gotHeight);
    EXPECT_EQ(gotWidth, width);
    EXPECT_EQ(gotHeight, height);
    // Fully transparent pixels keep their colour too: the PNG is not premultiplied.
    EXPECT_EQ(decoded, expected);
}

TEST_F(WicTest, PngRefusesPicturesItCannotRead) {
    // 256 bytes, more than the 64 that a 4 x 4 picture with stride 16 needs, so the buffer is
    // never the reason for a refusal.
    const std::vector<std::uint8_t> pixels(64 * 4, 1);
    struct Case {
        const char* what;
        const std::uint8_t* pixels;
        std::uint32_t width;
        std::uint32_t height;
        std::size_t stride;
    };
    // Each case breaks one argument of an otherwise valid 4 x 4 call. A row needs 4 * 4 = 16
    // bytes, so 15 is the largest stride that is too short.
    const Case cases[] = {
        {"no pixels", nullptr, 4, 4, 16},
        {"zero width", pixels.data(), 0, 4, 16},
        {"zero height", pixels.data(), 4, 0, 16},
        {"stride shorter than a row", pixels.data(), 4, 4, 15},
    };
    const auto encoder = makeWicPngEncoder();
    ASSERT_NE(encoder, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled beforehand, so that the emptiness check proves a refusal clears the output
        // instead of leaving old bytes in it.
        std::vector<std::uint8_t> png{1, 2, 3};
        EXPECT_FALSE(encoder->encodeBgra(c.pixels, c.width, c.height, c.stride, png));
        EXPECT_TRUE(png.empty());
    }
}

TEST_F(WicTest, JpegDecodesToItsOwnSizeAndColoursAndBrokenDataFails) {
    // Left half red, right half blue, in whole 16-pixel blocks so that chroma subsampling
    // keeps the block centres clean.
    const UINT width = 48;
    const UINT height = 16;
    std::vector<std::uint8_t> bgra;
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            // Red covers x 0 to 15, the first of three 16-pixel blocks; blue covers 16 to 47.
            const bool red = x < 16;
            bgra.insert(bgra.end(), {static_cast<std::uint8_t>(red ? 0 : 255), 0,
                                     static_cast<std::uint8_t>(red ? 255 : 0), 255});
        }
    }
    const std::vector<std::uint8_t> jpeg = test::wicJpegOf(bgra, width, height);
    ASSERT_GT(jpeg.size(), 100u);

    const auto decoder = wicJpegDecoderFactory()();
    ASSERT_NE(decoder, nullptr);
    // Run before and after the broken inputs on the same decoder. An ASSERT in here leaves only
    // the lambda, not the whole test.
    auto expectGood = [&] {
        const JpegDecodeResult good = decoder->decode(jpeg);
        ASSERT_EQ(good.status, S_OK);
        ASSERT_NE(good.frame, nullptr);
        EXPECT_EQ(good.frame->width, 48);
        EXPECT_EQ(good.frame->height, 16);
        EXPECT_EQ(good.frame->stride, 48 * 4);
        ASSERT_EQ(good.frame->pixels.size(), std::size_t{48 * 16 * 4});
        // JPEG is lossy, so each colour channel may be off by up to 12. Alpha must be exactly 255,
        // since JPEG carries none and the decoder has to fill it in.
        auto expectColour = [&](UINT x, UINT y, int b, int g, int r) {
            const std::uint8_t* p = good.frame->pixels.data() + (y * width + x) * 4;
            EXPECT_LE(std::abs(p[0] - b), 12) << x;
            EXPECT_LE(std::abs(p[1] - g), 12) << x;
            EXPECT_LE(std::abs(p[2] - r), 12) << x;
            EXPECT_EQ(p[3], 255) << x;
        };
        // Both points lie in the middle of a block, away from the colour edge at x = 16: 8 in the
        // red block, 40 in the last blue one.
        expectColour(8, 8, 0, 0, 255);
        expectColour(40, 8, 255, 0, 0);
    };
    expectGood();

    struct Broken {
        const char* what;
        std::vector<std::uint8_t> bytes;
        // S_FALSE can serve as the marker because it is a success code and so never the expected
        // code of a failure.
        HRESULT status;  // S_FALSE: any failure
    };
    const Broken cases[] = {
        {"empty", {}, E_INVALIDARG},
        {"truncated", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2),
         S_FALSE},
        {"not a picture", std::vector<std::uint8_t>(200, 0x5A), S_FALSE},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.what);
        const JpegDecodeResult result = decoder->decode(c.bytes);
        EXPECT_EQ(result.frame, nullptr);
        if (c.status == S_FALSE) {
            // Failure HRESULTs have the top bit set and are therefore negative as signed numbers.
            EXPECT_LT(result.status, 0) << std::hex << result.status;
        } else {
            EXPECT_EQ(result.status, c.status);
        }
    }
    // The decoder is not spoiled by a bad picture.
    expectGood();
}

}  // namespace
}  // namespace lumenfold
