#pragma once

// Bench scenes and checks shared by the finder tests.
#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "locate/BarcodeCandidate.h"
#include "tools/fixtures/Symbols.h"

namespace lumenfold::findertest {

using fixtures::Placement;
using fixtures::SymbolStyle;

/// A grey bench with mild sensor noise, 1920 x 1080 unless asked otherwise.
inline cv::Mat bench(cv::Size size = {1920, 1080}, double noise = 10.0) {
    cv::Mat grey(size, CV_8UC1);
    cv::RNG rng(5);
    rng.fill(grey, cv::RNG::NORMAL, 180, noise);
    return grey;
}

/// One Code 128 waybill barcode on a bench, turned counter-clockwise by angleDegrees.
struct Scene {
    cv::Mat grey;
    Placement placement;
};

inline Scene barcodeScene(double angleDegrees, cv::Point2f centre, SymbolStyle style = {2, 80, 10},
                          cv::Size size = {1920, 1080}) {
    Scene scene{bench(size), {}};
    const cv::Mat symbol =
        fixtures::renderSymbol(fixtures::Symbology::Code128, "SF1234567890123", style);
    scene.placement = fixtures::placeSymbol(scene.grey, symbol, centre, angleDegrees);
    return scene;
}

/// The candidate's centre in reference pixels, plus the offset of a crop.
inline cv::Point2f referenceCentre(const BarcodeCandidate& c, cv::Point2f offset = {}) {
    return {static_cast<float>(c.box.center.x / c.scale) + offset.x,
            static_cast<float>(c.box.center.y / c.scale) + offset.y};
}

/// Whether the candidate's centre lies on the placed symbol.
inline bool centreOnSymbol(const BarcodeCandidate& c, const Placement& placement,
                           cv::Point2f offset = {}) {
    const std::vector<cv::Point2f> outline(placement.corners.begin(), placement.corners.end());
    return cv::pointPolygonTest(outline, referenceCentre(c, offset), false) >= 0;
}

/// Degrees between the candidate's long axis and the length of a symbol placed at
/// angleDegrees (counter-clockwise on screen, so its axis points at -angleDegrees), 0..90.
inline double axisError(const BarcodeCandidate& c, double angleDegrees) {
    const double difference = std::fmod(std::abs(normalizedAxisAngle(c) + angleDegrees), 180.0);
    return std::min(difference, 180.0 - difference);
}

}  // namespace lumenfold::findertest
