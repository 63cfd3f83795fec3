#include "locate/CandidateSelection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "scan/ImagePrep.h"

namespace lumenfold {
namespace {

// More candidates than this never survive overlap suppression during selection.
constexpr std::size_t kMaxDistinctCandidates = 64;

double area(const cv::Rect& rect) {
    return static_cast<double>(rect.width) * rect.height;
}

// Intersection over the smaller of the two areas.
double overlapOfSmaller(const cv::Rect& a, const cv::Rect& b) {
    return area(a & b) / std::max(std::min(area(a), area(b)), 1.0);
}

std::vector<cv::Rect> frameRects(const std::vector<BarcodeCandidate>& candidates) {
    std::vector<cv::Rect> rects;
    rects.reserve(candidates.size());
    for (const BarcodeCandidate& candidate : candidates) {
        rects.push_back(frameRect(candidate));
    }
    return rects;
}

// Indices of candidates ordered by priority, highest first; ties keep list order.
std::vector<std::size_t> priorityOrder(const std::vector<BarcodeCandidate>& candidates) {
    std::vector<double> priorities;
    priorities.reserve(candidates.size());
    for (const BarcodeCandidate& candidate : candidates) {
        priorities.push_back(candidatePriority(candidate));
    }
    std::vector<std::size_t> order(candidates.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return priorities[a] > priorities[b]; });
    return order;
}

// The indices of order that do not overlap an earlier kept one by minOverlap or more.
std::vector<std::size_t> keepApart(const std::vector<cv::Rect>& rects,
                                   const std::vector<std::size_t>& order, double minOverlap,
                                   std::size_t maxKept) {
    std::vector<std::size_t> kept;
    for (const std::size_t i : order) {
        if (kept.size() >= maxKept) {
            break;
        }
        const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](std::size_t k) {
            return overlapOfSmaller(rects[i], rects[k]) >= minOverlap;
        });
        if (!overlaps) {
            kept.push_back(i);
        }
    }
    return kept;
}

// Replaces candidates with the ones at indices, in that order.
void keepOnly(std::vector<BarcodeCandidate>& candidates, const std::vector<std::size_t>& indices) {
    std::vector<BarcodeCandidate> result;
    result.reserve(indices.size());
    for (const std::size_t i : indices) {
        result.push_back(std::move(candidates[i]));
    }
    candidates = std::move(result);
}

// Population standard deviation of a single-channel image of small whole numbers (8-bit
// pixels or a 16-bit Laplacian), from exact integer sums. Rows of at most 700 values keep a
// row's sum of squares inside 32 bits.
template <typename T>
double standardDeviation(const cv::Mat& image) {
    std::int64_t sum = 0;
    std::int64_t squares = 0;
    for (int row = 0; row < image.rows; ++row) {
        const T* values = image.ptr<T>(row);
        std::int32_t rowSum = 0;
        std::int32_t rowSquares = 0;
        for (int x = 0; x < image.cols; ++x) {
            rowSum += values[x];
            rowSquares += values[x] * values[x];
        }
        sum += rowSum;
        squares += rowSquares;
    }
    const double count = static_cast<double>(image.total());
    const double mean = static_cast<double>(sum) / count;
    return std::sqrt(std::max(static_cast<double>(squares) / count - mean * mean, 0.0));
}

// Sharpness and contrast of the candidate's pixels; a sharper, contrastier view of the same
// barcode gains strength.
void measureSharpness(const cv::Mat& reference, BarcodeCandidate& candidate, cv::Mat& laplacian) {
    const cv::Rect clip = frameRect(candidate) & cv::Rect(0, 0, reference.cols, reference.rows);
    if (clip.width < 8 || clip.height < 8) {
        return;
    }
    const cv::Mat crop = shrinkToWidth(reference(clip), 700);
    // The aperture-1 Laplacian of 8-bit pixels is a whole number within +-1020: 16 bits hold
    // it exactly, so its statistics equal those of a 64-bit float image at a quarter the memory.
    cv::Laplacian(crop, laplacian, CV_16S, 1);
    const double edgeSpread = standardDeviation<std::int16_t>(laplacian);
    candidate.sharpness = edgeSpread * edgeSpread;
    candidate.contrast = standardDeviation<std::uint8_t>(crop);
    candidate.strength *= 1.0 + 0.03 * std::log1p(candidate.sharpness) +
                          0.15 * std::clamp(candidate.contrast / 80.0, 0.0, 1.0);
}

// Cell 0..5 of the reference image cut into 3 columns and 2 rows that holds the box centre.
int cellOf(const BarcodeCandidate& candidate, cv::Size reference) {
    const double scale = std::max(candidate.scale, 0.01);
    const double x = candidate.box.center.x / scale;
    const double y = candidate.box.center.y / scale;
    const double column = std::clamp(std::trunc(x * 3.0 / std::max(reference.width, 1)), 0.0, 2.0);
    const double row = std::clamp(std::trunc(2.0 * y / std::max(reference.height, 1)), 0.0, 1.0);
    return static_cast<int>(column) + 3 * static_cast<int>(row);
}

// A few strong candidates first, then at least one of each orientation and image area, then
// the rest by priority, so that later stages see a varied set.
std::vector<std::size_t> diversePick(const std::vector<BarcodeCandidate>& candidates,
                                     const std::vector<std::size_t>& kept, cv::Size reference) {
    std::vector<std::size_t> picks;
    std::vector<bool> taken(candidates.size(), false);
    const auto full = [&] { return picks.size() >= kMaxSelectedCandidates; };
    const auto take = [&](std::size_t i) {
        taken[i] = true;
        picks.push_back(i);
    };
    const auto takeMatching = [&](std::size_t limit, auto&& matches) {
        std::size_t count = 0;
        for (const std::size_t i : kept) {
            if (count >= limit || full()) {
                return;
            }
            if (!taken[i] && matches(candidates[i])) {
                take(i);
                ++count;
            }
        }
    };

    takeMatching(2, [](const BarcodeCandidate& c) {
        const bool widerSearch = c.source == CandidateSource::LooseTurned ||
                                 c.source == CandidateSource::Window ||
                                 c.source == CandidateSource::Loose;
        return widerSearch && c.transitions >= 12;
    });
    if (!kept.empty() && !taken[kept.front()] && !full()) {
        take(kept.front());
    }
    takeMatching(3, [](const BarcodeCandidate& c) { return c.transitions >= 10; });
    takeMatching(
        1, [](const BarcodeCandidate& c) { return std::abs(normalizedAxisAngle(c)) <= 22.5; });
    takeMatching(
        1, [](const BarcodeCandidate& c) { return std::abs(normalizedAxisAngle(c)) >= 67.5; });
    takeMatching(1, [](const BarcodeCandidate& c) {
        const double angle = std::abs(normalizedAxisAngle(c));
        return angle > 22.5 && angle < 67.5;
    });
    for (int cell = 0; cell < 6; ++cell) {
        takeMatching(1, [&](const BarcodeCandidate& c) { return cellOf(c, reference) == cell; });
    }
    takeMatching(kMaxSelectedCandidates, [](const BarcodeCandidate&) { return true; });
    return picks;
}

}  // namespace

void refineAndSelectCandidates(const cv::Mat& reference, std::vector<BarcodeCandidate>& candidates,
                               std::vector<BarcodeCandidate> extra) {
    CV_Assert(reference.type() == CV_8UC1);
    candidates.insert(candidates.end(), std::make_move_iterator(extra.begin()),
                      std::make_move_iterator(extra.end()));

    cv::Mat laplacian;
    for (BarcodeCandidate& candidate : candidates) {
        measureSharpness(reference, candidate, laplacian);
    }
    const std::vector<std::size_t> kept =
        keepApart(frameRects(candidates), priorityOrder(candidates), 0.5, kMaxDistinctCandidates);
    keepOnly(candidates, diversePick(candidates, kept, reference.size()));
}

void sortByPriority(std::vector<BarcodeCandidate>& candidates) {
    keepOnly(candidates, priorityOrder(candidates));
}

void suppressOverlaps(std::vector<BarcodeCandidate>& candidates, double minOverlap,
                      std::size_t maxKept) {
    std::vector<std::size_t> order(candidates.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    keepOnly(candidates, keepApart(frameRects(candidates), order, minOverlap, maxKept));
}

double historyScore(const std::vector<BarcodeCandidate>& current,
                    const std::vector<BarcodeCandidate>& past) {
    const std::vector<cv::Rect> currentRects = frameRects(current);
    bool matched = false;
    double best = -1.0;
    for (const BarcodeCandidate& p : past) {
        const cv::Rect pastRect = frameRect(p);
        const bool matches =
            std::any_of(currentRects.begin(), currentRects.end(), [&](const cv::Rect& rect) {
                const double shared = area(pastRect & rect);
                const double joined = area(pastRect) + area(rect) - shared;
                return shared / std::max(joined, 1.0) >= 0.18 ||
                       shared / std::max(std::min(area(pastRect), area(rect)), 1.0) >= 0.45;
            });
        if (!matches) {
            continue;
        }
        // The value belongs to the past candidate: how sharp and strong that view was.
        const double value = 2.0 * std::log1p(std::max(p.sharpness, 0.0)) + 0.1 * p.contrast +
                             0.3 * std::log1p(std::max(p.strength, 0.0));
        best = matched ? std::max(best, value) : value;
        matched = true;
    }
    return best;
}

}  // namespace lumenfold
