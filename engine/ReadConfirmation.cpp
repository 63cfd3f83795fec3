/*
 * Counts repeats of the same text across frames to decide when a read is confirmed; a different
 * text or too long a gap starts the count again.
 */
#include "engine/ReadConfirmation.h"

#include <algorithm>

namespace lumenfold {

bool ReadConfirmation::onRead(const std::string& text, bool strong, Ticks now) {
    if (text != lastReadText_ || now - lastReadTicks_ > kGapTicks) {
        lastReadText_ = text;
        repeatCount_ = 1;
        strongSeen_ = false;
    } else {
        ++repeatCount_;
    }
    lastReadTicks_ = now;
    strongSeen_ = strongSeen_ || strong;
    if (strict_) {
        // A misread seldom repeats itself exactly on the next frames.
        return repeatCount_ >= (strongSeen_ ? 2 : 3);
    }
    if (strong) {
        // Lifting the count to 2 confirms a strong read at once and lets weak repeats of the same
        // text within the gap stay confirmed.
        repeatCount_ = std::max(repeatCount_, 2);
    }
    return repeatCount_ >= 2;
}

void ReadConfirmation::onMiss(Ticks now) {
    if (now - lastReadTicks_ > kGapTicks) {
        lastReadText_.clear();
        repeatCount_ = 0;
        strongSeen_ = false;
    }
}

void ReadConfirmation::clear() {
    lastReadText_.clear();
    repeatCount_ = 0;
    lastReadTicks_ = 0;
    strongSeen_ = false;
}

}  // namespace lumenfold
