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
    /// Set when the current number was replaced without a new action; the running
    /// recording must take this number.
    std::optional<std::string> renamedTo;
    /// The current number or the vote changed; the window repaints.
    bool repaint = false;
};

/// The state the main window needs at the moment of a hand-off step.
struct HandoffContext {
    Ticks now = 0;
    bool previewFrameExists = false;  ///< a camera frame has been shown
    bool recorderBusy = false;        ///< the recording controller is recording or saving
};

/// Turns confirmed camera reads and scan-gun numbers into a new current tracking number
/// exactly once: camera reads pass the vote window and the duplicate clock; scan-gun
/// numbers only the duplicate clock. Belongs to the UI thread; time comes from the caller.
class ScanHandoff {
  public:
    explicit ScanHandoff(std::int32_t duplicateScanSeconds = 3)
        : duplicateScanSeconds_(duplicateScanSeconds) {}

    void setDuplicateScanSeconds(std::int32_t seconds) { duplicateScanSeconds_ = seconds; }

    /// Forgets every number seen; called when a camera scan starts.
    void reset();

    /// One poll tick of camera scanning with the engine's latest snapshot.
    HandoffOutcome onCameraPoll(const ScanSnapshot& snapshot, const HandoffContext& context);

    /// A complete scan-gun line (already checked for length and characters). Ignored
    /// without a preview frame.
    HandoffOutcome onScanGunNumber(const std::string& number, const HandoffContext& context);

    /// Forgets the vote window only (stopping a scan keeps the current number).
    void resetVote() { vote_.reset(); }

    /// A recording was started for a camera read: the number must leave view for the whole
    /// duplicate interval before it can repeat.
    void clearRepeatAllowed() { repeatAllowed_ = false; }

    /// The number of a photo just saved becomes the current number.
    void setCurrentTrackingNumber(std::string number) {
        currentTrackingNumber_ = std::move(number);
    }

    const std::string& currentTrackingNumber() const { return currentTrackingNumber_; }
    const std::string& lastScannedText() const { return lastScannedText_; }
    bool repeatAllowed() const { return repeatAllowed_; }
    const ScanVote& vote() const { return vote_; }

  private:
    bool duplicateClockElapsed(Ticks now) const;

    std::int32_t duplicateScanSeconds_;
    ScanVote vote_;
    std::string currentTrackingNumber_;
    std::string lastScannedText_;
    Ticks lastScanTicks_ = 0;
    bool repeatAllowed_ = false;
    std::uint64_t lastHandledSequence_ = 0;
};

}  // namespace lumenfold
