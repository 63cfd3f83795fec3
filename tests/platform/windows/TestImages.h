/*
 * Turns raw pixels into JPEG bytes without touching the disk. The pixels are wrapped in a WIC
 * bitmap, pushed through a frame encoder into a growing memory stream, and the stream is then
 * rewound and copied into a vector. A failure at any stage gives an empty vector, so callers check
 * the size before using the result.
 */
#pragma once

// JPEG pictures for the tests, made with WIC's own encoder (there is no camera to take one).

#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <cstdint>
#include <vector>

namespace lumenfold::test {

/// A packed BGRA picture as a JPEG at WIC's default quality; empty on failure. COM must be
/// joined.
inline std::vector<std::uint8_t> wicJpegOf(const std::vector<std::uint8_t>& bgra, UINT width,
                                           UINT height) {
    using Microsoft::WRL::ComPtr;
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICBitmap> bitmap;
    ComPtr<IStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    stream.Attach(SHCreateMemStream(nullptr, 0));
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    // The order is fixed: each call needs the object made before it, and || stops at the first
    // failure, so no later call runs on a null pointer. The frame must be committed before the
    // encoder.
    if (!stream ||
        FAILED(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&factory))) ||
        FAILED(factory->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat32bppBGR,
                                               width * 4, static_cast<UINT>(bgra.size()),
                                               const_cast<BYTE*>(bgra.data()), &bitmap)) ||
        FAILED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder)) ||
        FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(&frame, nullptr)) || FAILED(frame->Initialize(nullptr)) ||
        FAILED(frame->SetSize(width, height)) || FAILED(frame->SetPixelFormat(&format)) ||
        FAILED(frame->WriteSource(bitmap.Get(), nullptr)) || FAILED(frame->Commit()) ||
        FAILED(encoder->Commit())) {
        return {};
    }
    STATSTG stat{};
    // Encoding leaves the stream position behind the written data, so reading without this rewind
    // would not start at the first JPEG byte.
    const LARGE_INTEGER start{};
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) ||
        FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) {
        return {};
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stat.cbSize.QuadPart));
    ULONG read = 0;
    if (FAILED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read)) ||
        read != bytes.size()) {
        return {};
    }
    return bytes;
}

}  // namespace lumenfold::test
