#include "engine/ScanCascade.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "engine/ExtendedVerticalPass.h"
#include "locate/CandidateSelection.h"
#include "locate/StripeMeasures.h"
#include "scan/ImagePrep.h"

namespace lumenfold {

using namespace cascade;

namespace {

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

void append(std::vector<BarcodeCandidate>& list, std::vector<BarcodeCandidate> more) {
    list.insert(list.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
}

// The first pass: the scan region at the fast width.
struct FirstPass {
    cv::Mat region1600;
    DecodeAttempt read;  // strong when found; the label of the last read tried
};

FirstPass readFirst(CascadePasses& passes, const DecodedFrame& frame, const cv::Mat& region,
                    const std::function<const cv::Mat&()>& wholeGrey) {
    FirstPass first;
    // The common case costs one crop, one shrink and one decoder call.
    first.region1600 = shrinkToWidth(region, kFastWidth);
    first.read.label = "快速原图";
    first.read.text = passes.decode(first.region1600, ReaderMode::Strict);
    // An image smaller than any camera frame (a tight crop of one label, a strip a few rows
    // high) also gets the plain read of the whole image that the central crop cuts; camera
    // frames never pay for it.
    if (first.read.text.empty() && isSmallImage(frame.width, frame.height)) {
        first.read.label = "整图原图";
        first.read.text = passes.decode(wholeGrey(), ReaderMode::Strict);
    }
    first.read.strong = !first.read.text.empty();
    return first;
}

// Whether a finder's candidate crosses enough stripes to be bars: on a bench without a
// waybill the finders' candidates are edges of things (one or two stripes), a label in view
// gives ten and more, a part of one still several.
bool holdsStripes(const std::vector<BarcodeCandidate>& candidates) {
    return std::any_of(candidates.begin(), candidates.end(), [](const BarcodeCandidate& c) {
        return c.transitions >= pacing::kBarcodeTransitions;
    });
}

}  // namespace

// What one frame's stages share.
struct ScanCascade::FrameScan {
    FrameScan(const DecodedFrame& f, std::uint64_t g, ScanContext& c)
        : frame(f), generation(g), context(c) {}

    const DecodedFrame& frame;
    const std::uint64_t generation;
    ScanContext& context;

    cv::Rect regionRect;
    cv::Mat region;      // the scan region, grey, full resolution
    cv::Mat region1600;  // the scan region at the fast pass's width
    Ticks start = 0;     // when the cascade began the frame, on the cascade's clock
    FrameResult result;
    DecodeAttempt pendingLoose;  // the first weak read of the region cascades

    bool hardMode = false;
    bool veryHardMode = false;
    Ticks budget = 0;
    Ticks deadline = 0;  // the frame's deadline: start + budget, extended by the graces

    std::size_t chosen = 0;  // the history entry worked on
    bool chosenIsCurrent = true;
    cv::Mat chosenImage;
    std::string suffix;                      // historySuffix
    std::vector<BarcodeCandidate> list;      // the chosen entry's candidates, and global finds
    std::vector<BarcodeCandidate> oriented;  // the orientation stage's, on the whole frame
    bool suspectedBarcode = false;
    bool stripedCentre = false;  // the central zoom's stripes look like bars

    bool found() const { return result.found(); }

    // The whole frame in grey, made on first use.
    const cv::Mat& wholeGrey() {
        if (wholeFrame_.empty()) {
            wholeFrame_ = cropToGray(frame, cv::Rect(0, 0, frame.width, frame.height));
        }
        return wholeFrame_;
    }

    void publishFull(std::vector<CandidateBox> boxes) const {
        context.publishOverlay(generation, std::move(boxes));
    }
    void publishRegion(std::vector<CandidateBox> boxes) const {
        context.publishOverlay(generation, offsetBoxes(std::move(boxes), regionRect.tl()));
    }

  private:
    cv::Mat wholeFrame_;
};

cv::Rect scanRegionRect(int width, int height) {
    const int cw = std::max(1, width * kRegionWidthPercent / 100);
    const int ch = std::max(1, height * kRegionHeightPercent / 100);
    return {(width - cw) / 2, (height - ch) / 2, cw, ch};
}

bool isSmallImage(int width, int height) {
    return width < kSmallImageWidth || height < kSmallImageHeight;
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

ScanCascade::~ScanCascade() = default;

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
    smallQrNextTry_ = 0;
    pacer_.reset();
}

DecodeAttempt ScanCascade::scanFrame(const DecodedFrame& frame, std::uint64_t generation,
                                     ScanContext& context) {
    if (!haveGeneration_ || generation != generation_) {
        resetForNewScan(generation);
    }
    superseded_ = context.supersededFlag();
    FrameScan scan(frame, generation, context);
    scan.start = clock_();
    // The pacer grants the quick look and the deep work; a frame that earns neither costs its
    // scene copy alone.
    cv::Mat scene = sceneCopy(frame);
    const bool deepEarned = pacer_.earnsDeepPass(scene, scan.start);
    if (!deepEarned && !pacer_.earnsQuickLook(scene, scan.start)) {
        scan.result.label = "画面未变，等待快速识别";
        updateMissStreak(scan);
        superseded_ = nullptr;
        return {std::string(), std::move(scan.result.label), false};
    }
    fastPass(scan);
    if (scan.found()) {
        pacer_.readQuickly();
    } else if (!deepEarned && !superseded()) {
        pacer_.quickLookRan(std::move(scene), scan.start);
        scan.result.label = "快速未识别（画面未变，等待深扫）";
        updateMissStreak(scan);
        superseded_ = nullptr;
        return {std::string(), std::move(scan.result.label), false};
    }
    const bool deep = goOn(scan);
    if (goOn(scan)) {
        orientationStage(scan);
    }
    chooseMode(scan);
    recordHistory(scan);
    if (goOn(scan)) {
        regionStage(scan);
    }
    if (goOn(scan)) {
        centralZoom(scan);
    }
    if (goOn(scan)) {
        deepPassOrWait(scan);
    }
    if (goOn(scan)) {
        extendedPass(scan);
    }
    if (!scan.found() && !scan.pendingLoose.text.empty()) {
        scan.pendingLoose.strong = false;
        scan.result.take(std::move(scan.pendingLoose));
    }
    if (deep) {
        // Whatever the finders or the reads met: a waybill that is there but hard keeps its
        // deep passes.
        const bool barcodeLike = scan.found() || scan.stripedCentre || holdsStripes(scan.list) ||
                                 holdsStripes(scan.oriented);
        pacer_.deepPassRan(std::move(scene), scan.start, barcodeLike);
    }
    updateMissStreak(scan);
    superseded_ = nullptr;
    return {std::move(scan.result.text), std::move(scan.result.label), scan.result.strong};
}

bool ScanCascade::superseded() const {
    return superseded_ != nullptr && superseded_->load(std::memory_order_acquire);
}

bool ScanCascade::goOn(const FrameScan& scan) const {
    return !scan.found() && !superseded();
}

QuickRead ScanCascade::quickRead() const {
    return [passes = passes_](const DecodedFrame& frame) {
        const cv::Mat region = cropToGray(frame, scanRegionRect(frame.width, frame.height));
        cv::Mat whole;
        const auto wholeGrey = [&]() -> const cv::Mat& {
            if (whole.empty()) {
                whole = cropToGray(frame, cv::Rect(0, 0, frame.width, frame.height));
            }
            return whole;
        };
        DecodeAttempt read = readFirst(*passes, frame, region, wholeGrey).read;
        if (read.text.empty()) {
            // A waybill with its number only in the QR code is read by a frame's last pass, so
            // its frames would never stop a long frame: the one QR read of that pass is cheap.
            std::string text =
                passes->decode(shrinkToWidth(wholeGrey(), kQrWholeWidth), ReaderMode::Qr);
            if (!text.empty()) {
                read = {std::move(text), "京东二维码兜底", true};
            }
        }
        return read;
    };
}

void ScanCascade::fastPass(FrameScan& scan) {
    scan.regionRect = scanRegionRect(scan.frame.width, scan.frame.height);
    scan.region = cropToGray(scan.frame, scan.regionRect);
    FirstPass first = readFirst(*passes_, scan.frame, scan.region,
                                [&scan]() -> const cv::Mat& { return scan.wholeGrey(); });
    scan.region1600 = std::move(first.region1600);
    scan.result.text = std::move(first.read.text);
    scan.result.label = std::move(first.read.label);
    scan.result.strong = scan.found();
}

void ScanCascade::orientationStage(FrameScan& scan) {
    scan.result.label = "方向一致定位";
    // The batch keeps its own 100 ms, whatever the frame's budget.
    OrientationDecodeResult stage = passes_->orientationStage(
        scan.wholeGrey(), orientationPickCounter_, budgetUntil(ScanBudget::kNoDeadline),
        [&scan](std::vector<CandidateBox> boxes) { scan.publishFull(std::move(boxes)); });
    orientationPickCounter_ = stage.nextPickCounter;
    scan.oriented = std::move(stage.candidates);
    stage.read.strong = true;
    scan.result.take(std::move(stage.read));
}

void ScanCascade::chooseMode(FrameScan& scan) const {
    const bool failing = missStreakStart_ != 0;
    scan.hardMode = failing && scan.start - missStreakStart_ >= kHardModeAfter;
    scan.veryHardMode = failing && scan.start - missStreakStart_ >= kVeryHardModeAfter;
    scan.budget = scan.hardMode ? kHardBudget : kBudget;
    scan.deadline = scan.start + scan.budget;
}

void ScanCascade::recordHistory(FrameScan& scan) {
    std::vector<BarcodeCandidate> candidates;
    if (goOn(scan)) {
        candidates = passes_->morphCandidates(scan.region, kRegionFinderWidth);
        refineAndSelectCandidates(scan.region, candidates);
    }
    history_.push_back(
        {scan.region, scan.frame.sequence, scan.frame.arrivalTicks, std::move(candidates)});
    if (history_.size() > kHistoryLength) {
        history_.pop_front();
    }
    scan.chosen = chooseHistoryEntry(history_, scan.hardMode);
    scan.chosenIsCurrent = scan.chosen == history_.size() - 1;
    scan.chosenImage = history_[scan.chosen].region;
    scan.suffix = scan.chosenIsCurrent ? std::string() : std::string(kHistorySuffix);
}

void ScanCascade::regionStage(FrameScan& scan) {
    scan.list = history_[scan.chosen].candidates;
    bool fullFrameDue = false;
    if (scan.hardMode && scan.start - lastGlobalSearch_ >= kGlobalSearchEvery) {
        lastGlobalSearch_ = scan.start;
        globalSearch(scan);
        fullFrameDue = true;
    }
    if (!scan.list.empty()) {
        scan.deadline = std::max(scan.deadline, clock_() + kRegionGrace);
    }
    if (fullFrameDue) {
        fullFrameStage(scan);
        return;
    }
    runRegionCascade(scan, scan.chosenImage, scan.list, "条码定位",
                     scan.hardMode ? "-困难" + scan.suffix : scan.suffix,
                     scan.hardMode ? kHardRegions : kRegions, scan.hardMode ? kHardSerialTries : 0,
                     true);
}

void ScanCascade::globalSearch(FrameScan& scan) {
    const cv::Mat& image = scan.chosenImage;
    // Each finder is a long step of its own: none starts once a newer frame has read.
    std::vector<BarcodeCandidate> globals;
    if (!superseded()) {
        append(globals, passes_->morphCandidates(image, kGlobalFinderWidth));
    }
    if (!superseded()) {
        append(globals, passes_->skewedMorphCandidates(image, kSkewedFinderWidth));
    }
    if (!superseded()) {
        append(globals, passes_->looseCandidates(image, kGlobalFinderWidth));
    }
    refineAndSelectCandidates(image, scan.list, std::move(globals));
}

void ScanCascade::fullFrameStage(FrameScan& scan) {
    const cv::Mat& grey = scan.wholeGrey();
    std::vector<BarcodeCandidate> full;
    if (!superseded()) {
        append(full, passes_->morphCandidates(grey, kGlobalFinderWidth));
    }
    if (!superseded()) {
        append(full, passes_->skewedMorphCandidates(grey, kSkewedFinderWidth));
    }
    if (!superseded()) {
        append(full, passes_->looseCandidates(grey, kGlobalFinderWidth));
    }
    if (scan.veryHardMode && !superseded()) {
        append(full, passes_->windowCandidates(grey, kGlobalFinderWidth));
    }
    refineAndSelectCandidates(grey, full);
    if (!full.empty()) {
        scan.deadline = std::max(scan.deadline, clock_() + kFullFrameGrace);
        scan.publishFull(candidateBoxes(full));
    }
    const auto timeLeft = [&] { return goOn(scan) && clock_() < scan.deadline; };

    bool slidingWindowRan = false;
    if (scan.veryHardMode && timeLeft()) {
        runRegionCascade(scan, grey, full, "全域滑窗定位", scan.suffix, kFullFrameRegions,
                         kFullFrameSerialTries, false);
        slidingWindowRan = true;
    }
    if (timeLeft()) {
        scan.result.label = "全域聚焦分块";
        FocusTilesResult tiles = passes_->focusTiles(grey, tileRotation_, scan.suffix,
                                                     budgetUntil(scan.deadline), *clahe_);
        tileRotation_ = tiles.nextTileRotation;
        scan.result.take(std::move(tiles.read));
    }
    if (!slidingWindowRan && timeLeft()) {
        runRegionCascade(scan, grey, full, "全域定位", scan.suffix, kFullFrameRegions,
                         kFullFrameSerialTries, false);
    }
    if (timeLeft()) {
        runRegionCascade(scan, scan.chosenImage, scan.list, "中央定位", "-困难双尺度" + scan.suffix,
                         kFullFrameRegions, kFullFrameSerialTries, true);
    }
}

void ScanCascade::runRegionCascade(FrameScan& scan, const cv::Mat& image,
                                   const std::vector<BarcodeCandidate>& candidates,
                                   std::string label, std::string suffix, int maxRegions,
                                   int serialTries, bool inRegion) {
    scan.result.label = label + suffix;
    RegionCascadeInputs inputs;
    inputs.image = image;
    inputs.candidates = candidates;
    inputs.label = std::move(label);
    inputs.suffix = std::move(suffix);
    inputs.maxRegions = maxRegions;
    inputs.serialTries = serialTries;
    inputs.hardMode = scan.hardMode;
    inputs.cropOffset = inRegion ? scan.regionRect.tl() : cv::Point();
    inputs.regionPickCounter = regionPickCounter_;
    inputs.publish = [&scan, inRegion](std::vector<CandidateBox> boxes) {
        if (inRegion) {
            scan.publishRegion(std::move(boxes));
        } else {
            scan.publishFull(std::move(boxes));
        }
    };
    RegionCascadeResult run = passes_->regionCascade(inputs, budgetUntil(scan.deadline), *clahe_);
    regionPickCounter_ = run.nextRegionPickCounter;
    if (scan.pendingLoose.text.empty()) {
        scan.pendingLoose = std::move(run.pendingLoose);
    }
    scan.result.take(std::move(run.read));
}

void ScanCascade::centralZoom(FrameScan& scan) {
    // Runs whatever the deadline says.
    const cv::Mat& image = scan.chosenImage;
    const int w = std::max(1, static_cast<int>(std::rint(image.cols * kZoomWidthShare)));
    const int h = std::max(1, static_cast<int>(std::rint(image.rows * kZoomHeightShare)));
    const cv::Mat zoom = shrinkToWidth(
        image(cv::Rect((image.cols - w) / 2, (image.rows - h) / 2, w, h)), kZoomWidth);
    scan.stripedCentre = looksLikeBarcode(zoom);
    scan.suspectedBarcode = !scan.list.empty() || scan.stripedCentre;
    scan.result.label = "中央放大原图" + scan.suffix;
    std::string plain = passes_->decode(zoom, ReaderMode::Strict);
    std::string equalized = passes_->decode(applyClahe(zoom, *clahe_), ReaderMode::Strict);
    if (!plain.empty()) {
        scan.result.take({std::move(plain), "中央放大原图" + scan.suffix, true});
    } else if (!equalized.empty()) {
        scan.result.take({std::move(equalized), "中央放大CLAHE" + scan.suffix, true});
    }
}

void ScanCascade::deepPassOrWait(FrameScan& scan) {
    const Ticks deepEvery = scan.suspectedBarcode ? kDeepEverySuspected : kDeepEvery;
    if (scan.start - lastDeepPass_ < deepEvery) {
        scan.result.label = scan.suspectedBarcode ? "快速/中央未识别（疑似条码，等待深扫）"
                                                  : "快速/中央未识别（等待深扫）";
        return;
    }
    lastDeepPass_ = scan.start;
    // The last two slices of the deep pass's time belong to the small-QR reads and the
    // profile decoder, which the region passes before them would use up on a hard frame.
    const Ticks deepEnd = clock_() + scan.budget;
    const ScanBudget deep = budgetUntil(deepEnd - kProfileReserve - kSmallQrReserve);
    scan.result.label = "优选区域";
    scan.result.take(passes_->preferredRegions(scan.chosenImage, scan.suffix, deep, *clahe_));
    if (!scan.found() && deep.allows()) {
        const cv::Mat whole =
            scan.chosenIsCurrent ? scan.region1600 : shrinkToWidth(scan.chosenImage, kFastWidth);
        scan.result.label = "深度全框CLAHE" + scan.suffix;
        std::string text = passes_->decode(applyClahe(whole, *clahe_), ReaderMode::Strict);
        scan.result.take({std::move(text), "深度全框CLAHE" + scan.suffix, true});
    }
    const ScanBudget smallQr = budgetUntil(deepEnd - kProfileReserve);
    if (!scan.found() && smallQr.allows()) {
        scan.result.label = "小码放大";
        SmallQrResult qr =
            passes_->smallQrDecode(scan.wholeGrey(), smallQrNextTry_, "小码放大", smallQr);
        smallQrNextTry_ = qr.nextTry;
        scan.result.take(std::move(qr.read));
    }
    const ScanBudget late = budgetUntil(deepEnd);
    if (!scan.found() && late.allows()) {
        scan.result.label = "灰度剖面";
        // Bars fine enough for the profile decoder are often too fine for the finders'
        // reduced copies: the frame's own stripes first.
        scan.result.take(passes_->profileDecode(scan.wholeGrey(),
                                                passes_->fineOrientedCandidates(scan.wholeGrey()),
                                                "灰度剖面细定位", late));
        if (!scan.found()) {
            scan.result.take(
                passes_->profileDecode(scan.wholeGrey(), scan.oriented, "灰度剖面方向定位", late));
        }
        if (!scan.found()) {
            scan.result.take(passes_->profileDecode(scan.chosenImage, scan.list,
                                                    "灰度剖面条码定位" + scan.suffix, late));
        }
    }
    if (!scan.found() && !late.allows()) {
        scan.result.label = scan.hardMode ? "困难扫描达到360ms预算" : "深度扫描达到260ms预算";
    }
}

void ScanCascade::extendedPass(FrameScan& scan) {
    // Never right after a strong read, and at most once per interval.
    const bool allowed = missStreakStart_ != 0 &&
                         scan.start - missStreakStart_ >= kExtendedPassAfter &&
                         scan.start - lastExtendedPass_ >= kExtendedPassAfter;
    if (!allowed) {
        return;
    }
    lastExtendedPass_ = scan.start;
    // The pass keeps its own 80 ms, whatever the frame's budget.
    DecodeAttempt read =
        passes_->extendedVerticalPass(scan.frame, budgetUntil(ScanBudget::kNoDeadline), *clahe_);
    read.strong = true;
    scan.result.take(std::move(read));
}

void ScanCascade::updateMissStreak(const FrameScan& scan) {
    // The miss streak drives the modes; a frame of an abandoned scan does not touch it.
    if (scan.context.currentGeneration() != scan.generation) {
        return;
    }
    if (scan.found() && scan.result.strong) {
        missStreakStart_ = 0;
    } else if (!scan.found() && missStreakStart_ == 0) {
        missStreakStart_ = clock_();
    }
}

}  // namespace lumenfold
