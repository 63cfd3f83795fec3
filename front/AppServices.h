#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/Status.h"
#include "capture/MediaServices.h"
#include "shell/EventSounds.h"
#include "station/PackingStation.h"

namespace lumenfold::front {

/// The devices and engines the main window's station runs on, with the camera directory the
/// services point at (it must outlive the station). Each platform's start-up fills it
/// (productServices).
struct AppServices {
    std::unique_ptr<CameraDirectory> cameras;
    /// Filled by the caller except saveSettings, which the main window sets to its own file.
    StationServices station;
    /// Writes (true) or removes (false) the start-with-the-session entry after the settings
    /// window saved "开机启动"; a failure is shown as a warning. Empty: nothing is done.
    std::function<StatusCode(bool enabled)> applyAutostart;
    /// The scan and error sounds of the window and the scan-gun test; null: silent.
    std::shared_ptr<EventSounds> sounds;
    /// The desktop session's idle time; null, or nothing at a call: the idle close counts
    /// only the input in the application's own windows. Ignored when station has
    /// userIdleMilliseconds.
    std::function<std::optional<std::int64_t>()> sessionIdle;
};

/// What the idle close counts: the session's idle time when it is known, but never more than
/// the idle time of the application's own input (which the session's includes, unless the
/// session's source is stale or blind to it).
std::int64_t combinedIdleMilliseconds(std::optional<std::int64_t> session,
                                      std::int64_t application);

}  // namespace lumenfold::front
