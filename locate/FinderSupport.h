#pragma once

#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "locate/BarcodeCandidate.h"

namespace lumenfold {

/// Where the tracing steps of one finder put what they find: the image their boxes refer to
/// and the list they append to. Owns nothing: the image, the list and the finder call that
/// made them outlive it.
struct CandidateSink {
    const cv::Mat& image;                       ///< 8-bit grey image the boxes refer to
    double scale = 1.0;                         ///< its pixels per reference pixel, at most 1
    std::vector<BarcodeCandidate>& candidates;  ///< where found candidates are appended
};

/// A finder's input reduced to the caller's maximum width.
struct WorkingImage {
    cv::Mat image;       ///< the input itself when it is not wider, else a reduced copy
    double scale = 1.0;  ///< working pixels per input pixel
};

/// Scales grey down to maxWidth columns and rint(rows * scale) rows (at least 1) with area
/// interpolation when it is wider than maxWidth; otherwise shares it unchanged.
WorkingImage workingImage(const cv::Mat& grey, int maxWidth);

/// Absolute Sobel derivatives (32-bit float, aperture 3) of grey after a 3 x 3 Gaussian blur.
/// The output matrices are reused when they already have the right size and type.
void absoluteGradients(const cv::Mat& grey, cv::Mat& blurred, cv::Mat& gx, cv::Mat& gy);

/// How many sides of an image of the given size (0..4) the box's integer bounding rectangle
/// reaches, within 1/60 of the image's height or width (at least 2 pixels).
int borderTouches(const cv::RotatedRect& box, cv::Size image);

/// An image turned about its centre, same size, and the transform back to the original.
struct RotatedView {
    cv::Mat image;    ///< rotated copy, uncovered corners filled with the border grey
    cv::Mat inverse;  ///< 2 x 3 affine transform from rotated to original pixels
};

/// Turns grey by angleDegrees (counter-clockwise on screen) about (cols / 2, rows / 2) with
/// bilinear interpolation and a constant border; reuses view's buffers.
void rotateAboutCentre(const cv::Mat& grey, double angleDegrees, double borderGrey,
                       RotatedView& view);

/// The point moved by a 2 x 3 affine transform (64-bit float).
cv::Point2f mapPoint(const cv::Mat& affine, cv::Point2f point);

/// The smallest rotated rectangle around the box's four corners moved by a 2 x 3 affine
/// transform.
cv::RotatedRect mapBox(const cv::Mat& affine, const cv::RotatedRect& box);

}  // namespace lumenfold
