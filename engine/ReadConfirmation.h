#pragma once

#include <cstdint>
#include <string>

#include "base/Ticks.h"

namespace lumenfold {

/// Decides when a read may be acted on: a strong read at once, a weak read only when the same
/// text is read again with no gap of more than 1.5 s between reads.
class ReadConfirmation {
  public:
    static constexpr Ticks kGapTicks = millisecondsToTicks(1500);

    /// Records a read of a non-empty text; returns whether it is confirmed.
    bool onRead(const std::string& text, bool strong, Ticks now);
    /// Records a frame without a read; forgets the last text after the gap.
    void onMiss(Ticks now);
    void clear();

    const std::string& lastReadText() const { return lastReadText_; }
    std::int32_t repeatCount() const { return repeatCount_; }

  private:
    std::string lastReadText_;
    std::int32_t repeatCount_ = 0;
    Ticks lastReadTicks_ = 0;
};

}  // namespace lumenfold
