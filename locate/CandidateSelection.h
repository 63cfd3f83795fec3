#pragma once

#include <cstddef>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "locate/BarcodeCandidate.h"

namespace lumenfold {

/// Most candidates a selection returns.
inline constexpr std::size_t kMaxSelectedCandidates = 12;

/// Adds extra (the candidates of further finders, if any) to candidates, measures every
/// candidate's sharpness and contrast on reference (the image frameRects refer to), ranks by
/// candidatePriority, drops overlapping ones and replaces candidates with at most 12 diverse
/// picks, in pick order.
void refineAndSelectCandidates(const cv::Mat& reference, std::vector<BarcodeCandidate>& candidates,
                               std::vector<BarcodeCandidate> extra = {});

/// Sorts by candidatePriority, highest first.
void sortByPriority(std::vector<BarcodeCandidate>& candidates);

/// Walks candidates in their order and keeps each one whose frameRect does not overlap a kept
/// one by minOverlap or more (intersection over the smaller area); stops at maxKept.
void suppressOverlaps(std::vector<BarcodeCandidate>& candidates, double minOverlap,
                      std::size_t maxKept);

/// How well a past frame's candidates show the same barcodes as the current ones: the best
/// value of a past candidate whose frameRect matches a current one, -1 when none matches.
double historyScore(const std::vector<BarcodeCandidate>& current,
                    const std::vector<BarcodeCandidate>& past);

}  // namespace lumenfold
