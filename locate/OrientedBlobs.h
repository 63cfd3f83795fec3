#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "locate/BarcodeCandidate.h"

namespace lumenfold {

/// A region whose gradients all point one way, as across a field of parallel bars. The box's
/// width runs along the dominant gradient (across the bars), its height along the bars, and
/// its angle is the gradient direction in degrees.
struct OrientedBlob {
    cv::RotatedRect box;
    double coherence = 0.0;  ///< mean coherence of the region's cells, 0..1
};

/// Most blobs findOrientedBlobs returns.
inline constexpr std::size_t kMaxOrientedBlobs = 64;

/// Work width of the orientation-consistent localization.
inline constexpr int kOrientedWorkWidth = 1440;

/// Finds regions of one consistent gradient direction in grey (8-bit single channel) from the
/// structure tensor sampled every 4 pixels of a copy at most maxWidth wide, smoothed at two
/// scales. Returns at most 64 blobs in grey's coordinates, largest and most coherent first;
/// none for an empty or colour image, a maxWidth below 64 or a copy smaller than 8 x 8.
std::vector<OrientedBlob> findOrientedBlobs(const cv::Mat& grey, int maxWidth);

/// Keeps the blobs whose stripes measured on work look like a barcode and makes them
/// candidates (source Oriented) with the given scale (work width / reference width).
std::vector<BarcodeCandidate> acceptOrientedBlobs(const cv::Mat& work,
                                                  const std::vector<OrientedBlob>& blobs,
                                                  double scale);

/// The whole localization on a grey frame: blobs found on a copy 1440 wide, accepted, then
/// refined and selected against grey. At most 12 candidates, best first.
std::vector<BarcodeCandidate> locateOrientedCandidates(const cv::Mat& grey);

/// Work width of the fine localization: a 1080p frame at its own size.
inline constexpr int kFineOrientedWorkWidth = 1920;

/// The same localization on a copy at most 1920 wide: bars of about one pixel per module,
/// which the 1440 copy blurs into grey, still show as stripes. At most 12 candidates.
std::vector<BarcodeCandidate> locateFineOrientedCandidates(const cv::Mat& grey);

// The region-growing stage of findOrientedBlobs, exposed so that its rules can be checked
// cell by cell.

/// Gradient orientation of one 4 x 4 pixel block.
struct OrientationCell {
    float c2 = 0.0f;         ///< cosine of twice the gradient direction
    float s2 = 0.0f;         ///< sine of twice the gradient direction
    float coherence = 0.0f;  ///< 0 marks a cell without a usable direction
    std::uint8_t visited = 0;
};

/// Cells in row-major order; cell (c, r) stands for pixel (4c + 2, 4r + 2).
struct OrientationGrid {
    int columns = 0;
    int rows = 0;
    std::vector<OrientationCell> cells;

    OrientationCell& at(int column, int row) {
        return cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                     static_cast<std::size_t>(column)];
    }
};

/// Grows regions of usable cells whose directions agree with their seed's and appends a blob
/// for each region of 18 or more cells shaped like a barcode. window is the smoothing size the
/// cells were made with, reduction the factor from the original image to the sampled one
/// (blobs are divided by it) and reducedSize the sampled image's size. Marks cells visited.
void appendRegionBlobs(OrientationGrid& grid, int window, double reduction, cv::Size reducedSize,
                       std::vector<OrientedBlob>& blobs);

}  // namespace lumenfold
