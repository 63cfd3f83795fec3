#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "base/Ticks.h"
#include "engine/CascadePasses.h"
#include "engine/DeepPassPacer.h"
#include "engine/ScanEngine.h"
#include "locate/BarcodeCandidate.h"
#include "scan/ScanBudget.h"

namespace cv {
class CLAHE;
}

namespace lumenfold {

/// The cascade's tuning, in one place: when the modes and periodic passes start, the frame
/// budgets, and the working widths and region counts of the passes.
namespace cascade {

inline constexpr Ticks kHardModeAfter = millisecondsToTicks(250);      ///< of misses
inline constexpr Ticks kVeryHardModeAfter = millisecondsToTicks(650);  ///< of misses
inline constexpr Ticks kBudget = millisecondsToTicks(260);
inline constexpr Ticks kHardBudget = millisecondsToTicks(360);
/// The extended pass: after this long of misses, and at most once per this long.
inline constexpr Ticks kExtendedPassAfter = millisecondsToTicks(120);
/// The coarse global finders (hard mode) at most once per this long.
inline constexpr Ticks kGlobalSearchEvery = millisecondsToTicks(250);
/// Least time left for decoding once region candidates, or full-frame candidates, are known.
inline constexpr Ticks kRegionGrace = millisecondsToTicks(90);
inline constexpr Ticks kFullFrameGrace = millisecondsToTicks(120);
/// The deep pass at most once per this long, sooner when a barcode is suspected.
inline constexpr Ticks kDeepEvery = millisecondsToTicks(400);
inline constexpr Ticks kDeepEverySuspected = millisecondsToTicks(250);

/// Frames kept in the history, and how far back a hard-mode frame may look.
inline constexpr std::size_t kHistoryLength = 5;
inline constexpr Ticks kHistoryWindow = millisecondsToTicks(400);

/// The scan region: this share of the frame's width and height, centred.
inline constexpr int kRegionWidthPercent = 82;
inline constexpr int kRegionHeightPercent = 55;
/// The central zoom: this share of the chosen region's width and height, centred.
inline constexpr double kZoomWidthShare = 0.68;
inline constexpr double kZoomHeightShare = 0.78;

/// Working widths.
inline constexpr int kFastWidth = 1600;          ///< fast pass and deep whole-region read
inline constexpr int kRegionFinderWidth = 960;   ///< morphological finder on the scan region
inline constexpr int kGlobalFinderWidth = 1440;  ///< morph, loose and window finders
inline constexpr int kSkewedFinderWidth = 1200;  ///< skewed morphological finder
inline constexpr int kZoomWidth = 1800;          ///< central zoom

/// The deep pass's last slice, kept for the grey-profile decoder, and how many candidates of
/// each list it tries.
inline constexpr Ticks kProfileReserve = millisecondsToTicks(40);
inline constexpr std::size_t kProfileCandidates = 4;
/// The slice before it, kept for QR codes too small for the reader's finder pattern search,
/// and how many small-QR patches it tries.
inline constexpr Ticks kSmallQrReserve = millisecondsToTicks(30);
inline constexpr std::size_t kSmallQrRegions = 6;

/// Below the smallest camera mode an image is a still of a label or a strip, not a camera
/// frame: the fast pass adds a plain read of the whole image, which its central crop cuts.
inline constexpr int kSmallImageWidth = 640;
inline constexpr int kSmallImageHeight = 360;

/// Region decode cascade sizes: regions tried, then serial deep tries (hard mode only).
inline constexpr int kRegions = 4;
inline constexpr int kHardRegions = 6;
inline constexpr int kHardSerialTries = 4;
inline constexpr int kFullFrameRegions = 4;
inline constexpr int kFullFrameSerialTries = 2;

}  // namespace cascade

/// One of the last five frames: its scan region and the candidates found in it.
struct HistoryEntry {
    cv::Mat region;  ///< grey central crop at full resolution, shared
    std::uint64_t sequence = 0;
    Ticks arrival = 0;
    std::vector<BarcodeCandidate> candidates;
};

/// Label suffix of passes that work on an older frame than the current one.
inline constexpr const char* kHistorySuffix = "-最近5帧条码局部最优";

/// The entry to work on: the current (last) one, or in hard mode, when the current entry has
/// candidates, the entry of the last 400 ms whose candidates match the current ones best.
std::size_t chooseHistoryEntry(const std::deque<HistoryEntry>& history, bool hardMode);

/// The scan region of a frame: 82 % of the width and 55 % of the height, centred.
cv::Rect scanRegionRect(int width, int height);

/// Narrower or lower than the smallest camera mode (cascade::kSmallImageWidth x
/// kSmallImageHeight).
bool isSmallImage(int width, int height);

/// The pass cascade run on every frame: a cheap central read first, localization and deeper
/// passes as failures accumulate, within 260 ms (360 ms in hard mode). Every frame gets the
/// first pass; the rest runs when its DeepPassPacer grants it, which spaces it out on a still
/// scene with nothing barcode-like in view. Lives on the engine thread and keeps the state
/// that carries over between frames. Every time it reads, and every budget it hands to a
/// pass, comes from its clock.
class ScanCascade : public FrameScanner {
  public:
    ScanCascade(std::unique_ptr<CascadePasses> passes, TickClock clock = nowTicks);
    ~ScanCascade() override;

    DecodeAttempt scanFrame(const DecodedFrame& frame, std::uint64_t generation,
                            ScanContext& context) override;
    /// The first pass alone, on the passes' decode (which must allow calls from another
    /// thread during a scan): what a frame that arrives during a long frame is tried with.
    QuickRead quickRead() const override;

    // Carried-over state, exposed for diagnostics and tests.
    Ticks missStreakStart() const { return missStreakStart_; }
    const std::deque<HistoryEntry>& history() const { return history_; }
    std::uint64_t orientationPickCounter() const { return orientationPickCounter_; }
    std::uint64_t regionPickCounter() const { return regionPickCounter_; }
    std::int32_t tileRotation() const { return tileRotation_; }
    std::uint64_t smallQrNextTry() const { return smallQrNextTry_; }

  private:
    struct FrameScan;

    void resetForNewScan(std::uint64_t generation);

    // The stages of scanFrame, in order; each after the first runs only while nothing is read.
    void fastPass(FrameScan& scan);
    void orientationStage(FrameScan& scan);
    void chooseMode(FrameScan& scan) const;
    void recordHistory(FrameScan& scan);
    void regionStage(FrameScan& scan);
    void globalSearch(FrameScan& scan);
    void fullFrameStage(FrameScan& scan);
    void centralZoom(FrameScan& scan);
    void deepPassOrWait(FrameScan& scan);
    void extendedPass(FrameScan& scan);
    void updateMissStreak(const FrameScan& scan);

    void runRegionCascade(FrameScan& scan, const cv::Mat& image,
                          const std::vector<BarcodeCandidate>& candidates, std::string label,
                          std::string suffix, int maxRegions, int serialTries, bool inRegion);
    // Every budget also ends when a newer frame has read (the engine's superseded flag).
    ScanBudget budgetUntil(Ticks deadline) const {
        return ScanBudget(clock_, deadline, superseded_);
    }
    bool superseded() const;
    // A later stage runs only while nothing is read and no newer frame has read.
    bool goOn(const FrameScan& scan) const;

    std::shared_ptr<CascadePasses> passes_;  // shared with the quick read
    TickClock clock_;
    cv::Ptr<cv::CLAHE> clahe_;

    bool haveGeneration_ = false;
    std::uint64_t generation_ = 0;
    Ticks missStreakStart_ = 0;
    Ticks lastExtendedPass_ = 0;
    Ticks lastGlobalSearch_ = 0;
    Ticks lastDeepPass_ = 0;
    std::uint64_t regionPickCounter_ = 0;
    std::uint64_t orientationPickCounter_ = 0;
    std::int32_t tileRotation_ = 0;
    std::uint64_t smallQrNextTry_ = 0;
    std::deque<HistoryEntry> history_;
    DeepPassPacer pacer_;
    const std::atomic<bool>* superseded_ = nullptr;  // the current frame's, from its context
};

/// The passes over the real localization and decoding code.
std::unique_ptr<CascadePasses> makeRealCascadePasses();

/// The product cascade: the real passes on the monotonic clock.
std::unique_ptr<FrameScanner> makeScanCascade();

}  // namespace lumenfold
