#include "locate/SmallQrRegions.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace lumenfold {
namespace {

// Half size keeps 1.5 px modules as texture (about 0.8 px, still one edge per pixel or so).
constexpr double kReduction = 0.5;
// Tensor window at half size: a few modules of the smallest QR codes.
constexpr int kWindow = 7;
// Isotropic: the tensor's eigenvalues within a factor of about 2.3 of each other.
constexpr float kMaxCoherence = 0.4f;
// A module edge of 40 grey levels every other pixel gives a mean squared Sobel response far
// above this; plain paper, print noise and JPEG ringing stay below it.
constexpr float kMinEnergy = 2500.0f;
constexpr int kMinSide = 12;   // half-size pixels
constexpr int kMaxSide = 100;  // half-size pixels
constexpr double kMaxAspect = 2.0;
constexpr double kMinFill = 0.25;

}  // namespace

std::vector<QrRegion> findSmallQrRegions(const cv::Mat& grey, std::size_t maxRegions) {
    std::vector<QrRegion> regions;
    if (grey.empty() || grey.type() != CV_8UC1 || maxRegions == 0) {
        return regions;
    }
    if (grey.cols * kReduction < kMinSide || grey.rows * kReduction < kMinSide) {
        return regions;  // too small to hold one (and to halve)
    }
    cv::Mat half;
    cv::resize(grey, half, cv::Size(), kReduction, kReduction, cv::INTER_AREA);
    cv::Mat gx;
    cv::Mat gy;
    cv::Sobel(half, gx, CV_32F, 1, 0, 3);
    cv::Sobel(half, gy, CV_32F, 0, 1, 3);
    cv::Mat jxx = gx.mul(gx);
    cv::Mat jyy = gy.mul(gy);
    cv::Mat jxy = gx.mul(gy);
    const cv::Size window(kWindow, kWindow);
    cv::boxFilter(jxx, jxx, -1, window);
    cv::boxFilter(jyy, jyy, -1, window);
    cv::boxFilter(jxy, jxy, -1, window);
    cv::Mat mask(half.size(), CV_8UC1, cv::Scalar(0));
    cv::Mat energy(half.size(), CV_32F);
    for (int r = 0; r < half.rows; ++r) {
        const float* xx = jxx.ptr<float>(r);
        const float* yy = jyy.ptr<float>(r);
        const float* xy = jxy.ptr<float>(r);
        float* e = energy.ptr<float>(r);
        std::uint8_t* m = mask.ptr<std::uint8_t>(r);
        for (int c = 0; c < half.cols; ++c) {
            const float trace = xx[c] + yy[c];
            const float diff = xx[c] - yy[c];
            const float aniso = std::sqrt(diff * diff + 4.0f * xy[c] * xy[c]);
            e[c] = trace;
            m[c] = trace >= kMinEnergy && aniso <= kMaxCoherence * trace ? 255 : 0;
        }
    }
    // Close the gaps between module edges so that one code is one component.
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    for (int i = 1; i < count; ++i) {
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH);
        const int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (w < kMinSide || h < kMinSide || w > kMaxSide || h > kMaxSide) {
            continue;
        }
        if (std::max(w, h) > kMaxAspect * std::min(w, h) ||
            area < kMinFill * static_cast<double>(w) * h) {
            continue;
        }
        const cv::Rect box(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP), w,
                           h);
        const double meanEnergy = cv::mean(energy(box), labels(box) == i)[0];
        const cv::Rect full(
            static_cast<int>(box.x / kReduction), static_cast<int>(box.y / kReduction),
            static_cast<int>(box.width / kReduction), static_cast<int>(box.height / kReduction));
        regions.push_back({full & cv::Rect(0, 0, grey.cols, grey.rows), meanEnergy});
    }
    std::stable_sort(regions.begin(), regions.end(),
                     [](const QrRegion& a, const QrRegion& b) { return a.energy > b.energy; });
    if (regions.size() > maxRegions) {
        regions.resize(maxRegions);
    }
    return regions;
}

}  // namespace lumenfold
