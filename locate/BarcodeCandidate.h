#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core/types.hpp>

#include "base/ScanTypes.h"
#include "locate/StripeMeasures.h"

namespace lumenfold {

/// The finder that proposed a candidate. Each is a letter, shown in diagnostics.
enum class CandidateSource : char {
    Oriented = 'C',     ///< orientation-consistent blobs
    Morph = 'M',        ///< morphological finder
    Loose = 'X',        ///< loose morphological finder
    LooseTurned = 'A',  ///< loose finder on a turned copy
    MorphTurned = 'R',  ///< morphological finder on a turned copy (the skewed finder)
    Window = 'W',       ///< stripe-energy windows
};

/// A rotated region that may hold a linear barcode, with measures of how barcode-like its
/// pixels are. Every finder produces these; selection ranks and picks among them.
struct BarcodeCandidate {
    cv::RotatedRect box;  ///< region in the finder's working-image pixels
    CandidateSource source = CandidateSource::Morph;  ///< the finder that proposed it
    double scale = 1.0;              ///< working-image pixels per reference-image pixel
    double strength = 0.0;           ///< finder's raw score; selection multiplies it
    std::int32_t transitions = 0;    ///< from StripeMeasures
    std::int32_t borderTouches = 0;  ///< image sides (0..4) the axis-aligned box reaches
    double anisotropy = 0.0;         ///< from StripeMeasures
    double quietRatio = 0.0;         ///< from StripeMeasures
    double edgeConsistency = 0.0;    ///< from StripeMeasures
    double bandCorrelation = 0.0;    ///< from StripeMeasures
    double edgeContinuity = 0.0;     ///< from StripeMeasures
    double sharpness = 0.0;          ///< variance of the Laplacian, set by selection
    double contrast = 0.0;           ///< grey standard deviation, set by selection
    std::array<cv::Point2f, 4> perspectiveQuad{};  ///< blob outline TL, TR, BR, BL; zero if none
    bool hasPerspective = false;   ///< the quad's opposite sides differ by 10 % or more
    bool fromRotatedCopy = false;  ///< found on a rotated copy by the skewed finder
};

/// The candidate's axis-aligned box in reference-image pixels: OpenCV's integer bounding
/// rectangle of the rotated box, each of x, y, width and height divided by scale and rounded.
cv::Rect frameRect(const BarcodeCandidate& candidate);

/// Direction of the box's long side (across the bars) in degrees, folded into (-90, 90].
double normalizedAxisAngle(const BarcodeCandidate& candidate);

/// Ranking value of a candidate; higher is more likely a readable barcode. Strength is not
/// part of it.
double candidatePriority(const BarcodeCandidate& candidate);

/// A fresh candidate from the given finder with the given box and scale and the measures of m
/// (not its score).
BarcodeCandidate measuredCandidate(CandidateSource source, const cv::RotatedRect& box, double scale,
                                   const StripeMeasures& m);

/// Preview boxes, one per candidate in list order: position = index + 1, the rest its
/// frameRect (the caller adds a crop offset when the reference image was a crop).
std::vector<CandidateBox> candidateBoxes(const std::vector<BarcodeCandidate>& candidates);

}  // namespace lumenfold
