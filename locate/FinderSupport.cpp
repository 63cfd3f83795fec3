/*
 * Shared steps for the finders: shrinking the input, taking gradients, and turning an image and
 * carrying boxes back. Boxes found on a turned copy go through mapBox with the view's inverse,
 * which returns them to working-image pixels; dividing by the working scale then gives reference
 * pixels.
 */
#include "locate/FinderSupport.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace lumenfold {

WorkingImage workingImage(const cv::Mat& grey, int maxWidth) {
    CV_Assert(maxWidth >= 1);
    // An empty input has 0 columns and leaves here, before the division by grey.cols.
    if (grey.cols <= maxWidth) {
        // Nothing writes to the working image, so the caller's pixels serve as they are.
        return {grey, 1.0};
    }
    WorkingImage working;
    working.scale = static_cast<double>(maxWidth) / grey.cols;
    const int rows = std::max(1, static_cast<int>(std::rint(grey.rows * working.scale)));
    cv::resize(grey, working.image, cv::Size(maxWidth, rows), 0, 0, cv::INTER_AREA);
    return working;
}

void absoluteGradients(const cv::Mat& grey, cv::Mat& blurred, cv::Mat& gx, cv::Mat& gy) {
    cv::GaussianBlur(grey, blurred, cv::Size(3, 3), 0.0);
    cv::Sobel(blurred, gx, CV_32F, 1, 0, 3);
    cv::Sobel(blurred, gy, CV_32F, 0, 1, 3);
    // The difference from zero takes the magnitude in place, so dark-to-light and light-to-dark
    // edges count alike.
    cv::absdiff(gx, cv::Scalar::all(0), gx);
    cv::absdiff(gy, cv::Scalar::all(0), gy);
}

int borderTouches(const cv::RotatedRect& box, cv::Size image) {
    const cv::Rect bounds = box.boundingRect();
    // A 640 x 480 image gets margins of 8 rows and 10 columns, so a box ending at row 472 touches
    // the bottom.
    const int rowMargin = std::max(image.height / 60, 2);
    const int columnMargin = std::max(image.width / 60, 2);
    int touches = 0;
    touches += bounds.y + bounds.height >= image.height - rowMargin ? 1 : 0;
    touches += bounds.x + bounds.width >= image.width - columnMargin ? 1 : 0;
    touches += bounds.y <= rowMargin ? 1 : 0;
    touches += bounds.x <= columnMargin ? 1 : 0;
    return touches;
}

void rotateAboutCentre(const cv::Mat& grey, double angleDegrees, double borderGrey,
                       RotatedView& view) {
    const cv::Point2f centre(static_cast<float>(grey.cols / 2.0),
                             static_cast<float>(grey.rows / 2.0));
    const cv::Mat rotation = cv::getRotationMatrix2D(centre, angleDegrees, 1.0);
    // Area interpolation means bilinear to the affine warp.
    cv::warpAffine(grey, view.image, rotation, grey.size(), cv::INTER_AREA, cv::BORDER_CONSTANT,
                   cv::Scalar::all(borderGrey));
    // The warp takes the original-to-rotated transform; found boxes need the opposite direction.
    cv::invertAffineTransform(rotation, view.inverse);
}

cv::Point2f mapPoint(const cv::Mat& affine, cv::Point2f point) {
    // The rows are read as doubles, so a 32-bit float matrix would be misread.
    const double* a = affine.ptr<double>(0);
    const double* b = affine.ptr<double>(1);
    return {static_cast<float>(a[0] * point.x + a[1] * point.y + a[2]),
            static_cast<float>(b[0] * point.x + b[1] * point.y + b[2])};
}

cv::RotatedRect mapBox(const cv::Mat& affine, const cv::RotatedRect& box) {
    cv::Point2f corners[4];
    box.points(corners);
    for (cv::Point2f& corner : corners) {
        corner = mapPoint(affine, corner);
    }
    // The refitted rectangle may swap width and height with a matching change of angle;
    // normalizedAxisAngle evens that out.
    return cv::minAreaRect(cv::Mat(4, 1, CV_32FC2, corners));
}

}  // namespace lumenfold
