#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "base/DecodedFrame.h"
#include "base/ScanTypes.h"
#include "engine/FocusRegions.h"
#include "engine/OrientationDecode.h"
#include "engine/RegionDecodeCascade.h"
#include "engine/SmallQrPass.h"
#include "locate/BarcodeCandidate.h"
#include "scan/BarcodeReader.h"
#include "scan/ScanBudget.h"

namespace cv {
class CLAHE;
}

namespace lumenfold {

/// Publishes preview boxes of the current frame (ignored once a new scan started).
using BoxPublisher = std::function<void(std::vector<CandidateBox>)>;

/// The passes the scan cascade orchestrates. The product uses realCascadePasses(); tests
/// substitute doubles to observe which pass runs when. Every pass that may stop early gets
/// its budget from the cascade, on the cascade's clock.
class CascadePasses {
  public:
    virtual ~CascadePasses() = default;

    /// One plain read of a grey image.
    virtual std::string decode(const cv::Mat& grey, ReaderMode mode) = 0;

    /// Orientation-consistent localization of the whole grey frame and its decode batch on
    /// two workers (100 ms of budget); publishes the selected candidates' boxes before
    /// decoding. Returns the read, the pick counter of the next batch and the candidates.
    virtual OrientationDecodeResult orientationStage(const cv::Mat& grey, std::uint64_t pickCounter,
                                                     const ScanBudget& budget,
                                                     const BoxPublisher& publish) = 0;

    /// The morphological finders and the window finder, each at its working width.
    virtual std::vector<BarcodeCandidate> morphCandidates(const cv::Mat& grey, int width) = 0;
    virtual std::vector<BarcodeCandidate> skewedMorphCandidates(const cv::Mat& grey, int width) = 0;
    virtual std::vector<BarcodeCandidate> looseCandidates(const cv::Mat& grey, int width) = 0;
    virtual std::vector<BarcodeCandidate> windowCandidates(const cv::Mat& grey, int width) = 0;

    /// Rectifies and decodes the best candidate regions (parallel, then serial in hard mode).
    virtual RegionCascadeResult regionCascade(const RegionCascadeInputs& inputs,
                                              const ScanBudget& budget, cv::CLAHE& clahe) = 0;

    /// Focus tiles of the whole grey frame.
    virtual FocusTilesResult focusTiles(const cv::Mat& grey, std::int32_t tileRotation,
                                        std::string_view suffix, const ScanBudget& budget,
                                        cv::CLAHE& clahe) = 0;

    /// Preferred regions of a scan region within the deep pass's budget.
    virtual DecodeAttempt preferredRegions(const cv::Mat& region, std::string_view suffix,
                                           const ScanBudget& budget, cv::CLAHE& clahe) = 0;

    /// Orientation-consistent localization of the whole grey frame at full size, for bars
    /// of about one pixel per module (locateFineOrientedCandidates).
    virtual std::vector<BarcodeCandidate> fineOrientedCandidates(const cv::Mat& grey) = 0;

    /// The grey-profile decoder on the first few candidates of image (the deep pass's last
    /// try, for bars too fine for the binarizing reader).
    virtual DecodeAttempt profileDecode(const cv::Mat& image,
                                        const std::vector<BarcodeCandidate>& candidates,
                                        std::string_view label, const ScanBudget& budget) = 0;

    /// The QR reader on enlarged small-QR patches of the grey frame (the deep pass's try for
    /// QR modules of about two pixels); firstTry rotates its prepared copies between frames.
    virtual SmallQrResult smallQrDecode(const cv::Mat& grey, std::uint64_t firstTry,
                                        std::string_view label, const ScanBudget& budget) = 0;

    /// Near-vertical codes and the JD QR fallback in a wide central crop of the frame.
    virtual DecodeAttempt extendedVerticalPass(const DecodedFrame& frame, const ScanBudget& budget,
                                               cv::CLAHE& clahe) = 0;
};

}  // namespace lumenfold
