#include "platform/linux/CanberraEventSounds.h"

#include <canberra.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace lumenfold {
namespace {

StatusCode statusFromCanberra(int result) {
    switch (result) {
        case CA_SUCCESS:
            return kStatusOk;
        case CA_ERROR_NOTFOUND:
            return statusFromErrno(ENOENT);
        case CA_ERROR_NODRIVER:
        case CA_ERROR_NOTAVAILABLE:
        case CA_ERROR_DISCONNECTED:
            return statusFromErrno(ENODEV);
        case CA_ERROR_OOM:
            return kStatusOutOfMemory;
        case CA_ERROR_ACCESS:
            return statusFromErrno(EACCES);
        default:
            return kStatusFail;
    }
}

class CanberraEventSounds final : public EventSounds {
  public:
    CanberraEventSounds() {
        if (ca_context_create(&context_) != CA_SUCCESS) {
            context_ = nullptr;
            return;
        }
        ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Lumenfold",
                                CA_PROP_APPLICATION_ID, "lumenfold", nullptr);
    }

    ~CanberraEventSounds() override {
        if (context_ != nullptr) {
            ca_context_destroy(context_);
        }
    }

    CanberraEventSounds(const CanberraEventSounds&) = delete;
    CanberraEventSounds& operator=(const CanberraEventSounds&) = delete;

    StatusCode play(EventSound sound) override {
        if (context_ == nullptr) {
            return report(sound, CA_ERROR_OOM);
        }
        // A desktop theme without the sound falls back to the freedesktop theme by itself.
        const std::string name(eventSoundName(sound));
        return report(sound, start(name.c_str()));
    }

  private:
    int start(const char* name) {
        // Both sounds come often: libcanberra keeps them decoded (and the sound server its
        // samples) for the next time.
        return ca_context_play(context_, 0, CA_PROP_EVENT_ID, name, CA_PROP_MEDIA_ROLE, "event",
                               CA_PROP_CANBERRA_CACHE_CONTROL, "permanent", nullptr);
    }

    // The first failure of each sound goes to standard error; a station without a sound
    // card would otherwise repeat it at every scan.
    StatusCode report(EventSound sound, int result) {
        bool& reported = sound == EventSound::Scan ? scanReported_ : errorReported_;
        if (result != CA_SUCCESS && !reported) {
            reported = true;
            std::fprintf(stderr, "lumenfold: event sound %s: %s\n",
                         std::string(eventSoundName(sound)).c_str(), ca_strerror(result));
        }
        return statusFromCanberra(result);
    }

    ca_context* context_ = nullptr;
    bool scanReported_ = false;
    bool errorReported_ = false;
};

}  // namespace

std::string_view eventSoundName(EventSound sound) {
    // Freedesktop theme: "message" is a short bright tone (0.3 s), "dialog-error" a distinct
    // lower one (0.5 s).
    return sound == EventSound::Scan ? "message" : "dialog-error";
}

std::unique_ptr<EventSounds> makeCanberraEventSounds() {
    return std::make_unique<CanberraEventSounds>();
}

}  // namespace lumenfold
