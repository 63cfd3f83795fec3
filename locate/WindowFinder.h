#pragma once

#include <cstddef>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "locate/BarcodeCandidate.h"

namespace lumenfold {

/// Most candidates findWindowCandidates returns.
inline constexpr std::size_t kMaxWindowCandidates = 24;

/// Fixed-size windows with the most upright-bar energy (strong x-gradient, weak y-gradient),
/// on the image and on copies turned by -15, +15, -60 and +60 degrees, measured and mapped
/// back; finds small or faint codes whose edges never close into a blob. grey (8-bit, single
/// channel) is reduced to at most maxWidth columns first; boxes are in the pixels of that
/// reduction with its scale. Source Window, by priority, overlaps removed; an empty image or one of
/// at most 150 columns or 58 rows (after the reduction) gives an empty list.
std::vector<BarcodeCandidate> findWindowCandidates(const cv::Mat& grey, int maxWidth);

}  // namespace lumenfold
