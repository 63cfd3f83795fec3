#pragma once

#include <opencv2/core/mat.hpp>

#include "locate/BarcodeCandidate.h"

namespace lumenfold {

/// Direction of a rotated box's long side, in radians (OpenCV's angle convention).
double longSideRadians(const cv::RotatedRect& box);

/// What a warp shows where it reaches past its source.
enum class OutsideSource {
    /// Grey 235, light paper: the margin adds no edges to a white label (for measuring).
    LightGrey,
    /// The source mirrored at its edges (for reading): a plain margin would be a quiet zone
    /// beside a symbol the frame edge cuts, and a cut ITF or Code 39 reads as a shorter valid
    /// number; the mirror shows bars beside cut bars.
    Mirrored,
};

/// The region of source around centre turned so that the direction angleRadians runs along x:
/// halfLength either way along it and halfHeight either way across it, warped onto an image of
/// size pixels with the given interpolation. Both the stripe measures and the candidate crops
/// cut their regions this way.
cv::Mat warpUpright(const cv::Mat& source, cv::Point2d centre, double angleRadians,
                    double halfLength, double halfHeight, cv::Size size, int interpolation,
                    OutsideSource outside);

/// The candidate's region of source (the image its box refers to through scale), turned
/// upright with the bars vertical: lengthFactor (clamped to 1.2..1.9) times the long side and
/// heightFactor times the short side, warped bicubically onto 160..2400 by 64..900 pixels with
/// the source mirrored outside it, then brought to a width of 720..1800. The candidate's scale must
/// be positive.
cv::Mat rectifyCandidate(const cv::Mat& source, const BarcodeCandidate& candidate,
                         double lengthFactor, double heightFactor);

/// The candidate's perspective outline enlarged 44 % along its axis and 140 % across it and
/// warped upright (bicubic, the source mirrored outside it, 160..2400 by 64..900 pixels, then at
/// most 1800 wide); empty when the candidate has no outline.
cv::Mat rectifyQuad(const cv::Mat& source, const BarcodeCandidate& candidate);

}  // namespace lumenfold
