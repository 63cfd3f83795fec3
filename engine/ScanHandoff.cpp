#include "engine/ScanHandoff.h"

#include <algorithm>

namespace lumenfold {

void ScanHandoff::reset() {
    resetVote();
    currentTrackingNumber_.clear();
    lastScannedText_.clear();
    lastScanTicks_ = 0;
    repeatAllowed_ = false;
    lastHandledSequence_ = 0;
    outOfViewTicks_ = 0;
    longestOutOfViewTicks_ = 0;
    lastScannedFrameTicks_ = 0;
}

void ScanHandoff::resumeScan() {
    resetVote();
    lastHandledSequence_ = 0;
    lastScannedFrameTicks_ = 0;
}

void ScanHandoff::resetVote() {
    vote_.reset();
    windowStartedAction_ = false;
}

Ticks ScanHandoff::duplicateTicks() const {
    return static_cast<Ticks>(duplicateScanSeconds_) * kTicksPerSecond;
}

bool ScanHandoff::duplicateClockElapsed(Ticks now) const {
    return now - lastScanTicks_ >= duplicateTicks();
}

void ScanHandoff::countScannedFrame(const ScanSnapshot& snapshot) {
    const Ticks frameTicks = snapshot.frame ? snapshot.frame->arrivalTicks : 0;
    // A weak read of the current number shows it as well as a confirmed one.
    const bool showsCurrent =
        !currentTrackingNumber_.empty() && snapshot.text == currentTrackingNumber_;
    // A frame without the number stands for the time until the next scanned frame: a slow
    // engine that scans a frame a second must not make a parcel that came back after its
    // interval look as if it had hardly left.
    if (!lastShowedCurrent_ && lastScannedFrameTicks_ != 0 && frameTicks > lastScannedFrameTicks_) {
        outOfViewTicks_ += frameTicks - lastScannedFrameTicks_;
    }
    longestOutOfViewTicks_ = std::max(longestOutOfViewTicks_, outOfViewTicks_);
    if (showsCurrent) {
        outOfViewTicks_ = 0;  // a glimpse of the number ends its absence
    }
    if (frameTicks != 0) {
        lastScannedFrameTicks_ = frameTicks;
        lastShowedCurrent_ = showsCurrent;
    }
}

void ScanHandoff::onVoteChange(const std::string& text, const HandoffContext& context,
                               HandoffOutcome& result) {
    const std::string previous = currentTrackingNumber_;
    currentTrackingNumber_ = text;
    result.repaint = true;
    if (windowStartedAction_ && context.actionRunning) {
        // The read that opened this window started the running action: the vote corrected
        // a misread at the parcel's arrival.
        result.renamedTo = text;
        return;
    }
    // A window opened by a re-read belongs to no action, so a later change in it is again a
    // new parcel, never a correction of this one.
    if (context.previewFrameExists && text != previous) {
        result.action = HandoffOutcome::Action::NewNumber;
    }
}

HandoffOutcome ScanHandoff::onCameraPoll(const ScanSnapshot& snapshot,
                                         const HandoffContext& context) {
    HandoffOutcome result;
    const VoteOutcome expired = vote_.closeIfExpired(context.now);
    if (expired.changed && !expired.text.empty()) {
        onVoteChange(expired.text, context, result);
    }
    if (expired.closed) {
        resetVote();
    }
    if (result.action != HandoffOutcome::Action::None) {
        return result;  // the new parcel's action first; the snapshot waits for the next tick
    }

    if (snapshot.frameSequence == 0 || snapshot.frameSequence == lastHandledSequence_) {
        return result;
    }
    lastHandledSequence_ = snapshot.frameSequence;
    countScannedFrame(snapshot);
    if (!snapshot.confirmed || snapshot.text.empty()) {
        return result;
    }
    const std::string& text = snapshot.text;

    // The current number read again after it was out of view for the whole interval at a
    // stretch (and no other number read in between) may repeat. Every confirmed read restarts
    // the count.
    if (text == currentTrackingNumber_ && text == lastScannedText_ &&
        longestOutOfViewTicks_ >= duplicateTicks()) {
        repeatAllowed_ = true;
    }
    if (text != currentTrackingNumber_) {
        repeatAllowed_ = false;
    }
    lastScannedText_ = text;
    lastScanTicks_ = context.now;
    outOfViewTicks_ = 0;
    longestOutOfViewTicks_ = 0;

    const VoteOutcome vote = vote_.cast(text, context.now);
    if (vote.opened && !vote.text.empty()) {
        const std::string previous = currentTrackingNumber_;
        currentTrackingNumber_ = vote.text;
        if (context.previewFrameExists) {
            if (vote.text != previous) {
                result.action = HandoffOutcome::Action::NewNumber;
            } else if (repeatAllowed_ && !context.recorderBusy) {
                result.action = HandoffOutcome::Action::Repeat;
            }
        }
        windowStartedAction_ = result.action != HandoffOutcome::Action::None;
        result.repaint = true;
    } else if (vote.changed && !vote.text.empty()) {
        onVoteChange(vote.text, context, result);
    }
    if (vote.closed) {
        resetVote();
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
    outOfViewTicks_ = 0;
    longestOutOfViewTicks_ = 0;
    if (number != previous) {
        result.action = HandoffOutcome::Action::NewNumber;
    } else if (!context.recorderBusy) {
        result.action = HandoffOutcome::Action::Repeat;
    }
    result.repaint = true;
    return result;
}

}  // namespace lumenfold
