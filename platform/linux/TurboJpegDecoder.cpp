#include "platform/linux/TurboJpegDecoder.h"

#include <turbojpeg.h>

#include <cstring>
#include <limits>
#include <new>

#include "capture/CaptureStatus.h"

namespace lumenfold {

std::unique_ptr<TurboJpegDecoder> TurboJpegDecoder::create() {
    tjhandle handle = tjInitDecompress();
    if (handle == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<TurboJpegDecoder>(new TurboJpegDecoder(handle));
}

TurboJpegDecoder::~TurboJpegDecoder() {
    tjDestroy(handle_);
}

JpegDecodeResult TurboJpegDecoder::decode(std::span<const std::uint8_t> jpeg) {
    JpegDecodeResult result;
    if (jpeg.empty() || jpeg.size() > std::numeric_limits<std::uint32_t>::max()) {
        result.status = kStatusInvalidArgument;
        return result;
    }
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    const auto size = static_cast<unsigned long>(jpeg.size());
    // A stream of tables without a picture "succeeds" but leaves the size at 0; libjpeg
    // itself refuses pictures of zero width or height, so no real picture ends up here.
    if (tjDecompressHeader3(handle_, jpeg.data(), size, &width, &height, &subsampling,
                            &colorspace) != 0 ||
        width <= 0 || height <= 0) {
        renew();
        result.status = kStatusBadImage;
        return result;
    }
    if (width >= (1 << 30) ||
        static_cast<std::uint64_t>(width) * 4 * static_cast<std::uint64_t>(height) >=
            std::numeric_limits<std::uint32_t>::max()) {
        result.status = kStatusOutOfMemory;
        return result;
    }
    try {
        // Every byte is written by the decode or the frame is dropped (fatal or cut short).
        result.frame = makeBgraFrameForOverwrite(width, height);
    } catch (const std::bad_alloc&) {
        result.status = kStatusOutOfMemory;
        return result;
    }
    if (tjDecompress2(handle_, jpeg.data(), size, result.frame->pixels.data(), width, width * 4,
                      height, TJPF_BGRA, 0) != 0) {
        const bool fatal = tjGetErrorCode(handle_) == TJERR_FATAL;
        // A warning about data ending early means the lower part of the picture is filler.
        const char* message = tjGetErrorStr2(handle_);
        const bool truncated = message != nullptr && (std::strstr(message, "Premature end") ||
                                                      std::strstr(message, "premature end"));
        if (fatal || truncated) {
            result.frame.reset();
            result.status = kStatusBadImage;
        }
        renew();
    }
    return result;
}

void TurboJpegDecoder::renew() {
    // After a failure TurboJPEG 2.1 keeps decoder state (and the warning flag) that spoils
    // the next picture's header; a fresh handle costs less than one decode.
    if (tjhandle fresh = tjInitDecompress()) {
        tjDestroy(handle_);
        handle_ = fresh;
    }
}

JpegDecoderFactory turboJpegDecoderFactory() {
    return []() -> std::unique_ptr<JpegDecoder> { return TurboJpegDecoder::create(); };
}

}  // namespace lumenfold
