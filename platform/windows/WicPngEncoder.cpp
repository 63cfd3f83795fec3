/*
 * Encodes BGRA pixels held in memory to PNG bytes through WIC. The pixels are wrapped in a bitmap,
 * written through a frame encoder into a growing memory stream, and read back from there into the
 * caller's vector. One HRESULT runs through the whole chain: each step is skipped once an earlier
 * one has failed, and the check at the end turns that into false with an empty vector. COM and the
 * imaging factory are set up once, when the encoder is made.
 */
#include "platform/windows/WicPngEncoder.h"

#include <shlwapi.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <limits>
#include <new>
#include <stdexcept>

#include "platform/windows/ComApartment.h"
#include "platform/windows/WicFactory.h"

namespace lumenfold {
namespace {

using Microsoft::WRL::ComPtr;

class WicPngEncoder final : public PngEncoder {
  public:
    WicPngEncoder(std::unique_ptr<win::ComApartment> apartment, ComPtr<IWICImagingFactory> factory)
        : apartment_(std::move(apartment)), factory_(std::move(factory)) {}

    ~WicPngEncoder() override { factory_.Reset(); }

    bool encodeBgra(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                    std::size_t stride, std::vector<std::uint8_t>& png) override {
        png.clear();
        const std::uint64_t size = std::uint64_t{stride} * height;
        // The stride may exceed the row, as with padded rows, but not fall short: a width of 1920
        // needs at least 7680. The caller's buffer must hold stride * height bytes, the last row's
        // padding included.
        if (pixels == nullptr || width == 0 || height == 0 || stride < std::size_t{width} * 4 ||
            size > std::numeric_limits<UINT>::max()) {
            return false;
        }
        ComPtr<IWICBitmap> bitmap;
        // The const_cast is there because the parameter is not const; the pixels are only a source
        // here.
        HRESULT hr = factory_->CreateBitmapFromMemory(
            width, height, GUID_WICPixelFormat32bppBGRA, static_cast<UINT>(stride),
            static_cast<UINT>(size), const_cast<BYTE*>(pixels), &bitmap);
        ComPtr<IStream> stream;
        if (SUCCEEDED(hr)) {
            stream.Attach(SHCreateMemStream(nullptr, 0));
            hr = stream ? S_OK : E_OUTOFMEMORY;
        }
        ComPtr<IWICBitmapEncoder> encoder;
        if (SUCCEEDED(hr)) {
            hr = factory_->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder);
        }
        if (SUCCEEDED(hr)) {
            hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache);
        }
        ComPtr<IWICBitmapFrameEncode> frame;
        if (SUCCEEDED(hr)) {
            hr = encoder->CreateNewFrame(&frame, nullptr);
        }
        if (SUCCEEDED(hr)) {
            // Null options keep the PNG encoder's defaults. The frame must be initialised before
            // its size and format are set, and both come before the pixels.
            hr = frame->Initialize(nullptr);
        }
        if (SUCCEEDED(hr)) {
            hr = frame->SetSize(width, height);
        }
        WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
        if (SUCCEEDED(hr)) {
            // SetPixelFormat writes the format it will really use back into its argument, hence
            // the local copy and the comparison after it.
            hr = frame->SetPixelFormat(&format);
        }
        // The encoder may offer another layout; only BGRA keeps the colours exact.
        if (SUCCEEDED(hr) && format != GUID_WICPixelFormat32bppBGRA) {
            hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        }
        if (SUCCEEDED(hr)) {
            hr = frame->WriteSource(bitmap.Get(), nullptr);
        }
        if (SUCCEEDED(hr)) {
            // The frame is committed before the encoder; only after both is the PNG in the stream
            // complete and its size final.
            hr = frame->Commit();
        }
        if (SUCCEEDED(hr)) {
            hr = encoder->Commit();
        }
        STATSTG stat{};
        if (SUCCEEDED(hr)) {
            hr = stream->Stat(&stat, STATFLAG_NONAME);
        }
        // The stream's size is 64-bit, but Read takes a ULONG count.
        if (SUCCEEDED(hr) && stat.cbSize.QuadPart > std::numeric_limits<ULONG>::max()) {
            hr = E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr)) {
            const LARGE_INTEGER start{};
            // Writing left the position away from the start, and Read continues from the current
            // position.
            hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
        }
        if (SUCCEEDED(hr)) {
            try {
                // If this throws, png is still empty from the clear at the top, so the early
                // return keeps the empty-on-failure rule.
                png.resize(static_cast<std::size_t>(stat.cbSize.QuadPart));
            } catch (const std::bad_alloc&) {
                return false;
            }
            ULONG read = 0;
            hr = stream->Read(png.data(), static_cast<ULONG>(png.size()), &read);
            // A stream may report success for a short read; that would be a truncated PNG, so it
            // counts as failure.
            if (SUCCEEDED(hr) && read != png.size()) {
                hr = E_FAIL;
            }
        }
        if (FAILED(hr)) {
            png.clear();
            return false;
        }
        return true;
    }

  private:
    // Must stay ahead of factory_: members are destroyed in reverse order, and the factory has to
    // go before COM is left.
    std::unique_ptr<win::ComApartment> apartment_;
    ComPtr<IWICImagingFactory> factory_;
};

}  // namespace

std::unique_ptr<PngEncoder> makeWicPngEncoder() {
    auto apartment = std::make_unique<win::ComApartment>();
    if (!apartment->usable()) {
        return nullptr;
    }
    ComPtr<IWICImagingFactory> factory;
    if (FAILED(win::createWicFactory(factory))) {
        return nullptr;
    }
    return std::make_unique<WicPngEncoder>(std::move(apartment), std::move(factory));
}

}  // namespace lumenfold
