#include "locate/WindowFinder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "locate/CandidateSelection.h"
#include "locate/FinderSupport.h"
#include "locate/StripeMeasures.h"

namespace lumenfold {
namespace {

// Window sizes (working pixels), small to large, and the turns scanned, upright first.
const std::array<cv::Size, 3> kWindowSizes = {{{150, 58}, {230, 86}, {330, 118}}};
constexpr std::array<double, 5> kWindowAngles = {0.0, -15.0, 15.0, -60.0, 60.0};
constexpr std::size_t kMaxPicksPerSize = 8;
// Mean energy below this is background, however the windows rank.
constexpr double kMinWindowEnergy = 4.0;

struct WindowScore {
    double meanEnergy = 0.0;
    std::int32_t centreX = 0;
    std::int32_t centreY = 0;
};

// Buffers one call reuses across its turned copies and window sizes.
struct Scratch {
    cv::Mat blurred;
    cv::Mat gx;
    cv::Mat gy;
    cv::Mat energy;
    cv::Mat sums;
    RotatedView turned;
    std::vector<WindowScore> scores;
    std::vector<WindowScore> picked;
};

// Upright-bar energy max(|d/dx| - 0.4 |d/dy|, 0) of image, as a 64-bit integral image.
void energySums(const cv::Mat& image, Scratch& s) {
    absoluteGradients(image, s.blurred, s.gx, s.gy);
    cv::addWeighted(s.gx, 1.0, s.gy, -0.4, 0.0, s.energy);
    cv::max(s.energy, 0.0, s.energy);
    cv::integral(s.energy, s.sums, CV_64F);
}

// Mean energy of every window of the given size on the sliding grid, highest first.
void scoreWindows(const cv::Mat& sums, cv::Size window, std::vector<WindowScore>& scores) {
    const int cols = sums.cols - 1;
    const int rows = sums.rows - 1;
    const int columnStep = std::max(window.width / 8, 8);
    const int rowStep = std::max(window.height / 7, 6);
    const double area = static_cast<double>(window.width) * window.height;
    scores.clear();
    for (int y = 0; y + 2 * (window.height / 2) < rows; y += rowStep) {
        const double* top = sums.ptr<double>(y);
        const double* bottom = sums.ptr<double>(y + window.height);
        for (int x = 0; x + 2 * (window.width / 2) < cols; x += columnStep) {
            const int right = x + window.width;
            const double sum = bottom[right] - top[right] - bottom[x] + top[x];
            scores.push_back({sum / area, x + window.width / 2, y + window.height / 2});
        }
    }
    std::stable_sort(scores.begin(), scores.end(), [](const WindowScore& a, const WindowScore& b) {
        return a.meanEnergy > b.meanEnergy;
    });
}

// The best windows, at most eight, none centred within half a window of a better one.
void pickWindows(const std::vector<WindowScore>& scores, cv::Size window,
                 std::vector<WindowScore>& picked) {
    picked.clear();
    for (const WindowScore& score : scores) {
        if (picked.size() >= kMaxPicksPerSize || score.meanEnergy < kMinWindowEnergy) {
            return;
        }
        const bool nearPicked =
            std::any_of(picked.begin(), picked.end(), [&](const WindowScore& p) {
                return std::abs(score.centreX - p.centreX) < window.width / 2 &&
                       std::abs(score.centreY - p.centreY) < window.height / 2;
            });
        if (!nearPicked) {
            picked.push_back(score);
        }
    }
}

// All window sizes on image (the working image or a turned copy; inverse maps a turned copy
// back, empty for the working image itself).
void windowScan(const CandidateSink& sink, const cv::Mat& image, const cv::Mat& inverse,
                Scratch& s) {
    energySums(image, s);
    for (const cv::Size window : kWindowSizes) {
        if (window.width >= image.cols || window.height >= image.rows) {
            continue;
        }
        scoreWindows(s.sums, window, s.scores);
        pickWindows(s.scores, window, s.picked);
        for (const WindowScore& score : s.picked) {
            const cv::RotatedRect box(
                cv::Point2f(static_cast<float>(score.centreX), static_cast<float>(score.centreY)),
                cv::Size2f(window), 0.0f);
            const StripeMeasures m = measureStripes(image, box);
            if (m.transitions < 8 || m.anisotropy < 0.55) {
                continue;
            }
            BarcodeCandidate c =
                measuredCandidate(CandidateSource::Window,
                                  inverse.empty() ? box : mapBox(inverse, box), sink.scale, m);
            c.strength = std::pow(m.transitions + 1.0, 1.25) * std::sqrt(window.area()) *
                         score.meanEnergy * std::clamp(m.anisotropy, 0.55, 4.0) /
                         std::max(sink.scale, 0.01);
            sink.candidates.push_back(c);
        }
    }
}

}  // namespace

std::vector<BarcodeCandidate> findWindowCandidates(const cv::Mat& grey, int maxWidth) {
    CV_Assert(grey.empty() || grey.type() == CV_8UC1);
    if (grey.empty()) {
        return {};
    }
    const WorkingImage working = workingImage(grey, maxWidth);
    // Turned copies keep the size, so when no window fits, none fits anywhere.
    const cv::Size smallest = kWindowSizes.front();
    if (smallest.width >= working.image.cols || smallest.height >= working.image.rows) {
        return {};
    }
    std::vector<BarcodeCandidate> found;
    const CandidateSink sink{working.image, working.scale, found};
    const double borderGrey = cv::mean(working.image)[0];
    Scratch scratch;
    for (const double angle : kWindowAngles) {
        if (angle == 0.0) {
            windowScan(sink, working.image, cv::Mat(), scratch);
        } else {
            rotateAboutCentre(working.image, angle, borderGrey, scratch.turned);
            windowScan(sink, scratch.turned.image, scratch.turned.inverse, scratch);
        }
    }
    sortByPriority(found);
    suppressOverlaps(found, 0.6, kMaxWindowCandidates);
    return found;
}

}  // namespace lumenfold
