#include "engine/ScanCascade.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "locate/CandidateSelection.h"
#include "locate/StripeMeasures.h"
#include "scan/BarcodeReader.h"
#include "scan/ImagePrep.h"

namespace lumenfold {
namespace {

constexpr std::size_t kHistoryLength = 5;
constexpr Ticks kHistoryWindow = 4'000'000;       // 400 ms
constexpr Ticks kExtendedPassAfter = 1'200'000;   // 120 ms
constexpr Ticks kGlobalSearchEvery = 2'500'000;   // 250 ms
constexpr Ticks kRegionGrace = 900'000;           // 90 ms once region candidates exist
constexpr Ticks kFullFrameGrace = 1'200'000;      // 120 ms once full-frame candidates exist
constexpr Ticks kDeepEverySuspected = 2'500'000;  // 250 ms
constexpr Ticks kDeepEvery = 4'000'000;           // 400 ms

// Where a read is stored while the passes run; a later pass runs only while it is empty.
struct FrameResult {
    std::string text;
    std::string label;
    bool strong = false;

    bool found() const { return !text.empty(); }
    void take(DecodeAttempt attempt) {
        if (!attempt.text.empty()) {
            text = std::move(attempt.text);
            label = std::move(attempt.label);
            strong = attempt.strong;
        }
    }
};

std::vector<CandidateBox> offsetBoxes(std::vector<CandidateBox> boxes, cv::Point offset) {
    for (CandidateBox& box : boxes) {
        box.x += offset.x;
        box.y += offset.y;
    }
    return boxes;
}

}  // namespace

cv::Rect scanRegionRect(int width, int height) {
    const int cw = std::max(1, width * 82 / 100);
    const int ch = std::max(1, height * 55 / 100);
    return {(width - cw) / 2, (height - ch) / 2, cw, ch};
}

std::size_t chooseHistoryEntry(const std::deque<HistoryEntry>& history, bool hardMode) {
    if (history.empty()) {
        return 0;
    }
    const std::size_t current = history.size() - 1;
    const HistoryEntry& now = history[current];
    if (!hardMode || now.candidates.empty()) {
        return current;
    }
    std::size_t chosen = current;
    double best = historyScore(now.candidates, now.candidates);
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (now.arrival - history[i].arrival > kHistoryWindow) {
            continue;
        }
        const double score = historyScore(now.candidates, history[i].candidates);
        if (score > best) {
            best = score;
            chosen = i;
        }
    }
    return chosen;
}

ScanCascade::ScanCascade(std::unique_ptr<CascadePasses> passes, TickClock clock)
    : passes_(std::move(passes)), clock_(std::move(clock)), clahe_(makeClahe()) {}

void ScanCascade::resetForNewScan(std::uint64_t generation) {
    haveGeneration_ = true;
    generation_ = generation;
    history_.clear();
    missStreakStart_ = 0;
    lastExtendedPass_ = 0;
    lastGlobalSearch_ = 0;
    lastDeepPass_ = 0;
    regionPickCounter_ = 0;
    orientationPickCounter_ = 0;
    tileRotation_ = 0;
}

DecodeAttempt ScanCascade::scanFrame(const DecodedFrame& frame, std::uint64_t generation,
                                     ScanContext& context) {
    if (!haveGeneration_ || generation != generation_) {
        resetForNewScan(generation);
    }
    const BoxPublisher publishFull = [&](std::vector<CandidateBox> boxes) {
        context.publishOverlay(generation, std::move(boxes));
    };

    const cv::Rect regionRect = scanRegionRect(frame.width, frame.height);
    const cv::Mat region = cropToGray(frame, regionRect);
    const FrameOptions options{strictOptions(), looseOptions(), quickOptions(), qrOptions()};
    const Ticks frameStart = clock_();
    FrameResult result;
    result.label = "快速原图";

    // Fast pass: the common case costs one crop, one shrink and one decoder call.
    const cv::Mat region1600 = shrinkToWidth(region, 1600);
    result.text = passes_->decode(region1600, options.strict);
    result.strong = result.found();

    const bool extendedAllowed = !result.found() && missStreakStart_ != 0 &&
                                 frameStart - missStreakStart_ >= kExtendedPassAfter &&
                                 frameStart - lastExtendedPass_ >= kExtendedPassAfter;

    cv::Mat wholeFrame;
    const auto wholeGrey = [&]() -> const cv::Mat& {
        if (wholeFrame.empty()) {
            wholeFrame = cropToGray(frame, cv::Rect(0, 0, frame.width, frame.height));
        }
        return wholeFrame;
    };

    if (!result.found()) {
        result.label = "方向一致定位";
        DecodeAttempt read =
            passes_->orientationStage(wholeGrey(), orientationPickCounter_, publishFull);
        read.strong = true;
        result.take(std::move(read));
        orientationPickCounter_ += 2;
    }

    const bool hardMode = missStreakStart_ != 0 && frameStart - missStreakStart_ >= kHardModeAfter;
    const bool veryHardMode =
        missStreakStart_ != 0 && frameStart - missStreakStart_ >= kVeryHardModeAfter;
    const Ticks budget = hardMode ? kHardBudget : kBudget;

    std::vector<BarcodeCandidate> regionCandidates;
    if (!result.found()) {
        regionCandidates = passes_->morphCandidates(region, 960);
        std::vector<BarcodeCandidate> none;
        refineAndSelectCandidates(region, regionCandidates, none);
    }

    history_.push_back({region, frame.sequence, frame.arrivalTicks, std::move(regionCandidates)});
    if (history_.size() > kHistoryLength) {
        history_.pop_front();
    }
    const std::size_t chosenIndex = chooseHistoryEntry(history_, hardMode);
    const HistoryEntry& chosen = history_[chosenIndex];
    const bool chosenIsCurrent = chosenIndex == history_.size() - 1;
    const std::string suffix = chosenIsCurrent ? std::string() : std::string(kHistorySuffix);
    const cv::Mat& chosenImage = chosen.region;
    const BoxPublisher publishRegion = [&](std::vector<CandidateBox> boxes) {
        context.publishOverlay(generation, offsetBoxes(std::move(boxes), regionRect.tl()));
    };

    DecodeAttempt pendingLoose;
    std::vector<BarcodeCandidate> list;
    Ticks frameDeadline = frameStart + budget;
    const auto regionCall = [&](const cv::Mat& image, const std::vector<BarcodeCandidate>& cands,
                                std::string label, std::string callSuffix, int maxRegions,
                                int serialTries, const BoxPublisher& publish, cv::Point offset) {
        result.label = label + callSuffix;
        RegionCascadeCall call;
        call.image = &image;
        call.candidates = &cands;
        call.label = std::move(label);
        call.suffix = std::move(callSuffix);
        call.maxRegions = maxRegions;
        call.serialTries = serialTries;
        call.deadline = frameDeadline;
        call.hardMode = hardMode;
        call.cropOffset = offset;
        call.regionPickCounter = &regionPickCounter_;
        call.pendingLoose = &pendingLoose;
        call.clahe = clahe_.get();
        call.strict = &options.strict;
        call.loose = &options.loose;
        call.publish = publish;
        result.take(passes_->regionCascade(call));
    };

    if (!result.found()) {
        list = chosen.candidates;
        bool fullFrameDue = false;
        if (hardMode && frameStart - lastGlobalSearch_ >= kGlobalSearchEvery) {
            lastGlobalSearch_ = frameStart;
            std::vector<BarcodeCandidate> globals = passes_->morphCandidates(chosenImage, 1440);
            std::vector<BarcodeCandidate> more = passes_->skewedMorphCandidates(chosenImage, 1200);
            globals.insert(globals.end(), more.begin(), more.end());
            more = passes_->looseCandidates(chosenImage, 1440);
            globals.insert(globals.end(), more.begin(), more.end());
            refineAndSelectCandidates(chosenImage, list, globals);
            fullFrameDue = true;
        }
        if (!list.empty()) {
            frameDeadline = std::max(frameDeadline, clock_() + kRegionGrace);
        }

        if (fullFrameDue) {
            const cv::Mat& grey = wholeGrey();
            std::vector<BarcodeCandidate> full = passes_->morphCandidates(grey, 1440);
            std::vector<BarcodeCandidate> more = passes_->skewedMorphCandidates(grey, 1200);
            full.insert(full.end(), more.begin(), more.end());
            more = passes_->looseCandidates(grey, 1440);
            full.insert(full.end(), more.begin(), more.end());
            if (veryHardMode) {
                more = passes_->windowCandidates(grey, 1440);
                full.insert(full.end(), more.begin(), more.end());
            }
            std::vector<BarcodeCandidate> none;
            refineAndSelectCandidates(grey, full, none);
            if (!full.empty()) {
                frameDeadline = std::max(frameDeadline, clock_() + kFullFrameGrace);
            }
            if (!full.empty()) {
                publishFull(candidateBoxes(full));
            }

            bool slidingWindowRan = false;
            if (veryHardMode && !result.found() && clock_() < frameDeadline) {
                regionCall(grey, full, "全域滑窗定位", suffix, 4, 2, publishFull, {});
                slidingWindowRan = true;
            }
            if (!result.found() && clock_() < frameDeadline) {
                result.label = "全域聚焦分块";
                result.take(passes_->focusTiles(grey, frameDeadline, tileRotation_, suffix, *clahe_,
                                                options.strict));
            }
            if (!slidingWindowRan && !result.found() && clock_() < frameDeadline) {
                regionCall(grey, full, "全域定位", suffix, 4, 2, publishFull, {});
            }
            if (!result.found() && clock_() < frameDeadline) {
                regionCall(chosenImage, list, "中央定位", "-困难双尺度" + suffix, 4, 2,
                           publishRegion, regionRect.tl());
            }
        } else {
            regionCall(chosenImage, list, "条码定位", hardMode ? "-困难" + suffix : suffix,
                       hardMode ? 6 : 4, hardMode ? 4 : 0, publishRegion, regionRect.tl());
        }
    }

    bool suspectedBarcode = false;
    if (!result.found()) {
        // Central zoom runs whatever the deadline says.
        const int w = std::max(1, static_cast<int>(std::rint(chosenImage.cols * 0.68)));
        const int h = std::max(1, static_cast<int>(std::rint(chosenImage.rows * 0.78)));
        const cv::Mat zoom = shrinkToWidth(
            chosenImage(cv::Rect((chosenImage.cols - w) / 2, (chosenImage.rows - h) / 2, w, h)),
            1800);
        suspectedBarcode = !list.empty() || looksLikeBarcode(zoom);
        result.label = "中央放大原图" + suffix;
        std::string plain = passes_->decode(zoom, options.strict);
        std::string equalized = passes_->decode(applyClahe(zoom, *clahe_), options.strict);
        if (!plain.empty()) {
            result.take({std::move(plain), "中央放大原图" + suffix, true});
        } else if (!equalized.empty()) {
            result.take({std::move(equalized), "中央放大CLAHE" + suffix, true});
        }
    }

    if (!result.found()) {
        const Ticks deepEvery = suspectedBarcode ? kDeepEverySuspected : kDeepEvery;
        if (frameStart - lastDeepPass_ >= deepEvery) {
            lastDeepPass_ = frameStart;
            const Ticks deepStart = clock_();
            result.label = "优选区域";
            result.take(passes_->preferredRegions(chosenImage, deepStart, budget, suffix, *clahe_,
                                                  options.strict));
            if (!result.found() && clock_() - deepStart < budget) {
                const cv::Mat deep =
                    chosenIsCurrent ? region1600 : shrinkToWidth(chosenImage, 1600);
                result.label = "深度全框CLAHE" + suffix;
                std::string text = passes_->decode(applyClahe(deep, *clahe_), options.strict);
                result.take({std::move(text), "深度全框CLAHE" + suffix, true});
            }
            if (!result.found() && clock_() - deepStart >= budget) {
                result.label = hardMode ? "困难扫描达到360ms预算" : "深度扫描达到260ms预算";
            }
        } else {
            result.label = suspectedBarcode ? "快速/中央未识别（疑似条码，等待深扫）"
                                            : "快速/中央未识别（等待深扫）";
        }
        if (!result.found() && extendedAllowed) {
            lastExtendedPass_ = frameStart;
            DecodeAttempt read = passes_->extendedVerticalPass(frame, options, *clahe_);
            read.strong = true;
            result.take(std::move(read));
        }
        if (!result.found() && !pendingLoose.text.empty()) {
            pendingLoose.strong = false;
            result.take(std::move(pendingLoose));
        }
    }

    // The miss streak drives the modes; a frame of an abandoned scan does not touch it.
    if (context.currentGeneration() == generation) {
        if (result.found() && result.strong) {
            missStreakStart_ = 0;
        } else if (!result.found() && missStreakStart_ == 0) {
            missStreakStart_ = clock_();
        }
    }
    return {std::move(result.text), std::move(result.label), result.strong};
}

}  // namespace lumenfold
