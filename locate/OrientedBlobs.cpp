#include "locate/OrientedBlobs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "locate/CandidateSelection.h"
#include "locate/SobelRow.h"
#include "locate/StripeMeasures.h"
#include "scan/ImagePrep.h"

namespace lumenfold {
namespace {

constexpr int kMinMaxWidth = 64;
constexpr int kMinReducedSide = 8;
constexpr int kCellSide = 4;
constexpr int kCellCentre = 2;
// The two smoothing sizes, smaller first.
constexpr std::array<int, 2> kWindows{13, 25};
constexpr int kMaxHalfWindow = kWindows[1] / 2;
// The window sums are built from runs of 4 columns plus one.
static_assert(kWindows[0] % 4 == 1 && kWindows[1] % 4 == 1);
constexpr double kMinCellCoherence = 0.65;
constexpr double kMinCellTrace = 250.0;
// Cosine of twice the angle between two gradient directions: about 20 degrees apart.
constexpr double kMinAgreement = 0.77;
constexpr std::size_t kMinRegionCells = 18;
constexpr double kMinLength = 40.0;
constexpr double kMinHeight = 8.0;
constexpr double kMinElongation = 1.8;
constexpr double kMaxElongation = 24.0;
constexpr double kMinFill = 0.35;
constexpr double kMaxAreaShare = 0.18;

// Stripe measures a blob must reach to become a candidate.
constexpr int kMinTransitions = 13;  // exclusive
constexpr double kMinAnisotropy = 1.35;
constexpr double kMinEdgeConsistency = 0.35;
constexpr double kMinBandCorrelation = 0.2;

int reflect(int i, int n) {
    return cv::borderInterpolate(i, n, cv::BORDER_REFLECT_101);
}

// Direction and strength of one cell from its smoothed tensor (as float, the box filter's
// depth). Flat or disordered cells stay unusable.
OrientationCell cellFromTensor(float jxx, float jyy, float jxy) {
    const double a = jxx;
    const double b = jyy;
    const double d = a - b;
    const double e = 2.0 * static_cast<double>(jxy);
    const double trace = a + b;
    const double magnitude = std::hypot(d, e);
    OrientationCell cell;
    const double coherence = magnitude / std::max(trace, 1.0);
    if (coherence >= kMinCellCoherence && trace >= kMinCellTrace) {
        const double norm = std::max(magnitude, 1.0);
        cell.c2 = static_cast<float>(d / norm);
        cell.s2 = static_cast<float>(e / norm);
        cell.coherence = static_cast<float>(coherence);
    }
    return cell;
}

// The cells of both smoothing sizes from the structure tensor of image (at least 8 x 8).
//
// The 3x3 Sobel derivatives of 8-bit pixels are whole numbers within +-1020, so the tensor
// products and their window sums are exact integers: the values below equal those of OpenCV's
// float Sobel, products and normalised box filter (default borders), but come from one pass
// over the rows that keeps running column sums per window and adds them up across only where
// a cell samples them.
class TensorSampler {
  public:
    explicit TensorSampler(const cv::Mat& image)
        : image_(image),
          width_(static_cast<std::size_t>(image.cols)),
          sobel_(image.cols),
          ring_(kRingRows * kChannels * width_),
          zeros_(kChannels * width_, 0),
          paddedColumns_(width_ + 2 * kMaxHalfWindow),
          padded_(paddedColumns_.size()),
          pairs_(paddedColumns_.size()),
          quads_(paddedColumns_.size()) {
        for (std::size_t p = 0; p < paddedColumns_.size(); ++p) {
            paddedColumns_[p] = reflect(static_cast<int>(p) - kMaxHalfWindow, image.cols);
        }
        for (auto& sums : columnSums_) {
            sums.assign(kChannels * width_, 0);
        }
        for (auto& means : means_) {
            means.resize(width_ / kCellSide);
        }
        maybeUsable_.resize(width_ / kCellSide);
    }

    std::array<OrientationGrid, 2> sample() {
        std::array<OrientationGrid, 2> grids;
        for (OrientationGrid& grid : grids) {
            grid.columns = image_.cols / kCellSide;
            grid.rows = image_.rows / kCellSide;
            grid.cells.resize(static_cast<std::size_t>(grid.columns) *
                              static_cast<std::size_t>(grid.rows));
        }
        const int rows = image_.rows;
        // Rows beyond the image are its reflections, as the box filter's border makes them.
        const std::size_t count = kChannels * width_;
        std::int32_t* small = columnSums_[0].data();
        std::int32_t* large = columnSums_[1].data();
        for (int row = -kMaxHalfWindow; row < rows + kMaxHalfWindow; ++row) {
            const std::int32_t* products = loadProducts(row);
            // Each window's column sums take the new row and drop the one that left.
            const std::int32_t* leftSmall =
                row - kWindows[0] >= -kMaxHalfWindow ? ringRow(row - kWindows[0]) : zeros_.data();
            const std::int32_t* leftLarge =
                row - kWindows[1] >= -kMaxHalfWindow ? ringRow(row - kWindows[1]) : zeros_.data();
            for (std::size_t i = 0; i < count; ++i) {
                small[i] += products[i] - leftSmall[i];
                large[i] += products[i] - leftLarge[i];
            }
            for (std::size_t w = 0; w < kWindows.size(); ++w) {
                const int centre = row - kWindows[w] / 2;
                const int cellRow = (centre - kCellCentre) / kCellSide;
                if (centre >= kCellCentre && (centre - kCellCentre) % kCellSide == 0 &&
                    cellRow < grids[w].rows) {
                    sampleRow(columnSums_[w], kWindows[w], cellRow, grids[w]);
                }
            }
        }
        return grids;
    }

  private:
    static constexpr std::size_t kChannels = 3;  // Jxx, Jyy, Jxy
    // The rows of the larger window plus the one leaving it.
    static constexpr int kRingRows = 2 * kMaxHalfWindow + 2;

    std::int32_t* ringRow(int row) {
        const auto slot = static_cast<std::size_t>((row + kMaxHalfWindow) % kRingRows);
        return ring_.data() + slot * kChannels * width_;
    }

    // Jxx, Jyy and Jxy of image row reflect(row) into the ring, one channel after another.
    const std::int32_t* loadProducts(int row) {
        const int rows = image_.rows;
        sobel_.load<SobelSign::Signed>(image_, reflect(row, rows), true);
        const int cols = image_.cols;
        const std::int16_t* gx = sobel_.gx();
        const std::int16_t* gy = sobel_.gy();
        std::int32_t* xx = ringRow(row);
        std::int32_t* yy = xx + width_;
        std::int32_t* xy = yy + width_;
        for (int x = 0; x < cols; ++x) {
            xx[x] = std::int32_t{gx[x]} * gx[x];
            yy[x] = std::int32_t{gy[x]} * gy[x];
            xy[x] = std::int32_t{gx[x]} * gy[x];
        }
        return xx;
    }

    // Sums the column sums across each cell's window and turns the means into cells.
    void sampleRow(const std::vector<std::int32_t>& sums, int window, int cellRow,
                   OrientationGrid& grid) {
        const auto half = static_cast<std::size_t>(window / 2);
        // A window is whole runs of 4 columns and one more: 13 = 3 x 4 + 1, 25 = 6 x 4 + 1.
        const auto runs = static_cast<std::size_t>(window / 4);
        const double normalise = 1.0 / (window * window);
        const std::size_t padded = paddedColumns_.size();
        const std::size_t margin = kMaxHalfWindow;
        std::int32_t* row = padded_.data();
        std::int32_t* pairs = pairs_.data();
        std::int32_t* quads = quads_.data();
        for (std::size_t c = 0; c < kChannels; ++c) {
            const std::int32_t* source = sums.data() + c * width_;
            // The row between mirrored margins, as the box filter's border makes them.
            for (std::size_t p = 0; p < margin; ++p) {
                row[p] = source[paddedColumns_[p]];
            }
            std::copy(source, source + width_, row + margin);
            for (std::size_t p = margin + width_; p < padded; ++p) {
                row[p] = source[paddedColumns_[p]];
            }
            for (std::size_t p = 0; p + 1 < padded; ++p) {
                pairs[p] = row[p] + row[p + 1];
            }
            for (std::size_t p = 0; p + 3 < padded; ++p) {
                quads[p] = pairs[p] + pairs[p + 2];
            }
            float* means = means_[c].data();
            for (int column = 0; column < grid.columns; ++column) {
                const std::size_t first =
                    static_cast<std::size_t>(kCellSide * column + kCellCentre) + margin - half;
                // Window sums stay below 25 x 25 x 1020^2 < 2^31.
                std::int32_t total = row[first + 4 * runs];
                for (std::size_t r = 0; r < runs; ++r) {
                    total += quads[first + 4 * r];
                }
                means[column] = static_cast<float>(static_cast<double>(total) * normalise);
            }
        }
        // Most cells of a camera frame are flat or disordered. A rough test in float, with
        // room for its rounding, finds the few that may be usable; the rest stay as made.
        const float* xx = means_[0].data();
        const float* yy = means_[1].data();
        const float* xy = means_[2].data();
        std::uint8_t* maybe = maybeUsable_.data();
        constexpr float kRoughCoherence = 0.99f * static_cast<float>(kMinCellCoherence);
        constexpr float kRoughTrace = 0.99f * static_cast<float>(kMinCellTrace);
        for (int column = 0; column < grid.columns; ++column) {
            const float trace = xx[column] + yy[column];
            const float d = xx[column] - yy[column];
            const float e = 2.0f * xy[column];
            const float least = kRoughCoherence * trace;
            maybe[column] = static_cast<std::uint8_t>(trace >= kRoughTrace) &
                            static_cast<std::uint8_t>(d * d + e * e >= least * least);
        }
        for (int column = 0; column < grid.columns; ++column) {
            if (maybe[column] != 0) {
                grid.at(column, cellRow) = cellFromTensor(xx[column], yy[column], xy[column]);
            }
        }
    }

    const cv::Mat& image_;
    std::size_t width_;
    SobelRow sobel_;
    std::vector<std::int32_t> ring_;
    std::vector<std::int32_t> zeros_;  // stands in for rows before the first
    std::array<std::vector<std::int32_t>, 2> columnSums_;
    std::vector<int> paddedColumns_;
    std::vector<std::int32_t> padded_;
    std::vector<std::int32_t> pairs_;
    std::vector<std::int32_t> quads_;
    std::array<std::vector<float>, kChannels> means_;
    std::vector<std::uint8_t> maybeUsable_;
};

}  // namespace

void appendRegionBlobs(OrientationGrid& grid, int window, double reduction, cv::Size reducedSize,
                       std::vector<OrientedBlob>& blobs) {
    const double maxArea =
        kMaxAreaShare * static_cast<double>(reducedSize.width) * reducedSize.height;
    // The queue in insertion order is also the region's list of cells.
    std::vector<std::size_t> region;
    for (int row = 0; row < grid.rows; ++row) {
        for (int column = 0; column < grid.columns; ++column) {
            OrientationCell& seed = grid.at(column, row);
            if (seed.coherence <= 0.0f || seed.visited != 0) {
                continue;
            }
            seed.visited = 1;
            region.clear();
            region.push_back(static_cast<std::size_t>(row) *
                                 static_cast<std::size_t>(grid.columns) +
                             static_cast<std::size_t>(column));
            const double seedC2 = seed.c2;
            const double seedS2 = seed.s2;
            for (std::size_t head = 0; head < region.size(); ++head) {
                const int cellRow =
                    static_cast<int>(region[head] / static_cast<std::size_t>(grid.columns));
                const int cellColumn =
                    static_cast<int>(region[head] % static_cast<std::size_t>(grid.columns));
                for (int r = cellRow - 1; r <= cellRow + 1; ++r) {
                    for (int c = cellColumn - 1; c <= cellColumn + 1; ++c) {
                        if (r < 0 || r >= grid.rows || c < 0 || c >= grid.columns) {
                            continue;
                        }
                        OrientationCell& next = grid.at(c, r);
                        if (next.coherence <= 0.0f || next.visited != 0 ||
                            seedC2 * next.c2 + seedS2 * next.s2 < kMinAgreement) {
                            continue;
                        }
                        next.visited = 1;
                        region.push_back(static_cast<std::size_t>(r) *
                                             static_cast<std::size_t>(grid.columns) +
                                         static_cast<std::size_t>(c));
                    }
                }
            }
            if (region.size() < kMinRegionCells) {
                continue;
            }

            double sumC2 = 0.0;
            double sumS2 = 0.0;
            double sumCoherence = 0.0;
            for (const std::size_t i : region) {
                sumC2 += grid.cells[i].c2;
                sumS2 += grid.cells[i].s2;
                sumCoherence += grid.cells[i].coherence;
            }
            // Mean direction of the gradients: across the bars.
            const double theta = 0.5 * std::atan2(sumS2, sumC2);
            const double cosT = std::cos(theta);
            const double sinT = std::sin(theta);
            double minU = std::numeric_limits<double>::max();
            double maxU = std::numeric_limits<double>::lowest();
            double minV = minU;
            double maxV = maxU;
            for (const std::size_t i : region) {
                const double px =
                    kCellSide * static_cast<double>(i % static_cast<std::size_t>(grid.columns)) +
                    kCellCentre;
                const double py =
                    kCellSide * static_cast<double>(i / static_cast<std::size_t>(grid.columns)) +
                    kCellCentre;
                const double along = px * cosT + py * sinT;
                const double across = -px * sinT + py * cosT;
                minU = std::min(minU, along);
                maxU = std::max(maxU, along);
                minV = std::min(minV, across);
                maxV = std::max(maxV, across);
            }
            // Each cell stands for a 4 x 4 block, hence + 4 and 16 pixels per cell.
            const double lenU = maxU - minU + kCellSide;
            const double lenV = maxV - minV + kCellSide;
            const double cells = static_cast<double>(region.size());
            const double fill = kCellSide * kCellSide * cells / std::max(lenU * lenV, 1.0);
            const double elongation = lenU / lenV;
            if (lenU < kMinLength || lenV < kMinHeight || elongation < kMinElongation ||
                elongation > kMaxElongation || fill < kMinFill || lenU * lenV > maxArea) {
                continue;
            }

            const double midU = 0.5 * (minU + maxU);
            const double midV = 0.5 * (minV + maxV);
            const cv::Point2f centre(static_cast<float>((midU * cosT - midV * sinT) / reduction),
                                     static_cast<float>((midU * sinT + midV * cosT) / reduction));
            // The smoothing window widens the region by half its size across the bars.
            const cv::Size2f size(
                static_cast<float>((lenU + static_cast<double>(window) / 2.0) / reduction),
                static_cast<float>((lenV + kCellSide) / reduction));
            blobs.push_back(OrientedBlob{
                cv::RotatedRect(centre, size, static_cast<float>(theta * 180.0 / CV_PI)),
                sumCoherence / cells});
        }
    }
}

std::vector<OrientedBlob> findOrientedBlobs(const cv::Mat& grey, int maxWidth) {
    if (grey.empty() || grey.type() != CV_8UC1 || maxWidth < kMinMaxWidth) {
        return {};
    }
    const double reduction = std::min(static_cast<double>(maxWidth) / grey.cols, 1.0);
    const cv::Size size(std::max(1, static_cast<int>(std::rint(grey.cols * reduction))),
                        std::max(1, static_cast<int>(std::rint(grey.rows * reduction))));
    // Area resampling of an image to its own size is a copy: use the input as it is.
    cv::Mat reduced = grey;
    if (size != grey.size()) {
        cv::resize(grey, reduced, size, 0, 0, cv::INTER_AREA);
    }
    if (reduced.cols < kMinReducedSide || reduced.rows < kMinReducedSide) {
        return {};
    }

    std::array<OrientationGrid, 2> grids = TensorSampler(reduced).sample();
    std::vector<OrientedBlob> blobs;
    for (std::size_t w = 0; w < kWindows.size(); ++w) {
        appendRegionBlobs(grids[w], kWindows[w], reduction, size, blobs);
    }
    const auto weight = [](const OrientedBlob& blob) {
        return static_cast<double>(blob.box.size.width) * blob.box.size.height * blob.coherence;
    };
    std::stable_sort(blobs.begin(), blobs.end(), [&](const OrientedBlob& a, const OrientedBlob& b) {
        return weight(a) > weight(b);
    });
    if (blobs.size() > kMaxOrientedBlobs) {
        blobs.resize(kMaxOrientedBlobs);
    }
    return blobs;
}

std::vector<BarcodeCandidate> acceptOrientedBlobs(const cv::Mat& work,
                                                  const std::vector<OrientedBlob>& blobs,
                                                  double scale) {
    std::vector<BarcodeCandidate> candidates;
    for (const OrientedBlob& blob : blobs) {
        const StripeMeasures m = measureStripes(work, blob.box);
        if (m.transitions <= kMinTransitions || m.anisotropy < kMinAnisotropy ||
            m.edgeConsistency < kMinEdgeConsistency || m.bandCorrelation < kMinBandCorrelation) {
            continue;
        }
        candidates.push_back(measuredCandidate(CandidateSource::Oriented, blob.box, scale, m));
    }
    return candidates;
}

namespace {

std::vector<BarcodeCandidate> locateAtWidth(const cv::Mat& grey, int width) {
    if (grey.empty()) {
        return {};
    }
    const cv::Mat work = shrinkToWidth(grey, width);
    std::vector<BarcodeCandidate> candidates = acceptOrientedBlobs(
        work, findOrientedBlobs(work, width), static_cast<double>(work.cols) / grey.cols);
    if (candidates.empty()) {
        return candidates;
    }
    refineAndSelectCandidates(grey, candidates);
    return candidates;
}

}  // namespace

std::vector<BarcodeCandidate> locateOrientedCandidates(const cv::Mat& grey) {
    return locateAtWidth(grey, kOrientedWorkWidth);
}

std::vector<BarcodeCandidate> locateFineOrientedCandidates(const cv::Mat& grey) {
    return locateAtWidth(grey, kFineOrientedWorkWidth);
}

}  // namespace lumenfold
