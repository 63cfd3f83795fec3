#pragma once

#include <cstdint>
#include <string>

namespace lumenfold {

/// Colour class of the status line.
enum class StatusTone {
    Neutral,  ///< grey: nothing read yet
    Number,   ///< green: a current tracking number exists
    Alert,    ///< red: camera missing or lost, or the recording interrupted or failed
};

/// The tone for the window's state; alerts win over a number.
StatusTone statusTone(bool cameraMissing, bool recordingFailed, bool hasTrackingNumber);

/// What the status line reports on a poll tick while the camera runs.
struct StatusLineState {
    bool photoMode = false;                  ///< businessMode is "photo"
    std::string trackingNumber{};            ///< current tracking number, empty when none
    bool recordingFailed = false;            ///< recorder state interrupted or failed
    std::string recorderMessage{};           ///< the recorder's message text
    std::string recordingStateText{};        ///< display text of the recorder state
    bool savedAtLimit = false;               ///< state saved because the length limit ended it
    std::uint32_t maxRecordingSeconds = 30;  ///< setting maxRecordingSeconds
};

/// The status line text for that state (UTF-8).
std::string statusLineText(const StatusLineState& state);

}  // namespace lumenfold
