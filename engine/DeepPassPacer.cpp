/*
 * Reduces a frame to a coarse brightness grid and compares grids to space out decoding work on a
 * still scene. The two earns queries only read state; after a pass runs, the caller reports it
 * through deepPassRan, quickLookRan or readQuickly, which set the next rest. Both kinds of pass
 * keep their own reference, time and rest but share one barcode-like flag.
 */
#include "engine/DeepPassPacer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "scan/FrameView.h"

namespace lumenfold {

using namespace pacing;

cv::Mat sceneCopy(const DecodedFrame& frame) {
    const cv::Mat bgra = bgraView(frame);
    if (bgra.empty()) {
        return {};
    }
    // Rounds to the nearest cell count, so 1920 x 1080 gives 64 x 36; the cells then stretch or
    // shrink slightly to cover the whole frame.
    const int cols = std::max(1, (bgra.cols + kSceneCellPixels / 2) / kSceneCellPixels);
    const int rows = std::max(1, (bgra.rows + kSceneCellPixels / 2) / kSceneCellPixels);
    // Every kSceneSampleStep-th pixel of every kSceneSampleStep-th row: a 30 px cell still
    // averages 100 of them, and the copy reads a ninth of the frame.
    std::vector<int> cellOfColumn;
    for (int x = 0; x < bgra.cols; x += kSceneSampleStep) {
        cellOfColumn.push_back(x * cols / bgra.cols);
    }
    std::vector<double> sums(static_cast<std::size_t>(cols) * rows, 0.0);
    std::vector<int> counts(sums.size(), 0);
    for (int y = 0; y < bgra.rows; y += kSceneSampleStep) {
        const std::uint8_t* row = bgra.ptr<std::uint8_t>(y);
        const std::size_t first = static_cast<std::size_t>(y * rows / bgra.rows) * cols;
        for (std::size_t i = 0; i < cellOfColumn.size(); ++i) {
            const std::uint8_t* p = row + i * kSceneSampleStep * 4;
            // Grey as B + 2 G + R, in quarters.
            const std::size_t cell = first + static_cast<std::size_t>(cellOfColumn[i]);
            sums[cell] += p[0] + 2 * p[1] + p[2];
            ++counts[cell];
        }
    }
    cv::Mat scene(rows, cols, CV_32F);
    for (std::size_t cell = 0; cell < sums.size(); ++cell) {
        scene.at<float>(static_cast<int>(cell)) =
            static_cast<float>(sums[cell] / (4.0 * std::max(1, counts[cell])));
    }
    return scene;
}

int changedCells(const cv::Mat& reference, const cv::Mat& now) {
    if (reference.size() != now.size() || reference.type() != now.type()) {
        return static_cast<int>(std::max(reference.total(), now.total()));
    }
    const double referenceMean = cv::mean(reference)[0];
    // With means of 100 and 110 the gain is 1.1: a cell of 50 is expected at 55, so 58 is
    // unchanged and 62 counts. A nearly black reference keeps gain 1, since the ratio would blow
    // up.
    const double gain = referenceMean > 1.0 ? cv::mean(now)[0] / referenceMean : 1.0;
    cv::Mat difference;
    cv::absdiff(now, reference * gain, difference);
    return cv::countNonZero(difference > kCellLevels);
}

bool DeepPassPacer::changed(const cv::Mat& reference, const cv::Mat& scene) {
    return reference.empty() || changedCells(reference, scene) >= kChangedCells;
}

bool DeepPassPacer::earnsDeepPass(const cv::Mat& scene, Ticks now) const {
    return barcodeLike_ || changed(reference_, scene) || now - lastDeepPass_ >= rest_;
}

bool DeepPassPacer::earnsQuickLook(const cv::Mat& scene, Ticks now) const {
    return barcodeLike_ || changed(quickReference_, scene) || now - lastQuickLook_ >= quickRest_;
}

void DeepPassPacer::deepPassRan(cv::Mat scene, Ticks now, bool barcodeLike) {
    // Judged against the previous flag and reference, so this must come before they are
    // overwritten below.
    const bool quiet = !barcodeLike && !barcodeLike_ && !changed(reference_, scene);
    // Starting from 0, the clamp lifts the first quiet rest to 125 ms; after 8 s, doubling to 16 s
    // is capped at 10 s.
    rest_ = quiet ? std::clamp(2 * rest_, kFirstRest, kMaxRest) : 0;
    // Its quick look found nothing either: it counts as one.
    const bool quickQuiet = !barcodeLike && !barcodeLike_ && !changed(quickReference_, scene);
    quickRest_ = quickQuiet ? std::clamp(2 * quickRest_, kFirstQuickRest, kMaxQuickRest) : 0;
    quickReference_ = scene;
    lastQuickLook_ = now;
    reference_ = std::move(scene);
    lastDeepPass_ = now;
    barcodeLike_ = barcodeLike;
}

void DeepPassPacer::quickLookRan(cv::Mat scene, Ticks now) {
    // The flag is only read here; a deep pass or reset clears it.
    const bool quiet = !barcodeLike_ && !changed(quickReference_, scene);
    quickRest_ = quiet ? std::clamp(2 * quickRest_, kFirstQuickRest, kMaxQuickRest) : 0;
    quickReference_ = std::move(scene);
    lastQuickLook_ = now;
}

void DeepPassPacer::readQuickly() {
    barcodeLike_ = true;
    rest_ = 0;
    quickRest_ = 0;
}

// Empty references count as changed, so the next frame earns both passes.
void DeepPassPacer::reset() {
    *this = DeepPassPacer{};
}

}  // namespace lumenfold
