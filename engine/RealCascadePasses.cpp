/*
 * Connects the scan cascade to the real localization and decoding functions. Apart from
 * orientationStage, which locates, publishes and decodes in turn, the overrides forward their
 * arguments and add at most a fixed limit. The class holds no state of its own, so rotation
 * counters, budgets and the CLAHE object come from the caller with each call. The two factories at
 * the end are the way to obtain it, alone or already inside a ScanCascade.
 */
#include <memory>

#include "engine/ExtendedVerticalPass.h"
#include "engine/FocusRegions.h"
#include "engine/OrientationDecode.h"
#include "engine/ProfilePass.h"
#include "engine/RegionDecodeCascade.h"
#include "engine/ScanCascade.h"
#include "engine/SmallQrPass.h"
#include "locate/MorphFinders.h"
#include "locate/OrientedBlobs.h"
#include "locate/WindowFinder.h"
#include "scan/BarcodeReader.h"

namespace lumenfold {
namespace {

// The cascade's passes over the real localization and decoding code.
class RealCascadePasses final : public CascadePasses {
  public:
    std::string decode(const cv::Mat& grey, ReaderMode mode) override {
        return decodeGray(grey, mode);
    }
    OrientationDecodeResult orientationStage(const cv::Mat& grey, std::uint64_t pickCounter,
                                             const ScanBudget& budget,
                                             const BoxPublisher& publish) override {
        // Locating takes no budget; only the decoding below is bound by it.
        std::vector<BarcodeCandidate> candidates = locateOrientedCandidates(grey);
        // The boxes go out before decoding starts, so they are published even if nothing reads.
        // With no candidates publish is not called at all.
        if (!candidates.empty()) {
            publish(candidateBoxes(candidates));
        }
        OrientationDecodeResult result =
            decodeOrientedCandidates(grey, candidates, pickCounter, budget);
        // The list may be moved only now: the decode batch refers to it while the workers run.
        // decodeOrientedCandidates leaves this field empty, so it is filled in here.
        result.candidates = std::move(candidates);
        return result;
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
    RegionCascadeResult regionCascade(const RegionCascadeInputs& inputs, const ScanBudget& budget,
                                      cv::CLAHE& clahe) override {
        return runRegionDecodeCascade(inputs, budget, clahe);
    }
    FocusTilesResult focusTiles(const cv::Mat& grey, std::int32_t tileRotation,
                                std::string_view suffix, const ScanBudget& budget,
                                cv::CLAHE& clahe) override {
        return decodeFocusTiles(grey, tileRotation, suffix, budget, clahe);
    }
    DecodeAttempt preferredRegions(const cv::Mat& region, std::string_view suffix,
                                   const ScanBudget& budget, cv::CLAHE& clahe) override {
        return decodePreferredRegions(region, suffix, budget, clahe);
    }
    std::vector<BarcodeCandidate> fineOrientedCandidates(const cv::Mat& grey) override {
        return locateFineOrientedCandidates(grey);
    }
    DecodeAttempt profileDecode(const cv::Mat& image,
                                const std::vector<BarcodeCandidate>& candidates,
                                std::string_view label, const ScanBudget& budget) override {
        // The cap on candidates is fixed here and not passed in by the cascade; those after it in
        // the list are not tried, so the list's order matters.
        return decodeCandidateProfiles(image, candidates, cascade::kProfileCandidates, label,
                                       budget);
    }
    SmallQrResult smallQrDecode(const cv::Mat& grey, std::uint64_t firstTry, std::string_view label,
                                const ScanBudget& budget) override {
        return decodeSmallQrRegions(grey, cascade::kSmallQrRegions, firstTry, label, budget);
    }
    DecodeAttempt extendedVerticalPass(const DecodedFrame& frame, const ScanBudget& budget,
                                       cv::CLAHE& clahe) override {
        // The namespace qualifier is needed: inside the class the plain name finds this member
        // first, and the call would recurse without end.
        return lumenfold::extendedVerticalPass(frame, budget, clahe);
    }
};

}  // namespace

// The class is local to this file, so callers hold it through the CascadePasses interface and own
// the object returned.
std::unique_ptr<CascadePasses> makeRealCascadePasses() {
    return std::make_unique<RealCascadePasses>();
}

// The cascade takes ownership of its passes, so each scanner made here has a set of its own.
std::unique_ptr<FrameScanner> makeScanCascade() {
    return std::make_unique<ScanCascade>(makeRealCascadePasses());
}

}  // namespace lumenfold
