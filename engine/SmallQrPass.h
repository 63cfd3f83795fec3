#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <opencv2/core/mat.hpp>

#include "base/ScanTypes.h"
#include "scan/ScanBudget.h"

namespace lumenfold {

/// What one run of the small-QR pass did.
struct SmallQrResult {
    DecodeAttempt read;         ///< the first accepted read (strong), or empty
    std::uint64_t nextTry = 0;  ///< where the next frame's run picks up the prepared tries
};

/// The prepared copies the small-QR pass tries after the plain enlargements, in their order:
/// a sharpened enlargement and thresholded ones (one threshold for the whole patch, and local
/// means over two window sizes, at the mean and shifted either way for thin and spread ink).
std::size_t smallQrPreparedTryCount();

/// The QR reader on the small-QR patches of grey (locate/SmallQrRegions.h), at most
/// maxRegions of them: each cut out with room for its quiet zone and enlarged 2.5, 3 and 3.5
/// times (bicubic), which brings modules of 1.5 to 2.5 pixels to the size the reader's finder
/// pattern search needs. When no patch reads so, the prepared copies follow, each on every
/// patch, starting at firstTry (modulo their count) and going round: which of them reads a
/// code is a matter of a grey level or half a module, more of them than one frame's slice can
/// hold, so each frame of a scan picks up where the one before stopped. Stops when the budget
/// ends; returns the first accepted read (labelled label, the patch's 1-based number, the
/// enlargement and the copy) and the try the next frame starts at.
SmallQrResult decodeSmallQrRegions(const cv::Mat& grey, std::size_t maxRegions,
                                   std::uint64_t firstTry, std::string_view label,
                                   const ScanBudget& budget);

}  // namespace lumenfold
