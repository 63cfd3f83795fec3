#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "base/ScanTypes.h"
#include "scan/ScanBudget.h"
#include "scan/VariantChains.h"

namespace cv {
class CLAHE;
}

namespace lumenfold {

/// Six overlapping parts of an image, in index order (top-left corners and one shared size).
using PartLayout = std::array<cv::Rect, 6>;

/// Focus tiles: two rows of three parts of 42 % x 52 %, top row first, left to right.
PartLayout focusTileLayout(cv::Size image);
/// Preferred regions: three columns of two parts of 50 % x 65 %, column by column.
PartLayout preferredRegionLayout(cv::Size image);

/// How much barcode-like texture an image holds: the best 3 x 4 grid cell of a 480-wide copy,
/// rewarding strong edges in one direction and high contrast. 0 for a uniform image.
double regionBarcodeScore(const cv::Mat& image);

/// Part indices sorted by score, highest first; equal scores keep the lower index first.
std::array<int, 6> rankParts(const std::array<double, 6>& scores);

/// The focus tiles to decode this frame: the two rotating tiles, then the best-scoring tile
/// unless it is one of them.
std::vector<int> focusTileVisitList(const std::array<double, 6>& scores, std::int32_t tileRotation);

/// What the focus tiles read and the rotation the next frame starts from.
struct FocusTilesResult {
    DecodeAttempt read;                 ///< the first read (strong), or empty
    std::int32_t nextTileRotation = 0;  ///< the given rotation + 2, modulo 6
};

/// Decodes up to three focus tiles of the whole grey frame at high resolution in the strict
/// mode, plain then CLAHE, and the first tile also turned by -10 and +10 degrees. Stops at
/// the first read or when the budget ends.
FocusTilesResult decodeFocusTiles(const cv::Mat& grey, std::int32_t tileRotation,
                                  std::string_view historySuffix, const ScanBudget& budget,
                                  cv::CLAHE& clahe, const GrayDecoder& decoder = decodeGray);

/// Decodes the three best-scoring preferred regions of the scan region in the strict mode,
/// plain and CLAHE (a plain read wins), each started only while the budget allows.
DecodeAttempt decodePreferredRegions(const cv::Mat& region, std::string_view historySuffix,
                                     const ScanBudget& budget, cv::CLAHE& clahe,
                                     const GrayDecoder& decoder = decodeGray);

}  // namespace lumenfold
