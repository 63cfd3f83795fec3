#include "engine/ReadConfirmation.h"

#include <algorithm>

namespace lumenfold {

bool ReadConfirmation::onRead(const std::string& text, bool strong, Ticks now) {
    if (text != lastReadText_ || now - lastReadTicks_ > kGapTicks) {
        lastReadText_ = text;
        repeatCount_ = 1;
    } else {
        ++repeatCount_;
    }
    if (strong) {
        repeatCount_ = std::max(repeatCount_, 2);
    }
    lastReadTicks_ = now;
    return repeatCount_ >= 2;
}

void ReadConfirmation::onMiss(Ticks now) {
    if (now - lastReadTicks_ > kGapTicks) {
        lastReadText_.clear();
        repeatCount_ = 0;
    }
}

void ReadConfirmation::clear() {
    lastReadText_.clear();
    repeatCount_ = 0;
    lastReadTicks_ = 0;
}

}  // namespace lumenfold
