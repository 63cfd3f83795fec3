#include "engine/ExtendedVerticalPass.h"

#include <algorithm>
#include <cmath>
#include <format>

#include "locate/CandidateSelection.h"
#include "locate/MorphFinders.h"
#include "locate/Rectify.h"
#include "scan/ImagePrep.h"

namespace lumenfold {
namespace {

constexpr std::size_t kMaxVerticalTries = 2;

}  // namespace

cv::Rect extendedPassRect(int frameWidth, int frameHeight) {
    const int w = std::max(1, frameWidth * 94 / 100);
    const int h = std::max(1, frameHeight * 75 / 100);
    return {(frameWidth - w) / 2, (frameHeight - h) / 2, w, h};
}

std::vector<std::size_t> verticalTryPositions(const std::vector<BarcodeCandidate>& selected) {
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < selected.size() && positions.size() < kMaxVerticalTries; ++i) {
        if (std::abs(normalizedAxisAngle(selected[i])) >= 67.5 && selected[i].transitions >= 10) {
            positions.push_back(i);
        }
    }
    return positions;
}

DecodeAttempt extendedVerticalPass(const DecodedFrame& frame, const ScanBudget& budget,
                                   cv::CLAHE& clahe, const GrayDecoder& decoder) {
    const cv::Mat wide = cropToGray(frame, extendedPassRect(frame.width, frame.height));
    const cv::Mat crop = shrinkToWidth(wide, 640);

    std::vector<BarcodeCandidate> selected = findMorphCandidates(crop, 640);
    std::vector<BarcodeCandidate> loosely = findLooseCandidates(crop, 640);
    selected.insert(selected.end(), loosely.begin(), loosely.end());
    refineAndSelectCandidates(crop, selected);

    const ScanBudget vertical = budget.within(kVerticalTryTicks);
    for (const std::size_t i : verticalTryPositions(selected)) {
        if (!vertical.allows()) {
            break;
        }
        const cv::Mat upright = rectifyCandidate(crop, selected[i], 1.76, 2.4);
        DecodeAttempt attempt = decodeVariantChain(upright, ReaderMode::Quick, ReaderMode::Loose,
                                                   clahe, std::format("扩展竖码定位{}", i + 1),
                                                   false, vertical, false, decoder);
        if (!attempt.text.empty()) {
            return attempt;
        }
    }

    std::string text = decoder(crop, ReaderMode::Qr);
    if (text.empty()) {
        // At 640 columns a waybill QR code printed at 2-3 px per module in a Full HD frame
        // falls near one pixel per module, and a label near the frame's edge lies outside the
        // crop; one more read of the whole frame at up to 1920 columns reads both for about
        // 10 ms (the pass runs at most every 120 ms, and only while nothing is read).
        const cv::Mat whole = cropToGray(frame, cv::Rect(0, 0, frame.width, frame.height));
        text = decoder(shrinkToWidth(whole, kQrWholeWidth), ReaderMode::Qr);
    }
    if (!text.empty()) {
        return {std::move(text), "京东二维码兜底", true};
    }
    return {};
}

}  // namespace lumenfold
