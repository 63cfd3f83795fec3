#pragma once

#include <string>

#include <ZXing/ReaderOptions.h>
#include <opencv2/core/mat.hpp>

#include "scan/BarcodeReader.h"

namespace lumenfold {

/// The library's options for a read: the option set of settings.mode with its binarizer.
/// Each set starts from the library defaults; the fields it sets are the engine's own choices
/// and must not drift with library defaults. Only the reader adapter and its tests see this.
ZXing::ReaderOptions readerOptions(ReaderSettings settings);

/// decodeGray with the library's options as given and without the quiet-zone rule
/// (quietZonesInImage), for readers outside the engine (the benchmark's plain baseline).
std::string decodeGrayWithOptions(const cv::Mat& image, const ZXing::ReaderOptions& options);

}  // namespace lumenfold
