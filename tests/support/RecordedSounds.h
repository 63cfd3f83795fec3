#pragma once

#include <vector>

#include "shell/EventSounds.h"

namespace lumenfold::test {

/// Event sounds that only note what was played, in order; play answers with result.
class RecordedSounds final : public EventSounds {
  public:
    StatusCode play(EventSound sound) override {
        played.push_back(sound);
        return result;
    }

    std::vector<EventSound> played;
    StatusCode result = kStatusOk;
};

}  // namespace lumenfold::test
