#pragma once

#include <cstddef>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "locate/BarcodeCandidate.h"

namespace lumenfold {

/// Most candidates findMorphCandidates returns.
inline constexpr std::size_t kMaxMorphCandidates = 48;
/// Most candidates findLooseCandidates returns.
inline constexpr std::size_t kMaxLooseCandidates = 24;

// Every finder reduces grey (8-bit, single channel) to at most maxWidth columns first and
// returns boxes in the pixels of that reduction with its scale, so grey is the candidates'
// reference image. An empty image gives an empty list.

/// Blobs where one gradient direction clearly dominates, closed into solid shapes and kept
/// when barcode-shaped, with a perspective outline where the blob has four clear corners.
/// Source Morph, strongest first, overlaps removed.
std::vector<BarcodeCandidate> findMorphCandidates(const cv::Mat& grey, int maxWidth);

/// A lighter closing with looser shape limits, on the image and on copies turned by -30 and
/// +30 degrees (mapped back), for small or tilted codes the strict finder misses. Source Loose on
/// the image itself, LooseTurned from a turned copy; by priority, overlaps removed.
std::vector<BarcodeCandidate> findLooseCandidates(const cv::Mat& grey, int maxWidth);

/// findMorphCandidates on copies turned by -35 and +35 degrees, mapped back, for diagonal
/// codes whose closed blobs fall apart. Source MorphTurned; neither sorted nor de-duplicated.
std::vector<BarcodeCandidate> findSkewedMorphCandidates(const cv::Mat& grey, int maxWidth);

}  // namespace lumenfold
