#pragma once

#include "base/Status.h"

namespace lumenfold {

/// The application's event sounds.
enum class EventSound {
    Scan,   ///< a scan started a recording or photo; the scan-gun test read a code
    Error,  ///< before an error message box; the scan-gun test got no code
};

/// Plays event sounds through the desktop's sound system (the window system's bell is silent
/// on most Linux desktops). Called on the UI thread; returns at once, the sound plays on.
class EventSounds {
  public:
    virtual ~EventSounds() = default;
    /// Starts the sound: kStatusOk, or why it cannot play (no sound server or device, no such
    /// sound in the theme).
    virtual StatusCode play(EventSound sound) = 0;
};

}  // namespace lumenfold
