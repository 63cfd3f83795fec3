// The square-up geometry of the profile decoder: the band of rows over the bars, each bar
// stood upright.

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "scan/ProfileDecoder.h"

namespace lumenfold {
namespace {

// Gradient direction of the pixels of gx, gy in rows and columns, from their structure
// tensor, as the bars' slant: how far a bar moves along x per row down.
double barSlant(const cv::Mat& gx, const cv::Mat& gy, cv::Range rows, cv::Range columns) {
    double xx = 0;
    double yy = 0;
    double xy = 0;
    for (int r = rows.start; r < rows.end; ++r) {
        const float* a = gx.ptr<float>(r);
        const float* b = gy.ptr<float>(r);
        for (int c = columns.start; c < columns.end; ++c) {
            xx += static_cast<double>(a[c]) * a[c];
            yy += static_cast<double>(b[c]) * b[c];
            xy += static_cast<double>(a[c]) * b[c];
        }
    }
    const double gradient = 0.5 * std::atan2(2 * xy, xx - yy);
    return -std::tan(gradient);
}

// Start and end of the longest run of true values, or an empty range.
cv::Range longestRun(const std::vector<bool>& marks) {
    cv::Range best(0, 0);
    int start = -1;
    for (int i = 0; i <= static_cast<int>(marks.size()); ++i) {
        const bool on = i < static_cast<int>(marks.size()) && marks[static_cast<size_t>(i)];
        if (on && start < 0) {
            start = i;
        } else if (!on && start >= 0) {
            if (i - start > best.size()) {
                best = cv::Range(start, i);
            }
            start = -1;
        }
    }
    return best;
}

// Mean of values over a window of 2 * half + 1 around every index.
std::vector<double> smoothed(const std::vector<double>& values, int half) {
    std::vector<double> out(values.size(), 0.0);
    const int n = static_cast<int>(values.size());
    for (int i = 0; i < n; ++i) {
        const int a = std::max(0, i - half);
        const int b = std::min(n, i + half + 1);
        double sum = 0;
        for (int k = a; k < b; ++k) {
            sum += values[static_cast<size_t>(k)];
        }
        out[static_cast<size_t>(i)] = sum / (b - a);
    }
    return out;
}

// Squared gradients across (x) and along (y) the bars, summed over columns of every row.
void rowEnergies(const cv::Mat& gx, const cv::Mat& gy, cv::Range columns,
                 std::vector<double>& across, std::vector<double>& along) {
    across.assign(static_cast<size_t>(gx.rows), 0.0);
    along.assign(static_cast<size_t>(gx.rows), 0.0);
    for (int r = 0; r < gx.rows; ++r) {
        const float* a = gx.ptr<float>(r);
        const float* b = gy.ptr<float>(r);
        for (int c = columns.start; c < columns.end; ++c) {
            across[static_cast<size_t>(r)] += static_cast<double>(a[c]) * a[c];
            along[static_cast<size_t>(r)] += static_cast<double>(b[c]) * b[c];
        }
    }
    across = smoothed(across, 2);
    along = smoothed(along, 2);
}

// The longest run of rows over bars in columns: strong gradients, nearly all across the bars
// (printed digits, logos and plain ground have gradients every way or none).
cv::Range barRows(const cv::Mat& gx, const cv::Mat& gy, cv::Range columns) {
    std::vector<double> across;
    std::vector<double> along;
    rowEnergies(gx, gy, columns, across, along);
    const double strongest = *std::max_element(across.begin(), across.end());
    std::vector<bool> marks(across.size());
    for (size_t r = 0; r < across.size(); ++r) {
        marks[r] = across[r] >= 0.3 * strongest && across[r] >= 4.0 * along[r];
    }
    return longestRun(marks);
}

}  // namespace

cv::Mat squareUpBars(const cv::Mat& grey) {
    if (grey.type() != CV_8UC1 || grey.dims != 2) {
        throw std::invalid_argument("squareUpBars needs an 8-bit single-channel image");
    }
    constexpr int kMinRows = 6;
    if (grey.rows < kMinRows || grey.cols < 32) {
        return {};
    }
    cv::Mat gx;
    cv::Mat gy;
    cv::Sobel(grey, gx, CV_32F, 1, 0, 3);
    cv::Sobel(grey, gy, CV_32F, 0, 1, 3);
    const cv::Range rows = barRows(gx, gy, cv::Range(0, grey.cols));
    if (rows.size() < kMinRows) {
        return {};
    }
    // Columns of the bars within those rows.
    std::vector<double> energy(static_cast<size_t>(grey.cols), 0.0);
    for (int r = rows.start; r < rows.end; ++r) {
        const float* a = gx.ptr<float>(r);
        for (int c = 0; c < grey.cols; ++c) {
            energy[static_cast<size_t>(c)] += static_cast<double>(a[c]) * a[c];
        }
    }
    energy = smoothed(energy, std::max(2, grey.cols / 80));
    const double peak = *std::max_element(energy.begin(), energy.end());
    int first = 0;
    int last = grey.cols - 1;
    while (first < last && energy[static_cast<size_t>(first)] < 0.2 * peak) {
        ++first;
    }
    while (last > first && energy[static_cast<size_t>(last)] < 0.2 * peak) {
        --last;
    }
    if (last - first < 16) {
        return {};
    }
    // The slant in each half of the bars: seen in perspective the bars fan out, so the slant
    // changes along the symbol; it is taken to change linearly between the halves' centres.
    const int middle = (first + last) / 2;
    const cv::Range left(first, middle);
    const cv::Range right(middle, last + 1);
    const double leftSlant = barSlant(gx, gy, rows, left);
    const double rightSlant = barSlant(gx, gy, rows, right);
    const double leftAt = 0.5 * (first + middle);
    const double rightAt = 0.5 * (middle + last + 1);
    const double centreRow = 0.5 * (rows.start + rows.end - 1);
    const auto slantAt = [&](int x) {
        return leftSlant + (rightSlant - leftSlant) * (x - leftAt) / (rightAt - leftAt);
    };
    cv::Mat mapX(grey.rows, grey.cols, CV_32FC1);
    cv::Mat mapY(grey.rows, grey.cols, CV_32FC1);
    for (int y = 0; y < grey.rows; ++y) {
        float* mx = mapX.ptr<float>(y);
        float* my = mapY.ptr<float>(y);
        for (int x = 0; x < grey.cols; ++x) {
            mx[x] = static_cast<float>(x + slantAt(x) * (y - centreRow));
            my[x] = static_cast<float>(y);
        }
    }
    // Mirrored beyond the crop's ends, as the rectification does beyond the frame: a
    // repeated end column would lay plain ground beside bars the crop cuts.
    cv::Mat sheared;
    cv::remap(grey, sheared, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
    // With the bars upright, the rows over them in each half: a symbol turned against the
    // crop starts and ends lower at one end, so each column keeps its own band of rows.
    cv::Sobel(sheared, gx, CV_32F, 1, 0, 3);
    cv::Sobel(sheared, gy, CV_32F, 0, 1, 3);
    const cv::Range leftRows = barRows(gx, gy, left);
    const cv::Range rightRows = barRows(gx, gy, right);
    if (leftRows.size() < kMinRows || rightRows.size() < kMinRows) {
        return {};
    }
    const int height = std::max(leftRows.size(), rightRows.size());
    mapX.create(height, grey.cols, CV_32FC1);
    mapY.create(height, grey.cols, CV_32FC1);
    for (int x = 0; x < grey.cols; ++x) {
        const double t = (x - leftAt) / (rightAt - leftAt);
        const double top = leftRows.start + t * (rightRows.start - leftRows.start);
        const double bottom = leftRows.end + t * (rightRows.end - leftRows.end);
        for (int v = 0; v < height; ++v) {
            mapX.at<float>(v, x) = static_cast<float>(x);
            mapY.at<float>(v, x) =
                static_cast<float>(top + (v + 0.5) * (bottom - top) / height - 0.5);
        }
    }
    cv::Mat upright;
    cv::remap(sheared, upright, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return upright;
}

}  // namespace lumenfold
