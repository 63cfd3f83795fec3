/*
 * Turns barcode candidates into rectified crops and decodes them in two phases, cheap first. The
 * candidates' boxes are published, then a few regions are cut into crops that both phases share.
 * In the parallel phase, workers draw crops from one atomic counter until a strong read, the end
 * of the crops or the end of the budget. Only if that reads nothing, and only in hard mode, does
 * the calling thread go through the leading crops again with the deep chain. The pick counter
 * travels in through the inputs and out through the result, so the caller must carry it from run
 * to run.
 */
#include "engine/RegionDecodeCascade.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <format>
#include <utility>

#include "locate/Rectify.h"
#include "scan/ImagePrep.h"

namespace lumenfold {
namespace {

constexpr std::size_t kMaxWorkers = 2;
// Crop proportions: the region itself, and the wider retry with more quiet zone.
constexpr double kLengthFactor = 1.44;
constexpr double kHeightFactor = 2.4;
// Only the length grows for the retry, from 1.44 to 1.76; the height factor is the same in both
// crops.
constexpr double kWideLengthFactor = 1.76;
constexpr double kWideHeightFactor = 2.4;

struct RegionCrop {
    // Position in the candidate list, not among the crops: with regions 0, 1, 2 and 5 chosen, the
    // fourth crop holds 5.
    int index = 0;
    cv::Mat image;
    std::string label;
};

// What the workers of the parallel phase read; they meet at next and at their FirstRead.
struct ParallelPhase {
    const RegionCascadeInputs& inputs;
    const std::vector<RegionCrop>& crops;
    const GrayDecoder& decoder;
    const ScanBudget& budget;
    std::atomic<std::size_t> next{0};
};

// Angles up to 22.5 or from 67.5, by magnitude, always earn the retry. Those between need
// consistent edges: at -45, a consistency of 0.30 is refused and 0.40 passes.
bool wideRetryWorthwhile(const BarcodeCandidate& candidate) {
    const double a = std::abs(normalizedAxisAngle(candidate));
    return a <= 22.5 || a >= 67.5 || candidate.edgeConsistency >= 0.35;
}

void regionDecodeWorker(ParallelPhase& phase, FirstRead& first) {
    // A CLAHE object is not safe to share between threads.
    const cv::Ptr<cv::CLAHE> clahe = makeClahe();
    const ScanBudget budget = phase.budget.alsoStoppedBy(first.stopFlag());
    while (budget.allows()) {
        // The atomic increment hands each crop to one worker only, in the order the regions were
        // chosen.
        const std::size_t i = phase.next.fetch_add(1);
        if (i >= phase.crops.size()) {
            break;
        }
        const RegionCrop& crop = phase.crops[i];
        DecodeAttempt attempt =
            decodeVariantChain(crop.image, ReaderMode::Strict, ReaderMode::Loose, *clahe,
                               crop.label, false, budget, false, phase.decoder);
        // The chain may have come back empty because the budget ended, so it is asked again before
        // another crop is cut.
        if (attempt.text.empty() && budget.allows()) {
            const BarcodeCandidate& candidate = phase.inputs.candidates[crop.index];
            if (wideRetryWorthwhile(candidate)) {
                const cv::Mat wide = rectifyCandidate(phase.inputs.image, candidate,
                                                      kWideLengthFactor, kWideHeightFactor);
                std::string text = phase.decoder(wide, ReaderMode::Strict);
                if (!text.empty()) {
                    attempt = {std::move(text), crop.label + "-宽静区原图", true};
                }
            }
        }
        // The shallow chain never reads weakly; a weak read would not count here.
        if (!attempt.text.empty() && attempt.strong) {
            first.offer(std::move(attempt));
            break;
        }
    }
}

}  // namespace

// With 10 candidates, maxRegions 4 and counter 9, the span is 7 and 9 % 7 = 2, giving 0, 1, 2 and
// 3 + 2 = 5; the next counter is 10. With maxRegions 1 there is no wildcard, so the best candidate
// is taken and the counter stays.
RegionChoice chooseRegions(std::size_t candidateCount, int maxRegions, std::uint64_t counter) {
    const int n = static_cast<int>(candidateCount);
    const int a = std::min(maxRegions, n);
    RegionChoice choice;
    choice.nextCounter = counter;
    if (a < n && a > 1) {
        for (int i = 0; i < a - 1; ++i) {
            choice.indices.push_back(i);
        }
        const auto span = static_cast<std::uint64_t>(n - a + 1);
        choice.indices.push_back((a - 1) + static_cast<int>(counter % span));
        ++choice.nextCounter;
    } else {
        for (int i = 0; i < a; ++i) {
            choice.indices.push_back(i);
        }
    }
    return choice;
}

std::string regionLabel(std::string_view label, int index, bool fromRotatedCopy,
                        std::string_view suffix) {
    return std::format("{}{}{}{}", label, index + 1, fromRotatedCopy ? "-斜角定位" : "", suffix);
}

RegionCascadeResult runRegionDecodeCascade(const RegionCascadeInputs& inputs,
                                           const ScanBudget& budget, cv::CLAHE& clahe,
                                           const GrayDecoder& decoder, const ThreadStarter& start) {
    RegionCascadeResult result;
    // Set before the early return, so a run without candidates hands the counter back unchanged
    // instead of restarting the rotation at 0.
    result.nextRegionPickCounter = inputs.regionPickCounter;
    const std::vector<BarcodeCandidate>& candidates = inputs.candidates;
    if (candidates.empty()) {
        return result;
    }
    // Only these copies are shifted; the candidates keep the coordinates of inputs.image, which
    // the rectifying below relies on.
    std::vector<CandidateBox> boxes = candidateBoxes(candidates);
    for (CandidateBox& box : boxes) {
        box.x += inputs.cropOffset.x;
        box.y += inputs.cropOffset.y;
    }
    if (inputs.publish) {
        inputs.publish(std::move(boxes));
    }

    const RegionChoice choice =
        chooseRegions(candidates.size(), inputs.maxRegions, inputs.regionPickCounter);
    result.nextRegionPickCounter = choice.nextCounter;
    std::vector<RegionCrop> crops;
    for (const int o : choice.indices) {
        // A budget that ends here leaves a shorter crop list, and the counter has still moved on.
        if (!budget.allows()) {
            break;
        }
        const BarcodeCandidate& candidate = candidates[o];
        crops.push_back({o, rectifyCandidate(inputs.image, candidate, kLengthFactor, kHeightFactor),
                         regionLabel(inputs.label, o, candidate.fromRotatedCopy, inputs.suffix)});
    }

    if (!crops.empty() && budget.allows()) {
        ParallelPhase phase{inputs, crops, decoder, budget};
        result.read = runFirstRead(
            std::min(crops.size(), kMaxWorkers),
            [&phase](FirstRead& first) { regionDecodeWorker(phase, first); }, start);
        if (!result.read.text.empty()) {
            return result;
        }
    }

    if (!inputs.hardMode) {
        return result;
    }
    // A negative serialTries is raised to 0 first; converted to size_t as it is, it would become
    // huge and select every crop.
    const std::size_t serial = std::min<std::size_t>(crops.size(), std::max(inputs.serialTries, 0));
    for (std::size_t k = 0; k < serial && budget.allows(); ++k) {
        const RegionCrop& crop = crops[k];
        // The deep chain and the perspective outline share this one slice, so a slow chain can
        // leave the outline no time.
        const ScanBudget tryBudget = budget.within(kSerialTryTicks);
        DecodeAttempt attempt =
            decodeVariantChain(crop.image, ReaderMode::Strict, ReaderMode::Loose, clahe, crop.label,
                               true, tryBudget, true, decoder);
        if (!attempt.text.empty() && attempt.strong) {
            result.read = std::move(attempt);
            return result;
        }
        // A weak read is kept aside without ending the search, and later weak ones do not replace
        // it.
        if (!attempt.text.empty() && result.pendingLoose.text.empty()) {
            result.pendingLoose = std::move(attempt);
        }
        const BarcodeCandidate& candidate = candidates[crop.index];
        if (candidate.hasPerspective && tryBudget.allows()) {
            DecodeAttempt quad = decodeVariantChain(
                rectifyQuad(inputs.image, candidate), ReaderMode::Strict, ReaderMode::Loose, clahe,
                crop.label + "-透视拉正", false, tryBudget, false, decoder);
            // A weak read of the outline is dropped, not kept as pending.
            if (!quad.text.empty() && quad.strong) {
                result.read = std::move(quad);
                return result;
            }
        }
    }
    return result;
}

}  // namespace lumenfold
