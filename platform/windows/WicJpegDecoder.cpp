/*
 * Turns one compressed picture into a BGRA frame through WIC. The factory function's lambda joins
 * COM and makes the imaging factory on the thread that calls it, and the decoder keeps both for
 * its life. Each decode then builds its own stream, codec and converter, so no picture state
 * carries over between calls. Errors come back in the result's status, and the frame is set only
 * once the pixels have been copied in full.
 */
#include "platform/windows/WicJpegDecoder.h"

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

class WicJpegDecoder final : public JpegDecoder {
  public:
    // The apartment is joined before the factory is made and left after it is released.
    WicJpegDecoder(std::unique_ptr<win::ComApartment> apartment, ComPtr<IWICImagingFactory> factory)
        : apartment_(std::move(apartment)), factory_(std::move(factory)) {}

    ~WicJpegDecoder() override { factory_.Reset(); }

    JpegDecodeResult decode(std::span<const std::uint8_t> jpeg) override {
        JpegDecodeResult result;
        // SHCreateMemStream takes a 32-bit length, so a larger span would be cut by the cast
        // below.
        if (jpeg.empty() || jpeg.size() > std::numeric_limits<UINT>::max()) {
            result.status = E_INVALIDARG;
            return result;
        }
        ComPtr<IStream> stream;
        // Attach takes over the reference the call returns; assigning the raw pointer would add a
        // second one and leak the stream.
        stream.Attach(SHCreateMemStream(jpeg.data(), static_cast<UINT>(jpeg.size())));
        if (!stream) {
            result.status = E_OUTOFMEMORY;
            return result;
        }
        ComPtr<IWICBitmapDecoder> decoder;
        ComPtr<IWICBitmapFrameDecode> frame;
        UINT width = 0;
        UINT height = 0;
        HRESULT hr = factory_->CreateDecoderFromStream(stream.Get(), nullptr,
                                                       WICDecodeMetadataCacheOnDemand, &decoder);
        if (SUCCEEDED(hr)) {
            hr = decoder->GetFrame(0, &frame);
        }
        if (SUCCEEDED(hr)) {
            hr = frame->GetSize(&width, &height);
        }
        if (FAILED(hr)) {
            result.status = hr;
            return result;
        }
        if (width == 0 || height == 0) {
            return result;  // nothing to show, and nothing failed
        }
        // Conversion is lazy: pixels are pulled through the converter by CopyPixels, so damaged
        // picture data may first be reported there.
        ComPtr<IWICFormatConverter> converter;
        hr = factory_->CreateFormatConverter(&converter);
        if (SUCCEEDED(hr)) {
            hr = converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA,
                                       WICBitmapDitherTypeNone, nullptr, 0.0,
                                       WICBitmapPaletteTypeCustom);
        }
        if (FAILED(hr)) {
            result.status = hr;
            return result;
        }
        // Rows are packed, so 1920 x 1080 needs a stride of 7680 and 8,294,400 bytes. The width
        // limit keeps width * 4 within a UINT and the product within 64 bits; the byte limit lets
        // the size be cast to UINT for CopyPixels.
        const std::uint64_t bytes = std::uint64_t{width} * 4 * height;
        if (width >= (1u << 30) || bytes >= 0xFFFFFFFFull) {
            result.status = E_OUTOFMEMORY;
            return result;
        }
        std::shared_ptr<DecodedFrame> decoded;
        try {
            decoded = makeBgraFrameForOverwrite(static_cast<std::int32_t>(width),
                                                static_cast<std::int32_t>(height));
        } catch (const std::exception&) {
            result.status = E_OUTOFMEMORY;
            return result;
        }
        // A null rectangle copies the whole picture.
        hr = converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(bytes),
                                   decoded->pixels.data());
        if (FAILED(hr)) {
            result.status = hr;
            return result;
        }
        result.frame = std::move(decoded);
        return result;
    }

  private:
    // Declared before factory_, so member destruction too would release the factory while COM is
    // still joined.
    std::unique_ptr<win::ComApartment> apartment_;
    ComPtr<IWICImagingFactory> factory_;
};

}  // namespace

JpegDecoderFactory wicJpegDecoderFactory() {
    return []() -> std::unique_ptr<JpegDecoder> {
        auto apartment = std::make_unique<win::ComApartment>();
        // A null decoder tells the caller that COM or WIC is not available; here the apartment is
        // given up again on return.
        if (!apartment->usable()) {
            return nullptr;
        }
        ComPtr<IWICImagingFactory> factory;
        if (FAILED(win::createWicFactory(factory))) {
            return nullptr;
        }
        return std::make_unique<WicJpegDecoder>(std::move(apartment), std::move(factory));
    };
}

}  // namespace lumenfold
