#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "base/ScanTypes.h"
#include "base/Ticks.h"
#include "engine/WorkerPool.h"
#include "locate/BarcodeCandidate.h"
#include "scan/ScanBudget.h"
#include "scan/VariantChains.h"

namespace cv {
class CLAHE;
}

namespace lumenfold {

/// Time one serial try (deep chain and perspective outline) may take.
inline constexpr Ticks kSerialTryTicks = millisecondsToTicks(55);

/// What one run of the region decode cascade works on.
struct RegionCascadeInputs {
    cv::Mat image;                             ///< grey image the candidates refer to
    std::vector<BarcodeCandidate> candidates;  ///< best first
    std::string label;                         ///< e.g. "条码定位"; the region number follows it
    std::string suffix;                        ///< appended after the number (and "-斜角定位")
    int maxRegions = 4;
    int serialTries = 0;
    bool hardMode = false;
    cv::Point cropOffset;  ///< added to published boxes when image is the frame's central crop
    std::uint64_t regionPickCounter = 0;  ///< rotates the wildcard region across frames
    /// Publishes the candidates' preview boxes (the engine drops them for a stale scan).
    std::function<void(std::vector<CandidateBox>)> publish;
};

/// What one run read and the counter the next run starts from.
struct RegionCascadeResult {
    DecodeAttempt read;                       ///< the strong read, or empty
    DecodeAttempt pendingLoose;               ///< the first weak read of the deep tries, or empty
    std::uint64_t nextRegionPickCounter = 0;  ///< advanced when a wildcard region was chosen
};

/// The regions to rectify and the counter after choosing them.
struct RegionChoice {
    std::vector<int> indices;  ///< into the candidate list
    std::uint64_t nextCounter = 0;
};

/// The first maxRegions - 1 candidates and one wildcard chosen by the counter among the rest
/// (the counter then advances by one), or simply the first maxRegions.
RegionChoice chooseRegions(std::size_t candidateCount, int maxRegions, std::uint64_t counter);

/// Label of a region: label, 1-based number, "-斜角定位" for rotated-copy candidates, suffix.
std::string regionLabel(std::string_view label, int index, bool fromRotatedCopy,
                        std::string_view suffix);

/// Publishes the candidates' boxes, rectifies the chosen regions and decodes them on up to two
/// worker threads (first read wins), then, in hard mode, tries the first serialTries crops
/// with the deep variant chain (55 ms each) and their perspective outline, on the calling
/// thread with its clahe. No new work starts once the budget ends. A worker's exception is
/// thrown again here after every worker has ended.
RegionCascadeResult runRegionDecodeCascade(const RegionCascadeInputs& inputs,
                                           const ScanBudget& budget, cv::CLAHE& clahe,
                                           const GrayDecoder& decoder = decodeGray,
                                           const ThreadStarter& start = startThread);

}  // namespace lumenfold
