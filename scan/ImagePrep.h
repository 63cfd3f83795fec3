#pragma once

#include <opencv2/core/mat.hpp>

#include "base/DecodedFrame.h"

// Forward-declared: imgproc.hpp is large and callers only pass the object on.
namespace cv {
class CLAHE;
}

namespace lumenfold {

/// Grey copy of a rectangle of the frame (BGRA to grey), w x h. The rectangle must lie
/// inside the frame.
cv::Mat cropToGray(const DecodedFrame& frame, const cv::Rect& rect);

/// The image scaled down to maxWidth columns (area interpolation, height rounded, at least 1)
/// when it is wider; otherwise the image itself. Never enlarges.
cv::Mat shrinkToWidth(const cv::Mat& image, int maxWidth);

/// The image rotated about its centre by angleDegrees (positive = counter-clockwise on
/// screen), same size, bilinear; the uncovered corners show the image mirrored at its edges.
/// A painted plain border would look like a quiet zone beside a symbol the image edge cuts;
/// the mirror continues whatever the edge cuts (bars beside cut bars), and plain ground
/// beyond an edge only where the image shows plain ground before it.
cv::Mat rotateWithMirroredBorder(const cv::Mat& image, double angleDegrees);

/// A CLAHE object with the engine's settings: clip limit 2.0, 8 x 8 tiles. Not thread-safe;
/// each thread keeps its own.
cv::Ptr<cv::CLAHE> makeClahe();

/// Contrast-limited adaptive histogram equalization with the given object.
cv::Mat applyClahe(const cv::Mat& image, cv::CLAHE& clahe);

/// Mild unsharp mask: 1.35 x image - 0.35 x Gaussian blur (sigma 1), saturated.
cv::Mat lightSharpen(const cv::Mat& image);

/// Black/white image (0/255) from a Gaussian-weighted local threshold (block 31, C 7), after
/// capping the width at 1800.
cv::Mat adaptiveBinarize(const cv::Mat& image);

/// Dominant gradient direction of an image, from its structure tensor.
struct StripeOrientation {
    double coherence = 0.0;     ///< 0 (no direction) to 1 (all edges parallel)
    double angleDegrees = 0.0;  ///< gradient direction in [-90, 90]; 0 for vertical bars. Rotating
                                ///< by this angle turns tilted bars upright
};

/// Measures the bar direction on a copy capped at 720 columns.
StripeOrientation stripeAngle(const cv::Mat& image);

/// Box filter 1 pixel wide and length pixels tall: smooths along vertical bars and keeps
/// their edges.
cv::Mat blurAlongStripes(const cv::Mat& image, int length);

}  // namespace lumenfold
