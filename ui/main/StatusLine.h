#pragma once

#include <cstdint>

#include <QColor>
#include <QString>

namespace lumenfold::ui {

/// Colour class of the status line.
enum class StatusTone {
    Neutral,  ///< grey: nothing read yet
    Number,   ///< green: a current tracking number exists
    Alert,    ///< red: camera missing or lost, or the recording interrupted or failed
};

/// The tone for the window's state; alerts win over a number.
StatusTone statusTone(bool cameraMissing, bool recordingFailed, bool hasTrackingNumber);

/// Text colour of a tone.
QColor statusToneColor(StatusTone tone);

/// What the status line reports on a poll tick while the camera runs.
struct StatusLineState {
    bool photoMode = false;                  ///< businessMode is "photo"
    QString trackingNumber{};                ///< current tracking number, empty when none
    bool recordingFailed = false;            ///< recorder state interrupted or failed
    QString recorderMessage{};               ///< the recorder's message text
    QString recordingStateText{};            ///< display text of the recorder state
    bool savedAtLimit = false;               ///< state saved because the length limit ended it
    std::uint32_t maxRecordingSeconds = 30;  ///< setting maxRecordingSeconds
};

/// The status line text for that state.
QString statusLineText(const StatusLineState& state);

}  // namespace lumenfold::ui
