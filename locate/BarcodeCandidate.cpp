/*
 * Turns a finder's measurements into values by which candidates can be compared. frameRect divides
 * out the scale, so boxes found on differently reduced images can be overlapped in reference
 * pixels. candidatePriority folds stripe measures, box shape and source into one number for
 * sorting. The morphological finders start from measuredCandidate and add strength and border
 * touches themselves; selection fills in sharpness and contrast later.
 */
#include "locate/BarcodeCandidate.h"

#include <algorithm>
#include <cmath>

namespace lumenfold {

cv::Rect frameRect(const BarcodeCandidate& candidate) {
    const cv::Rect bounds = candidate.box.boundingRect();
    // Position and size are rounded separately, so the right edge can land a pixel off its own
    // rounded value. Scale must not be zero.
    const auto toReference = [&](int value) { return cvRound(value / candidate.scale); };
    return {toReference(bounds.x), toReference(bounds.y), toReference(bounds.width),
            toReference(bounds.height)};
}

double normalizedAxisAngle(const BarcodeCandidate& candidate) {
    double angle = candidate.box.angle;
    // The box angle follows the width side, so a taller box needs a quarter turn: 40 x 100 at 30
    // degrees gives 120, which folds to -60.
    if (candidate.box.size.width < candidate.box.size.height) {
        angle += 90.0;
    }
    while (angle > 90.0) {
        angle -= 180.0;
    }
    while (angle <= -90.0) {
        angle += 180.0;
    }
    return angle;
}

double candidatePriority(const BarcodeCandidate& c) {
    const double width = c.box.size.width;
    const double height = c.box.size.height;
    const double longSide = std::max(width, height);
    const double shortSide = std::min(width, height);
    const double m = std::max(c.transitions, 0);
    const double touches = std::max(c.borderTouches, 0);

    const double count = std::pow(m + 1.0, 1.12);
    // Transitions per working-image pixel of length. Outside 0.025 to 0.28 the factor shrinks in
    // proportion: 10 transitions over 800 pixels give 0.0125, hence 0.5.
    const double t = m / std::max(longSide, 1.0);
    double density = 1.0;
    if (t < 0.025) {
        density = std::clamp(t / 0.025, 0.35, 1.0);
    } else if (t > 0.28) {
        density = std::clamp(0.28 / t, 0.45, 1.0);
    }
    const double countRamp = std::clamp((m - 5.0) / 28.0, 0.18, 1.35);
    const double consistency = 0.5 + 0.95 * std::clamp(c.edgeConsistency / 0.45, 0.0, 1.0);
    const double bands = 0.62 + 0.72 * std::clamp((c.bandCorrelation + 0.1) / 1.1, 0.0, 1.0);
    const double continuity = 0.72 + 0.72 * std::clamp(c.edgeContinuity, 0.0, 1.0);
    // Until selection measures them, sharpness and contrast are 0, so both factors are constants
    // and do not affect earlier sorts.
    const double sharpness =
        0.72 + 0.68 * std::clamp(std::log1p(std::max(c.sharpness, 0.0)) / 5.5, 0.0, 1.0);
    const double contrast = 0.82 + 0.38 * std::clamp(c.contrast / 55.0, 0.0, 1.0);
    const double size = std::clamp(longSide / 220.0, 0.68, 1.22);
    const double elongation = longSide / std::max(shortSide, 1.0);
    // Peaks at 1.25 from an elongation of 2.75 up to 8, then steps down to about 1 and falls to
    // 0.5 at 16.
    const double shape = elongation <= 8.0 ? std::clamp(elongation / 2.2, 0.65, 1.25)
                                           : std::clamp(8.0 / elongation, 0.45, 1.0);
    const double border = 1.0 / (0.18 * touches + 1.0);

    double tag = 1.0;
    if (c.source == CandidateSource::LooseTurned || c.source == CandidateSource::Loose) {
        tag = 1.18;
    } else if (c.source == CandidateSource::Window) {
        // A window with weak stripes is cut twice, by 0.65 here and by 0.35 below, to about 0.23.
        tag = c.anisotropy < 1.3 && c.edgeConsistency < 0.6 ? 0.65 : 1.7;
    }
    const double weakStripes = c.anisotropy < 1.3 && c.edgeConsistency < 0.65 ? 0.35 : 1.0;
    const double anisotropy = std::clamp(std::sqrt(std::max(c.anisotropy, 0.2)), 0.62, 1.85);
    const double quietZone = std::clamp(c.quietRatio, 0.68, 2.1);

    // Each factor stays above zero, so one poor measure lowers the rank without erasing the
    // others.
    return count * density * countRamp * consistency * bands * continuity * sharpness * contrast *
           size * shape * border * tag * weakStripes * anisotropy * quietZone;
}

BarcodeCandidate measuredCandidate(CandidateSource source, const cv::RotatedRect& box, double scale,
                                   const StripeMeasures& m) {
    BarcodeCandidate c;
    c.source = source;
    c.box = box;
    c.scale = scale;
    c.transitions = m.transitions;
    c.anisotropy = m.anisotropy;
    c.quietRatio = m.quietRatio;
    c.edgeConsistency = m.edgeConsistency;
    c.bandCorrelation = m.bandCorrelation;
    c.edgeContinuity = m.edgeContinuity;
    return c;
}

std::vector<CandidateBox> candidateBoxes(const std::vector<BarcodeCandidate>& candidates) {
    std::vector<CandidateBox> boxes;
    boxes.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const cv::Rect rect = frameRect(candidates[i]);
        boxes.push_back(
            {static_cast<std::int32_t>(i + 1), rect.x, rect.y, rect.width, rect.height});
    }
    return boxes;
}

}  // namespace lumenfold
