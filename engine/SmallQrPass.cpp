#include "engine/SmallQrPass.h"

#include <algorithm>
#include <array>
#include <format>
#include <string>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "locate/SmallQrRegions.h"
#include "scan/BarcodeReader.h"

namespace lumenfold {
namespace {

// Two enlargements a little apart: the reader's module estimate from its finder patterns
// fails at some sizes and not at others near them.
constexpr std::array<double, 3> kEnlargements{2.5, 3.0, 3.5};

// The thresholded tries work on the smallest enlargement (cheapest, and enough for the
// reader once the modules are black and white).
constexpr double kThresholdEnlargement = 2.5;

// Local mean window in source pixels: four to eight modules at the sizes this pass is for,
// so that it always holds ink and paper, yet narrow enough to follow glare across the patch.
constexpr int kLocalWindowPx = 12;

cv::Rect withQuietZone(const cv::Rect& box, const cv::Rect& image) {
    // Half the patch's side on every side: the quiet zone and the code's parts the texture
    // mask left out.
    const int margin = std::max(box.width, box.height) / 2;
    return cv::Rect(box.x - margin, box.y - margin, box.width + 2 * margin,
                    box.height + 2 * margin) &
           image;
}

// The thresholds the reader's own binarizer does not try, each on the plain enlargement and
// on a sharpened one (unsharp mask over about half a module, which undoes the blur of camera
// and enlargement that merges neighbouring modules): one threshold for the whole patch (Otsu:
// holds where ink spread makes local averages run with the ink) and a local mean over a few
// modules (holds where glare lifts part of the patch).
struct ThresholdTry {
    bool sharpened;
    bool global;
};
constexpr std::array<ThresholdTry, 4> kThresholdTries{
    {{false, true}, {false, false}, {true, true}, {true, false}}};

cv::Mat sharpen(const cv::Mat& large, double enlargement) {
    cv::Mat blurred;
    cv::GaussianBlur(large, blurred, cv::Size(), 0.6 * enlargement);
    cv::Mat sharp;
    cv::addWeighted(large, 2.0, blurred, -1.0, 0, sharp);
    return sharp;
}

cv::Mat thresholded(const cv::Mat& large, bool global, double enlargement) {
    cv::Mat binary;
    if (global) {
        cv::threshold(large, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    } else {
        const int window = static_cast<int>(kLocalWindowPx * enlargement) | 1;
        cv::adaptiveThreshold(large, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY,
                              window, 0);
    }
    return binary;
}

}  // namespace

DecodeAttempt decodeSmallQrRegions(const cv::Mat& grey, std::size_t maxRegions,
                                   std::string_view label, const ScanBudget& budget) {
    if (!budget.allows()) {
        return {};
    }
    const std::vector<QrRegion> regions = findSmallQrRegions(grey, maxRegions);
    const cv::Rect image(0, 0, grey.cols, grey.rows);
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const cv::Rect crop = withQuietZone(regions[i].box, image);
        for (double enlargement : kEnlargements) {
            if (!budget.allows()) {
                return {};
            }
            cv::Mat large;
            cv::resize(grey(crop), large, cv::Size(), enlargement, enlargement, cv::INTER_CUBIC);
            std::string text = decodeGray(large, ReaderSettings(ReaderMode::Qr));
            if (!text.empty()) {
                return {std::move(text), std::format("{}{}-放大{}", label, i + 1, enlargement),
                        true};
            }
        }
    }
    // Only when no patch read as grey: thresholded copies, every patch again.
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const cv::Rect crop = withQuietZone(regions[i].box, image);
        cv::Mat large;
        cv::Mat sharp;
        for (const ThresholdTry t : kThresholdTries) {
            if (!budget.allows()) {
                return {};
            }
            if (large.empty()) {
                cv::resize(grey(crop), large, cv::Size(), kThresholdEnlargement,
                           kThresholdEnlargement, cv::INTER_CUBIC);
            }
            if (t.sharpened && sharp.empty()) {
                sharp = sharpen(large, kThresholdEnlargement);
            }
            std::string text = decodeGray(
                thresholded(t.sharpened ? sharp : large, t.global, kThresholdEnlargement),
                ReaderSettings(ReaderMode::Qr));
            if (!text.empty()) {
                return {std::move(text),
                        std::format("{}{}-放大{}-{}{}", label, i + 1, kThresholdEnlargement,
                                    t.sharpened ? "锐化" : "", t.global ? "全局阈值" : "局部阈值"),
                        true};
            }
        }
    }
    return {};
}

}  // namespace lumenfold
