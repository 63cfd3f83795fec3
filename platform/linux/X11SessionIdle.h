#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lumenfold {

/// Milliseconds since the last keyboard or mouse input anywhere in the desktop session;
/// nothing when the answer cannot be had right now.
using SessionIdleQuery = std::function<std::optional<std::int64_t>()>;

/// The X server's own idle time (the MIT-SCREEN-SAVER extension, as screen savers read it)
/// on a connection of its own to displayName (empty: $DISPLAY). Null when there is no X
/// server or it lacks the extension. Under Wayland an X server (XWayland) sees only the
/// input of X clients, so the caller asks the compositor instead.
SessionIdleQuery makeX11SessionIdle(const std::string& displayName = {});

}  // namespace lumenfold
