/*
 * Cuts a located barcode out of a source image and turns it into an upright picture of a size
 * suited to reading. Two routes lead there: one enlarges a rotated box about its centre, the other
 * enlarges a four-corner perspective outline. Both divide candidate coordinates by the candidate's
 * scale to reach source pixels, then share one perspective warp that mirrors the image beyond its
 * edges. Output sizes are clamped before warping, and the width is normalised afterwards. No state
 * is kept between calls.
 */
#include "locate/Rectify.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "scan/ImagePrep.h"

namespace lumenfold {
namespace {

constexpr double kMinLengthFactor = 1.2;
constexpr double kMaxLengthFactor = 1.9;
constexpr double kMinWidth = 160.0;
constexpr double kMaxWidth = 2400.0;
constexpr double kMinHeight = 64.0;
constexpr double kMaxHeight = 900.0;
// Crops narrower than this are enlarged to it; wider ones are capped at kMaxNormalWidth.
constexpr int kNormalWidth = 720;
constexpr int kMaxNormalWidth = 1800;

cv::Point2f toFloat(const cv::Point2d& p) {
    return {static_cast<float>(p.x), static_cast<float>(p.y)};
}

// Clamps while the value is still a double, so a huge box cannot overflow the conversion to int.
int clampedRint(double value, double low, double high) {
    return static_cast<int>(std::clamp(std::rint(value), low, high));
}

// Light paper grey outside the frame for the stripe measures, so the margin adds no edges to
// a white label.
constexpr double kOutsideGrey = 235.0;

// The quadrilateral of source with these corners (top-left, top-right, bottom-right,
// bottom-left) warped onto an upright image of size pixels.
cv::Mat warpQuadrilateral(const cv::Mat& source, const cv::Point2f (&corners)[4], cv::Size size,
                          int interpolation, OutsideSource outside) {
    // Corners map to the centres of the outermost pixels, hence size minus one: a 720-wide image
    // ends at x = 719.
    const float right = static_cast<float>(size.width - 1);
    const float bottom = static_cast<float>(size.height - 1);
    const cv::Point2f target[4] = {{0.0f, 0.0f}, {right, 0.0f}, {right, bottom}, {0.0f, bottom}};
    const cv::Mat transform = cv::getPerspectiveTransform(corners, target, cv::DECOMP_LU);
    cv::Mat warped;
    if (outside == OutsideSource::Mirrored) {
        cv::warpPerspective(source, warped, transform, size, interpolation, cv::BORDER_REFLECT);
    } else {
        cv::warpPerspective(source, warped, transform, size, interpolation, cv::BORDER_CONSTANT,
                            cv::Scalar::all(kOutsideGrey));
    }
    return warped;
}

}  // namespace

// A box taller than wide has its long side 90 degrees on from its angle: 40 x 100 at 10 degrees
// gives 100 degrees. A square keeps its angle.
double longSideRadians(const cv::RotatedRect& box) {
    const bool upright = box.size.width < box.size.height;
    return (box.angle + (upright ? 90.0 : 0.0)) * CV_PI / 180.0;
}

cv::Mat warpUpright(const cv::Mat& source, cv::Point2d centre, double angleRadians,
                    double halfLength, double halfHeight, cv::Size size, int interpolation,
                    OutsideSource outside) {
    const cv::Point2d u(std::cos(angleRadians), std::sin(angleRadians));
    // With y pointing down, n is u turned a quarter clockwise on screen, which makes the corners
    // below run top-left, top-right, bottom-right, bottom-left as the warp expects.
    const cv::Point2d n(-u.y, u.x);
    const cv::Point2d along = halfLength * u;
    const cv::Point2d across = halfHeight * n;
    const cv::Point2f corners[4] = {
        toFloat(centre - along - across), toFloat(centre + along - across),
        toFloat(centre + along + across), toFloat(centre - along + across)};
    return warpQuadrilateral(source, corners, size, interpolation, outside);
}

cv::Mat rectifyCandidate(const cv::Mat& source, const BarcodeCandidate& candidate,
                         double lengthFactor, double heightFactor) {
    CV_Assert(candidate.scale > 0.0);
    // A scale of 0.5 means the box was found at half size, so its lengths and centre double here.
    const double f = 1.0 / candidate.scale;
    const cv::Size2f box = candidate.box.size;
    const double longSide = f * std::max(box.width, box.height);
    const double shortSide = f * std::min(box.width, box.height);
    const cv::Point2d centre(f * candidate.box.center.x, f * candidate.box.center.y);
    // The length factor is held to 1.2..1.9, so a 100-pixel code keeps at least 10 extra pixels at
    // each end even if the caller passes 1.0.
    const double halfLength =
        0.5 * longSide * std::clamp(lengthFactor, kMinLengthFactor, kMaxLengthFactor);
    const double halfHeight = 0.5 * shortSide * heightFactor;
    // Width and height are clamped separately, which can change the proportions slightly: a 120 x
    // 50 crop becomes 160 x 64, and the enlargement below then makes it 720 x 288.
    const int width = clampedRint(2.0 * halfLength, kMinWidth, kMaxWidth);
    const int height = clampedRint(2.0 * halfHeight, kMinHeight, kMaxHeight);
    const cv::Mat warped =
        warpUpright(source, centre, longSideRadians(candidate.box), halfLength, halfHeight,
                    cv::Size(width, height), cv::INTER_CUBIC, OutsideSource::Mirrored);

    if (width >= kNormalWidth) {
        return shrinkToWidth(warped, kMaxNormalWidth);
    }
    // Small codes are enlarged so the reader sees bars a few pixels wide.
    const int normalHeight = std::max(
        1, static_cast<int>(std::rint(static_cast<double>(kNormalWidth) * height / width)));
    cv::Mat normal;
    cv::resize(warped, normal, cv::Size(kNormalWidth, normalHeight), 0, 0, cv::INTER_CUBIC);
    return normal;
}

cv::Mat rectifyQuad(const cv::Mat& source, const BarcodeCandidate& candidate) {
    // Without a perspective outline the result is an empty image, which callers must expect.
    if (!candidate.hasPerspective) {
        return {};
    }
    const float f = static_cast<float>(1.0 / candidate.scale);
    const cv::Point2f tl = candidate.perspectiveQuad[0] * f;
    const cv::Point2f tr = candidate.perspectiveQuad[1] * f;
    const cv::Point2f br = candidate.perspectiveQuad[2] * f;
    const cv::Point2f bl = candidate.perspectiveQuad[3] * f;
    const double top = cv::norm(tr - tl);
    const double bottom = cv::norm(br - bl);
    const double left = cv::norm(bl - tl);
    const double right = cv::norm(br - tr);
    const double w = (top + bottom) / 2.0;
    const double h = (left + right) / 2.0;
    const bool wide = w >= h;
    // Averages the two opposite edges along the longer direction, so converging sides still give
    // one middle axis.
    const cv::Point2d axis =
        wide ? cv::Point2d((tr + br) - (tl + bl)) / 2.0 : cv::Point2d((bl + br) - (tl + tr)) / 2.0;
    const cv::Point2d centre = cv::Point2d(tl + tr + br + bl) / 4.0;
    // The floor of 1.0 avoids dividing by zero when the corners coincide.
    const cv::Point2d u = axis / std::max(cv::norm(axis), 1.0);
    const cv::Point2d n(-u.y, u.x);
    // Splits a corner's offset from the centre into parts along and across the axis and stretches
    // each by its own factor: 100 along and 20 across become 144 and 48.
    const auto enlarge = [&](cv::Point2f p) {
        const cv::Point2d d = cv::Point2d(p) - centre;
        const cv::Point2d q = centre + 1.44 * u.dot(d) * u + 2.4 * n.dot(d) * n;
        return cv::Point2f(static_cast<float>(q.x), static_cast<float>(q.y));
    };
    // The factors follow those in enlarge, swapped when the quad is taller than wide, to keep
    // roughly the source resolution: w = 500 and h = 100 give 720 x 240. A tall quad stays tall,
    // as its corners keep their order.
    const int width = std::clamp(static_cast<int>(std::rint((wide ? 1.44 : 2.4) * w)), 160, 2400);
    const int height = std::clamp(static_cast<int>(std::rint((wide ? 2.4 : 1.44) * h)), 64, 900);
    const cv::Point2f from[4] = {enlarge(tl), enlarge(tr), enlarge(br), enlarge(bl)};
    return shrinkToWidth(warpQuadrilateral(source, from, cv::Size(width, height), cv::INTER_CUBIC,
                                           OutsideSource::Mirrored),
                         kMaxNormalWidth);
}

}  // namespace lumenfold
