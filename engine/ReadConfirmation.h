#pragma once

#include <cstdint>
#include <string>

#include "base/Ticks.h"

namespace lumenfold {

/// Decides when a read may be acted on: a strong read at once, a weak read only when the same
/// text is read again with no gap of more than 1.5 s between reads. Strict ("提升扫码准确率"):
/// no frame confirms alone; a text is confirmed by its second read when one of its reads was
/// strong, else by its third, with the same gap rule.
class ReadConfirmation {
  public:
    static constexpr Ticks kGapTicks = millisecondsToTicks(1500);

    /// Takes effect from the next read.
    void setStrict(bool strict) { strict_ = strict; }
    bool strict() const { return strict_; }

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
    bool strict_ = false;
    bool strongSeen_ = false;  // a read of lastReadText_ in this run was strong
};

}  // namespace lumenfold
