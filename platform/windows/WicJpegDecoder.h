#pragma once

#include "capture/JpegDecoder.h"

namespace lumenfold {

/// MJPEG samples to BGRA through the Windows Imaging Component: a memory stream, the JPEG
/// decoder, a format converter to 32bppBGRA, CopyPixels straight into the new frame. WIC's
/// own HRESULT on failure (a truncated or corrupt picture gives the decoder's code).
/// Each decoder joins COM (multithreaded, or the apartment the thread is already in) on the
/// thread that makes it, the capture thread, and leaves it when destroyed.
JpegDecoderFactory wicJpegDecoderFactory();

}  // namespace lumenfold
