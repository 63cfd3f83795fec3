#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/imgproc.hpp>

#include "base/Ticks.h"
#include "locate/BarcodeCandidate.h"
#include "engine/ScanEngine.h"
#include "engine/CascadePasses.h"

namespace lumenfold {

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

/// The pass cascade run on every frame: a cheap central read first, localization and deeper
/// passes as failures accumulate, within 260 ms (360 ms in hard mode). Lives on the engine
/// thread and keeps the state that carries over between frames.
class ScanCascade : public FrameScanner {
  public:
    static constexpr Ticks kHardModeAfter = 2'500'000;      // 250 ms without a read
    static constexpr Ticks kVeryHardModeAfter = 6'500'000;  // 650 ms
    static constexpr Ticks kBudget = 2'600'000;             // 260 ms
    static constexpr Ticks kHardBudget = 3'600'000;         // 360 ms

    ScanCascade(std::unique_ptr<CascadePasses> passes, TickClock clock = nowTicks);

    DecodeAttempt scanFrame(const DecodedFrame& frame, std::uint64_t generation,
                            ScanContext& context) override;

    // Carried-over state, exposed for diagnostics and tests.
    Ticks missStreakStart() const { return missStreakStart_; }
    const std::deque<HistoryEntry>& history() const { return history_; }

  private:
    void resetForNewScan(std::uint64_t generation);

    std::unique_ptr<CascadePasses> passes_;
    TickClock clock_;
    cv::Ptr<cv::CLAHE> clahe_;

    bool haveGeneration_ = false;
    std::uint64_t generation_ = 0;
    Ticks missStreakStart_ = 0;
    Ticks lastExtendedPass_ = 0;
    Ticks lastGlobalSearch_ = 0;
    Ticks lastDeepPass_ = 0;
    std::int32_t regionPickCounter_ = 0;
    std::int32_t orientationPickCounter_ = 0;
    std::int32_t tileRotation_ = 0;
    std::deque<HistoryEntry> history_;
};

/// The product cascade over the real localization and decoding passes.
std::unique_ptr<FrameScanner> makeScanCascade();

}  // namespace lumenfold
