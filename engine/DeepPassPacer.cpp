#include "engine/DeepPassPacer.h"

#include <algorithm>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "scan/FrameView.h"

namespace lumenfold {

using namespace pacing;

cv::Mat sceneCopy(const DecodedFrame& frame) {
    const cv::Mat bgra = bgraView(frame);
    if (bgra.empty()) {
        return {};
    }
    const cv::Size cells(std::max(1, (bgra.cols + kSceneCellPixels / 2) / kSceneCellPixels),
                         std::max(1, (bgra.rows + kSceneCellPixels / 2) / kSceneCellPixels));
    cv::Mat small;
    cv::resize(bgra, small, cells, 0, 0, cv::INTER_AREA);
    cv::Mat grey;
    cv::cvtColor(small, grey, cv::COLOR_BGRA2GRAY);
    cv::Mat scene;
    grey.convertTo(scene, CV_32F);
    return scene;
}

int changedCells(const cv::Mat& reference, const cv::Mat& now) {
    if (reference.size() != now.size() || reference.type() != now.type()) {
        return static_cast<int>(std::max(reference.total(), now.total()));
    }
    const double referenceMean = cv::mean(reference)[0];
    const double gain = referenceMean > 1.0 ? cv::mean(now)[0] / referenceMean : 1.0;
    cv::Mat difference;
    cv::absdiff(now, reference * gain, difference);
    return cv::countNonZero(difference > kCellLevels);
}

bool DeepPassPacer::changed(const cv::Mat& scene) const {
    return reference_.empty() || changedCells(reference_, scene) >= kChangedCells;
}

bool DeepPassPacer::earnsDeepPass(const cv::Mat& scene, Ticks now) const {
    return barcodeLike_ || changed(scene) || now - lastDeepPass_ >= rest_;
}

void DeepPassPacer::deepPassRan(cv::Mat scene, Ticks now, bool barcodeLike) {
    const bool quiet = !barcodeLike && !barcodeLike_ && !changed(scene);
    rest_ = quiet ? std::clamp(2 * rest_, kFirstRest, kMaxRest) : 0;
    reference_ = std::move(scene);
    lastDeepPass_ = now;
    barcodeLike_ = barcodeLike;
}

void DeepPassPacer::readQuickly() {
    barcodeLike_ = true;
    rest_ = 0;
}

void DeepPassPacer::reset() {
    *this = DeepPassPacer{};
}

}  // namespace lumenfold
