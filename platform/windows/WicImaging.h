#pragma once

#include <memory>

#include "capture/JpegDecoder.h"
#include "record/PngEncoder.h"

namespace lumenfold {

/// MJPEG samples to BGRA through the Windows Imaging Component: a memory stream, the JPEG
/// decoder, a format converter to 32bppBGRA, CopyPixels straight into the new frame. WIC's
/// own HRESULT on failure (a truncated or corrupt picture gives the decoder's code).
/// Each decoder joins the multithreaded COM apartment on the thread that makes it (the
/// capture thread) and leaves it when destroyed.
JpegDecoderFactory wicJpegDecoderFactory();

/// PNG encoding through WIC (32bppBGRA in, the encoder's PNG out, colours exact); the
/// encoder joins COM on the calling thread when it has not joined yet.
std::unique_ptr<PngEncoder> makeWicPngEncoder();

}  // namespace lumenfold
