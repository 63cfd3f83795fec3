#pragma once

#include <cstddef>
#include <string_view>

#include <opencv2/core/mat.hpp>

#include "base/ScanTypes.h"
#include "scan/ScanBudget.h"

namespace lumenfold {

/// The QR reader on the small-QR patches of grey (locate/SmallQrRegions.h), at most
/// maxRegions of them: each cut out with room for its quiet zone and enlarged 2.5, 3 and 3.5 times
/// (bicubic), which brings modules of 1.5 to 2.5 pixels to the size the reader's finder
/// pattern search needs. When no patch reads so, each is tried again enlarged 2.5 times and
/// thresholded, plain and sharpened, each with one threshold for the whole patch (Otsu) and with
/// a local mean over a few modules. Stops when the budget ends; returns the first accepted read
/// (strong), labelled label, the patch's 1-based number, the enlargement and the threshold if any,
/// or nothing.
DecodeAttempt decodeSmallQrRegions(const cv::Mat& grey, std::size_t maxRegions,
                                   std::string_view label, const ScanBudget& budget);

}  // namespace lumenfold
