#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <ZXing/ReaderOptions.h>
#include <opencv2/core/mat.hpp>
#include <opencv2/imgproc.hpp>

#include "base/DecodedFrame.h"
#include "base/ScanTypes.h"
#include "base/Ticks.h"
#include "locate/BarcodeCandidate.h"
#include "engine/RegionDecodeCascade.h"

namespace lumenfold {

/// The reader option sets of one frame.
struct FrameOptions {
    ZXing::ReaderOptions strict;
    ZXing::ReaderOptions loose;
    ZXing::ReaderOptions quick;
    ZXing::ReaderOptions qr;
};

/// Publishes preview boxes of the current frame (ignored once a new scan started).
using BoxPublisher = std::function<void(std::vector<CandidateBox>)>;

/// The passes the scan cascade orchestrates. The product uses realCascadePasses(); tests
/// substitute doubles to observe which pass runs when.
class CascadePasses {
  public:
    virtual ~CascadePasses() = default;

    /// One plain read of a grey image.
    virtual std::string decode(const cv::Mat& grey, const ZXing::ReaderOptions& options) = 0;

    /// Orientation-consistent localization of the whole grey frame and its decode batch on
    /// two workers (100 ms); publishes the selected candidates' boxes before decoding.
    virtual DecodeAttempt orientationStage(const cv::Mat& grey, std::int32_t& pickCounter,
                                           const BoxPublisher& publish) = 0;

    /// The morphological finders and the window finder, each at its working width.
    virtual std::vector<BarcodeCandidate> morphCandidates(const cv::Mat& grey, int width) = 0;
    virtual std::vector<BarcodeCandidate> skewedMorphCandidates(const cv::Mat& grey, int width) = 0;
    virtual std::vector<BarcodeCandidate> looseCandidates(const cv::Mat& grey, int width) = 0;
    virtual std::vector<BarcodeCandidate> windowCandidates(const cv::Mat& grey, int width) = 0;

    /// Rectifies and decodes the best candidate regions (parallel, then serial in hard mode).
    virtual DecodeAttempt regionCascade(const RegionCascadeCall& call) = 0;

    /// Focus tiles of the whole grey frame.
    virtual DecodeAttempt focusTiles(const cv::Mat& grey, Ticks deadline,
                                     std::int32_t& tileRotation, std::string_view suffix,
                                     cv::CLAHE& clahe, const ZXing::ReaderOptions& options) = 0;

    /// Preferred regions of a scan region within the deep-pass budget.
    virtual DecodeAttempt preferredRegions(const cv::Mat& region, Ticks deepStart, Ticks budget,
                                           std::string_view suffix, cv::CLAHE& clahe,
                                           const ZXing::ReaderOptions& options) = 0;

    /// Near-vertical codes and the JD QR fallback in a wide central crop of the frame.
    virtual DecodeAttempt extendedVerticalPass(const DecodedFrame& frame,
                                               const FrameOptions& options, cv::CLAHE& clahe) = 0;
};

}  // namespace lumenfold
