#include "engine/ScanHandoff.h"

namespace lumenfold {

void ScanHandoff::reset() {
    vote_.reset();
    currentTrackingNumber_.clear();
    lastScannedText_.clear();
    lastScanTicks_ = 0;
    repeatAllowed_ = false;
    lastHandledSequence_ = 0;
}

bool ScanHandoff::duplicateClockElapsed(Ticks now) const {
    return now - lastScanTicks_ >= static_cast<Ticks>(duplicateScanSeconds_) * kTicksPerSecond;
}

HandoffOutcome ScanHandoff::onCameraPoll(const ScanSnapshot& snapshot,
                                         const HandoffContext& context) {
    HandoffOutcome result;
    const VoteOutcome expired = vote_.closeIfExpired(context.now);
    if (expired.changed && !expired.text.empty()) {
        currentTrackingNumber_ = expired.text;
        result.renamedTo = expired.text;
        result.repaint = true;
    }
    if (expired.closed) {
        vote_.reset();
    }

    if (snapshot.frameSequence == 0 || snapshot.frameSequence == lastHandledSequence_) {
        return result;
    }
    lastHandledSequence_ = snapshot.frameSequence;
    if (!snapshot.confirmed || snapshot.text.empty()) {
        return result;
    }
    const std::string& text = snapshot.text;

    // A number that stays in view keeps refreshing the clock, so it can only repeat after
    // it has been out of view for the whole duplicate interval.
    if (text == currentTrackingNumber_ && text == lastScannedText_ &&
        duplicateClockElapsed(context.now)) {
        repeatAllowed_ = true;
    }
    if (text != currentTrackingNumber_) {
        repeatAllowed_ = false;
    }
    lastScannedText_ = text;
    lastScanTicks_ = context.now;

    const VoteOutcome vote = vote_.cast(text, context.now);
    if ((vote.opened || vote.changed) && !vote.text.empty()) {
        const std::string previous = currentTrackingNumber_;
        currentTrackingNumber_ = vote.text;
        if (vote.changed) {
            result.renamedTo = vote.text;
        } else if (context.previewFrameExists) {
            if (vote.text != previous) {
                result.action = HandoffOutcome::Action::NewNumber;
            } else if (repeatAllowed_ && !context.recorderBusy) {
                result.action = HandoffOutcome::Action::Repeat;
            }
        }
        result.repaint = true;
    }
    if (vote.closed) {
        vote_.reset();
    }
    return result;
}

HandoffOutcome ScanHandoff::onScanGunNumber(const std::string& number,
                                            const HandoffContext& context) {
    HandoffOutcome result;
    if (number.empty() || !context.previewFrameExists) {
        return result;
    }
    if (number == currentTrackingNumber_ && !duplicateClockElapsed(context.now)) {
        return result;
    }
    const std::string previous = currentTrackingNumber_;
    currentTrackingNumber_ = number;
    lastScannedText_ = number;
    lastScanTicks_ = context.now;
    if (number != previous) {
        result.action = HandoffOutcome::Action::NewNumber;
    } else if (!context.recorderBusy) {
        result.action = HandoffOutcome::Action::Repeat;
    }
    result.repaint = true;
    return result;
}

}  // namespace lumenfold
