#include "locate/MorphFinders.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "locate/CandidateSelection.h"
#include "locate/FinderSupport.h"
#include "locate/StripeMeasures.h"

namespace lumenfold {
namespace {

// Scans of the loose finder: the image itself, then copies turned either way.
constexpr std::array<double, 3> kLooseAngles = {0.0, -30.0, 30.0};
// Turns of the skewed finder, which bring diagonal codes near upright or flat.
constexpr std::array<double, 2> kSkewAngles = {-35.0, 35.0};

// Buffers one finder call reuses across its traces and turned copies.
struct Scratch {
    cv::Mat blurred;
    cv::Mat gx;  // 16-bit signed for the strict traces, absolute 32-bit float for the loose ones
    cv::Mat gy;
    cv::Mat difference;
    cv::Mat level;
    cv::Mat mask;
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Point> hull;
    std::vector<cv::Point> corners;
    RotatedView turned;
};

// The blob's minimal rotated rectangle and how well the blob fills it.
struct BlobShape {
    cv::RotatedRect box;
    double longSide = 0.0;
    double shortSide = 0.0;
    double area = 0.0;
    double aspect = 0.0;
    double fill = 0.0;
};

BlobShape blobShape(const std::vector<cv::Point>& contour) {
    BlobShape shape;
    shape.box = cv::minAreaRect(contour);
    const double width = shape.box.size.width;
    const double height = shape.box.size.height;
    shape.longSide = std::max(width, height);
    shape.shortSide = std::max(std::min(width, height), 1.0);
    shape.area = shape.shortSide * shape.longSide;
    shape.aspect = shape.longSide / shape.shortSide;
    shape.fill = std::abs(cv::contourArea(contour)) / std::max(shape.area, 1.0);
    return shape;
}

// Otsu's split of the dominance map d (32-bit float, d >= 0) stretched to 0..255 and, when
// blurSize > 0, smoothed first: a 0/255 mask of where one gradient clearly wins.
void dominanceMask(int blurSize, Scratch& s) {
    cv::normalize(s.difference, s.level, 0.0, 255.0, cv::NORM_MINMAX, CV_8U);
    if (blurSize > 0) {
        cv::GaussianBlur(s.level, s.level, cv::Size(blurSize, blurSize), 0.0);
    }
    cv::threshold(s.level, s.mask, 0.0, 255.0, cv::THRESH_BINARY | cv::THRESH_OTSU);
}

// d = max(|primary| - |secondary|, 0) from 16-bit Sobel derivatives. The derivatives are
// whole numbers within +-1020, so this equals the difference of 32-bit float magnitudes
// exactly, at half the memory and without the intermediate images.
void plainDominance(const cv::Mat& primary, const cv::Mat& secondary, cv::Mat& difference) {
    difference.create(primary.size(), CV_32F);
    for (int row = 0; row < primary.rows; ++row) {
        const std::int16_t* a = primary.ptr<std::int16_t>(row);
        const std::int16_t* b = secondary.ptr<std::int16_t>(row);
        float* d = difference.ptr<float>(row);
        for (int x = 0; x < primary.cols; ++x) {
            const int excess = std::abs(a[x]) - std::abs(b[x]);
            d[x] = static_cast<float>(std::max(excess, 0));
        }
    }
}

// d = max(|primary| - weight |secondary|, 0) from 32-bit float magnitudes.
void weightedDominance(const cv::Mat& primary, const cv::Mat& secondary, double weight,
                       cv::Mat& difference) {
    cv::addWeighted(primary, 1.0, secondary, -weight, 0.0, difference);
    cv::max(difference, 0.0, difference);
}

void morph(cv::Mat& mask, cv::MorphTypes operation, cv::Size kernel, int iterations) {
    cv::morphologyEx(mask, mask, operation, cv::getStructuringElement(cv::MORPH_RECT, kernel),
                     cv::Point(-1, -1), iterations, cv::BORDER_CONSTANT,
                     cv::morphologyDefaultBorderValue());
}

// The corners of a blob whose convex outline is close to a quadrilateral, and whether its
// opposite sides differ enough to call for a perspective correction.
void perspectiveOutline(const std::vector<cv::Point>& contour, BarcodeCandidate& candidate,
                        Scratch& s) {
    cv::convexHull(contour, s.hull, false, true);
    cv::approxPolyDP(s.hull, s.corners, 0.035 * cv::arcLength(s.hull, true), true);
    if (s.corners.size() != 4 || !cv::isContourConvex(s.corners)) {
        return;
    }
    // Strict comparisons: the first point wins a tie.
    std::size_t topLeft = 0;
    std::size_t topRight = 0;
    std::size_t bottomRight = 0;
    std::size_t bottomLeft = 0;
    for (std::size_t i = 1; i < s.corners.size(); ++i) {
        const cv::Point p = s.corners[i];
        const auto sum = [&](std::size_t k) { return s.corners[k].x + s.corners[k].y; };
        const auto rise = [&](std::size_t k) { return s.corners[k].y - s.corners[k].x; };
        topLeft = p.x + p.y < sum(topLeft) ? i : topLeft;
        topRight = p.y - p.x < rise(topRight) ? i : topRight;
        bottomRight = p.x + p.y > sum(bottomRight) ? i : bottomRight;
        bottomLeft = p.y - p.x > rise(bottomLeft) ? i : bottomLeft;
    }
    const cv::Point2f tl = s.corners[topLeft];
    const cv::Point2f tr = s.corners[topRight];
    const cv::Point2f br = s.corners[bottomRight];
    const cv::Point2f bl = s.corners[bottomLeft];
    candidate.perspectiveQuad = {tl, tr, br, bl};
    const double top = cv::norm(tr - tl);
    const double bottom = cv::norm(br - bl);
    const double left = cv::norm(bl - tl);
    const double right = cv::norm(br - tr);
    const double ratio = std::max(std::max(left, right) / std::max(std::min(left, right), 1.0),
                                  std::max(top, bottom) / std::max(std::min(top, bottom), 1.0));
    candidate.hasPerspective = ratio >= 1.1;
}

// Strong closing of the dominance mask; blobs are kept by shape and scored by their stripes,
// with very large blobs and blobs against the image edge held back.
void traceMorph(const CandidateSink& sink, const cv::Mat& primary, const cv::Mat& secondary,
                cv::Size closing, Scratch& s) {
    plainDominance(primary, secondary, s.difference);
    dominanceMask(9, s);
    morph(s.mask, cv::MORPH_CLOSE, closing, 2);
    morph(s.mask, cv::MORPH_ERODE, {3, 3}, 1);
    morph(s.mask, cv::MORPH_DILATE, {3, 3}, 2);
    cv::findContours(s.mask, s.contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);

    const cv::Mat& image = sink.image;
    const double pixels = static_cast<double>(image.total());
    const double longestSide = std::max(image.rows, image.cols);
    const double shortestSide = std::max(std::min(image.rows, image.cols), 1);
    for (const std::vector<cv::Point>& contour : s.contours) {
        const BlobShape shape = blobShape(contour);
        if (shape.longSide < 36 || shape.shortSide < 6 || shape.aspect < 2 || shape.area < 160 ||
            shape.area > 0.35 * pixels || shape.fill < 0.22) {
            continue;
        }
        const StripeMeasures m = measureStripes(image, shape.box);
        const int touches = borderTouches(shape.box, image.size());
        const double p = 12.0 * std::max(shape.longSide / longestSide - 0.34, 0.0);
        const double q = 14.0 * std::max(shape.shortSide / shortestSide - 0.1, 0.0);
        const double sizePenalty = 1.0 / (1.0 + p * p + q * q);
        BarcodeCandidate c = measuredCandidate(CandidateSource::Morph, shape.box, sink.scale, m);
        c.borderTouches = touches;
        c.strength = std::sqrt(shape.area) * std::min(shape.aspect, 10.0) * shape.fill * m.score *
                     sizePenalty * std::pow(0.35, std::min(touches, 2)) *
                     (m.transitions >= 6 ? 1.0 : 0.25) / std::max(sink.scale, 0.01);
        perspectiveOutline(contour, c, s);
        sink.candidates.push_back(c);
    }
}

// Lighter closing and looser limits than traceMorph, with the stripe measures as the gate.
void traceLoose(const CandidateSink& sink, const cv::Mat& primary, const cv::Mat& secondary,
                bool upright, Scratch& s) {
    weightedDominance(primary, secondary, 0.45, s.difference);
    dominanceMask(0, s);
    morph(s.mask, cv::MORPH_CLOSE, upright ? cv::Size(3, 9) : cv::Size(9, 3), 1);
    morph(s.mask, cv::MORPH_CLOSE, upright ? cv::Size(25, 3) : cv::Size(3, 25), 1);
    morph(s.mask, cv::MORPH_OPEN, {3, 3}, 1);
    cv::findContours(s.mask, s.contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);

    const cv::Mat& image = sink.image;
    const double pixels = static_cast<double>(image.total());
    for (const std::vector<cv::Point>& contour : s.contours) {
        const BlobShape shape = blobShape(contour);
        if (shape.longSide < 32 || shape.shortSide < 5 || shape.aspect < 1.65 || shape.area < 120 ||
            shape.area > 0.25 * pixels || shape.fill < 0.08) {
            continue;
        }
        const StripeMeasures m = measureStripes(image, shape.box);
        if (m.transitions < 10 || m.anisotropy < 0.55) {
            continue;
        }
        const int touches = borderTouches(shape.box, image.size());
        BarcodeCandidate c = measuredCandidate(CandidateSource::Loose, shape.box, sink.scale, m);
        c.borderTouches = touches;
        c.strength = std::pow(m.transitions + 1.0, 1.35) * std::sqrt(shape.area) *
                     std::min(shape.aspect, 10.0) * std::max(shape.fill, 0.08) *
                     std::clamp(m.anisotropy, 0.55, 4.0) * std::pow(0.55, std::min(touches, 2)) /
                     std::max(sink.scale, 0.01);
        sink.candidates.push_back(c);
    }
}

// findMorphCandidates on an image already at its working width.
std::vector<BarcodeCandidate> morphCandidates(const WorkingImage& working, Scratch& s) {
    std::vector<BarcodeCandidate> found;
    const CandidateSink sink{working.image, working.scale, found};
    cv::GaussianBlur(working.image, s.blurred, cv::Size(3, 3), 0.0);
    cv::Sobel(s.blurred, s.gx, CV_16S, 1, 0, 3);
    cv::Sobel(s.blurred, s.gy, CV_16S, 0, 1, 3);
    // Upright bars first (strong x-gradient, closed sideways), then flat ones.
    traceMorph(sink, s.gx, s.gy, {23, 7}, s);
    traceMorph(sink, s.gy, s.gx, {7, 23}, s);
    std::stable_sort(found.begin(), found.end(),
                     [](const BarcodeCandidate& a, const BarcodeCandidate& b) {
                         return a.strength > b.strength;
                     });
    suppressOverlaps(found, 0.55, kMaxMorphCandidates);
    return found;
}

// The loose traces on one image at full size, best 24 by priority.
void looseDetection(const cv::Mat& image, std::vector<BarcodeCandidate>& found, Scratch& s) {
    const CandidateSink sink{image, 1.0, found};
    absoluteGradients(image, s.blurred, s.gx, s.gy);
    traceLoose(sink, s.gx, s.gy, true, s);
    traceLoose(sink, s.gy, s.gx, false, s);
    sortByPriority(found);
    if (found.size() > kMaxLooseCandidates) {
        found.resize(kMaxLooseCandidates);
    }
}

bool hasQuad(const BarcodeCandidate& c) {
    return c.hasPerspective || c.perspectiveQuad != std::array<cv::Point2f, 4>{};
}

}  // namespace

std::vector<BarcodeCandidate> findMorphCandidates(const cv::Mat& grey, int maxWidth) {
    CV_Assert(grey.empty() || grey.type() == CV_8UC1);
    if (grey.empty()) {
        return {};
    }
    Scratch scratch;
    return morphCandidates(workingImage(grey, maxWidth), scratch);
}

std::vector<BarcodeCandidate> findLooseCandidates(const cv::Mat& grey, int maxWidth) {
    CV_Assert(grey.empty() || grey.type() == CV_8UC1);
    if (grey.empty()) {
        return {};
    }
    const WorkingImage working = workingImage(grey, maxWidth);
    const double borderGrey = cv::mean(working.image)[0];
    Scratch scratch;
    std::vector<BarcodeCandidate> found;
    std::vector<BarcodeCandidate> scan;
    for (const double angle : kLooseAngles) {
        scan.clear();
        if (angle == 0.0) {
            looseDetection(working.image, scan, scratch);
        } else {
            rotateAboutCentre(working.image, angle, borderGrey, scratch.turned);
            looseDetection(scratch.turned.image, scan, scratch);
        }
        for (BarcodeCandidate& c : scan) {
            if (angle != 0.0) {
                c.box = mapBox(scratch.turned.inverse, c.box);
                c.source = CandidateSource::LooseTurned;
            }
            c.scale = working.scale;
            c.strength /= std::max(working.scale, 0.01);
            found.push_back(c);
        }
    }
    sortByPriority(found);
    suppressOverlaps(found, 0.55, kMaxLooseCandidates);
    return found;
}

std::vector<BarcodeCandidate> findSkewedMorphCandidates(const cv::Mat& grey, int maxWidth) {
    CV_Assert(grey.empty() || grey.type() == CV_8UC1);
    if (grey.empty()) {
        return {};
    }
    const WorkingImage working = workingImage(grey, maxWidth);
    const double borderGrey = cv::mean(working.image)[0];
    Scratch scratch;
    std::vector<BarcodeCandidate> found;
    for (const double angle : kSkewAngles) {
        rotateAboutCentre(working.image, angle, borderGrey, scratch.turned);
        // The turned copy keeps the working width: no further reduction.
        std::vector<BarcodeCandidate> turned =
            morphCandidates({scratch.turned.image, 1.0}, scratch);
        const cv::Mat& back = scratch.turned.inverse;
        for (BarcodeCandidate& c : turned) {
            c.box = mapBox(back, c.box);
            c.scale = working.scale;
            c.strength /= std::max(working.scale, 0.01);
            // Any outline moves back too, so that the quad always refers to the working image.
            if (hasQuad(c)) {
                for (cv::Point2f& corner : c.perspectiveQuad) {
                    corner = mapPoint(back, corner);
                }
            }
            c.fromRotatedCopy = true;
            c.source = CandidateSource::MorphTurned;
            found.push_back(c);
        }
    }
    return found;
}

}  // namespace lumenfold
