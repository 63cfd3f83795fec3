#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <ZXing/ReaderOptions.h>
#include <opencv2/core/mat.hpp>
#include <opencv2/imgproc.hpp>

#include "base/ScanTypes.h"
#include "base/Ticks.h"
#include "locate/BarcodeCandidate.h"
#include "scan/VariantChains.h"

namespace lumenfold {

/// One run of the region decode cascade with the per-frame state it may touch. The pointers
/// refer to the caller's state and must outlive the run.
struct RegionCascadeCall {
    const cv::Mat* image = nullptr;  ///< grey image the candidates refer to
    const std::vector<BarcodeCandidate>* candidates = nullptr;
    std::string label;   ///< e.g. "条码定位"; the region number follows it
    std::string suffix;  ///< appended after the number (and "-斜角定位")
    int maxRegions = 4;
    int serialTries = 0;
    Ticks deadline = 0;  ///< no new work starts at or after it
    bool hardMode = false;
    cv::Point cropOffset;  ///< added to published boxes when image is the frame's central crop
    std::int32_t* regionPickCounter = nullptr;  ///< rotates the wildcard region across frames
    DecodeAttempt* pendingLoose = nullptr;      ///< first weak read of the frame, if empty
    cv::CLAHE* clahe = nullptr;                 ///< the engine thread's, for the serial tries
    const ZXing::ReaderOptions* strict = nullptr;
    const ZXing::ReaderOptions* loose = nullptr;
    /// Publishes the candidates' preview boxes (the engine drops them for a stale scan).
    std::function<void(std::vector<CandidateBox>)> publish;
};

/// Indices of the candidates to rectify: the first maxRegions - 1 and one wildcard chosen by
/// the counter among the rest (the counter then advances), or simply the first maxRegions.
std::vector<int> chooseRegions(std::size_t candidateCount, int maxRegions,
                               std::int32_t& regionPickCounter);

/// Label of a region: label, 1-based number, "-斜角定位" for rotated-copy candidates, suffix.
std::string regionLabel(std::string_view label, int index, bool fromRotatedCopy,
                        std::string_view suffix);

/// The candidate's perspective outline enlarged 44 % along its axis and 140 % across it and
/// warped upright; empty when the candidate has no outline.
cv::Mat rectifyQuad(const cv::Mat& source, const BarcodeCandidate& candidate);

/// Publishes the candidates' boxes, rectifies the chosen regions and decodes them on up to two
/// worker threads (first read wins), then, in hard mode, tries the first serialTries crops
/// with the deep variant chain and their perspective outline. Returns the strong read or an
/// empty attempt; a weak deep read goes to pendingLoose. A worker's exception is raised again
/// here after both workers have ended.
DecodeAttempt runRegionDecodeCascade(const RegionCascadeCall& call,
                                     const GrayDecoder& decoder = decodeGray);

}  // namespace lumenfold
