#include <memory>

#include "engine/ExtendedVerticalPass.h"
#include "locate/MorphFinders.h"
#include "engine/OrientationDecode.h"
#include "locate/OrientedBlobs.h"
#include "engine/RegionDecodeCascade.h"
#include "locate/WindowFinder.h"
#include "scan/BarcodeReader.h"
#include "engine/FocusRegions.h"
#include "engine/ScanCascade.h"

namespace lumenfold {
namespace {

// The cascade's passes over the real localization and decoding code.
class RealCascadePasses final : public CascadePasses {
  public:
    std::string decode(const cv::Mat& grey, const ZXing::ReaderOptions& options) override {
        return decodeGray(grey, options);
    }
    DecodeAttempt orientationStage(const cv::Mat& grey, std::int32_t& pickCounter,
                                   const BoxPublisher& publish) override {
        const std::vector<BarcodeCandidate> candidates = locateOrientedCandidates(grey);
        if (!candidates.empty()) {
            publish(candidateBoxes(candidates));
        }
        // The cascade advances the counter once per frame itself.
        std::uint64_t offset = static_cast<std::uint32_t>(pickCounter);
        return decodeOrientedCandidates(grey, candidates, offset);
    }
    std::vector<BarcodeCandidate> morphCandidates(const cv::Mat& grey, int width) override {
        return findMorphCandidates(grey, width);
    }
    std::vector<BarcodeCandidate> skewedMorphCandidates(const cv::Mat& grey, int width) override {
        return findSkewedMorphCandidates(grey, width);
    }
    std::vector<BarcodeCandidate> looseCandidates(const cv::Mat& grey, int width) override {
        return findLooseCandidates(grey, width);
    }
    std::vector<BarcodeCandidate> windowCandidates(const cv::Mat& grey, int width) override {
        return findWindowCandidates(grey, width);
    }
    DecodeAttempt regionCascade(const RegionCascadeCall& call) override {
        return runRegionDecodeCascade(call);
    }
    DecodeAttempt focusTiles(const cv::Mat& grey, Ticks deadline, std::int32_t& tileRotation,
                             std::string_view suffix, cv::CLAHE& clahe,
                             const ZXing::ReaderOptions& options) override {
        return decodeFocusTiles(grey, deadline, tileRotation, suffix, clahe, options);
    }
    DecodeAttempt preferredRegions(const cv::Mat& region, Ticks deepStart, Ticks budget,
                                   std::string_view suffix, cv::CLAHE& clahe,
                                   const ZXing::ReaderOptions& options) override {
        return decodePreferredRegions(region, deepStart, budget, suffix, clahe, options);
    }
    DecodeAttempt extendedVerticalPass(const DecodedFrame& frame, const FrameOptions& options,
                                       cv::CLAHE& clahe) override {
        return lumenfold::extendedVerticalPass(frame, options.quick, options.loose, options.qr,
                                               clahe);
    }
};

}  // namespace

std::unique_ptr<FrameScanner> makeScanCascade() {
    return std::make_unique<ScanCascade>(std::make_unique<RealCascadePasses>());
}

}  // namespace lumenfold
