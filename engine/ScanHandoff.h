#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/ScanTypes.h"
#include "base/Ticks.h"
#include "engine/ScanVote.h"

namespace lumenfold {

/// What the main window has to do after a hand-off step.
struct HandoffOutcome {
    enum class Action {
        None,
        NewNumber,  ///< a number different from the previous one: photo or new recording
        Repeat,     ///< the same number again, allowed by the duplicate clock
    };
    Action action = Action::None;
    /// Set when the vote corrected the number that the last action started with (a misread
    /// at the moment the parcel arrived): the running recording or pending photo takes this
    /// number instead of a new action.
    std::optional<std::string> renamedTo;
    /// The current number or the vote changed; the window repaints.
    bool repaint = false;
};

/// The state the main window needs at the moment of a hand-off step.
struct HandoffContext {
    Ticks now = 0;
    bool previewFrameExists = false;  ///< a camera frame has been shown
    bool recorderBusy = false;        ///< the recording controller is recording or saving
    /// The action started for the current number is still going: its recording is being
    /// opened or written (not only saved), or its photo is pending.
    bool actionRunning = false;
};

/// Turns confirmed camera reads and scan-gun numbers into a new current tracking number
/// exactly once: camera reads pass the vote window and the duplicate clock; scan-gun
/// numbers only the duplicate clock. Belongs to the UI thread; time comes from the caller.
///
/// A number that becomes current through the vote is a new parcel like an opened one, except
/// in one case: the window was opened by the very read that started the running action, and
/// that action is still running. Only then did the vote correct a misread at the parcel's
/// arrival, and the action is renamed. Any other window is opened by a re-read of the current
/// number, and a different number winning it is the next parcel arriving on a machine that
/// reads more slowly than parcels are swapped: it gets its own recording (with its own
/// deadline) or photo.
///
/// Out of view is measured on what the engine scanned: each scanned frame that does not show
/// the current number counts from its own time to the next scanned frame's, in one stretch
/// (any frame showing it, even a weak read, ends the stretch). Time in which nothing was scanned
/// (the camera closed for a photo) does not let a number repeat while it stays in view.
class ScanHandoff {
  public:
    explicit ScanHandoff(std::int32_t duplicateScanSeconds = 3)
        : duplicateScanSeconds_(duplicateScanSeconds) {}

    void setDuplicateScanSeconds(std::int32_t seconds) { duplicateScanSeconds_ = seconds; }

    /// Forgets every number seen; called when a camera scan starts.
    void reset();

    /// A new camera scan that remembers the current number and how long it has been out of
    /// view (the photo closes the camera with the parcel still in view): only the vote, the
    /// handled snapshot and the scanned-time base are forgotten.
    void resumeScan();

    /// One poll tick of camera scanning with the engine's latest snapshot.
    HandoffOutcome onCameraPoll(const ScanSnapshot& snapshot, const HandoffContext& context);

    /// A complete scan-gun line (already checked for length and characters). Ignored
    /// without a preview frame.
    HandoffOutcome onScanGunNumber(const std::string& number, const HandoffContext& context);

    /// Forgets the vote window only (stopping a scan keeps the current number).
    void resetVote();

    /// A recording was started for a camera read: the number must leave view for the whole
    /// duplicate interval before it can repeat.
    void clearRepeatAllowed() { repeatAllowed_ = false; }

    const std::string& currentTrackingNumber() const { return currentTrackingNumber_; }
    const std::string& lastScannedText() const { return lastScannedText_; }
    bool repeatAllowed() const { return repeatAllowed_; }
    const ScanVote& vote() const { return vote_; }

  private:
    Ticks duplicateTicks() const;
    bool duplicateClockElapsed(Ticks now) const;
    void countScannedFrame(const ScanSnapshot& snapshot);
    // The vote moved the current number to text: a correction or a new parcel.
    void onVoteChange(const std::string& text, const HandoffContext& context,
                      HandoffOutcome& result);

    std::int32_t duplicateScanSeconds_;
    ScanVote vote_;
    bool windowStartedAction_ = false;  // the open window was opened by a triggering read
    std::string currentTrackingNumber_;
    std::string lastScannedText_;
    Ticks lastScanTicks_ = 0;
    bool repeatAllowed_ = false;
    std::uint64_t lastHandledSequence_ = 0;
    Ticks outOfViewTicks_ = 0;         // scanned time without the number since it last showed
    Ticks longestOutOfViewTicks_ = 0;  // the longest such stretch since the last confirmed read
    Ticks lastScannedFrameTicks_ = 0;
    bool lastShowedCurrent_ = false;  // that frame showed the current number  // frame time of the
                                      // last handled snapshot; 0 = none
};

}  // namespace lumenfold
