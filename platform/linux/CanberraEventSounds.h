#pragma once

#include <memory>
#include <string_view>

#include "shell/EventSounds.h"

namespace lumenfold {

/// The sound theme's event name for a sound: what libcanberra looks up first.
std::string_view eventSoundName(EventSound sound);

/// Event sounds through libcanberra: the desktop's sound server (PulseAudio, PipeWire) or
/// ALSA, sounds from the desktop's sound theme (the freedesktop theme underneath).
std::unique_ptr<EventSounds> makeCanberraEventSounds();

}  // namespace lumenfold
