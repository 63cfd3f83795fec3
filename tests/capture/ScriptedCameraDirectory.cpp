/*
 * Plays the camera side of a capture in memory. The directory opens a source for a matching link,
 * the source makes readers, and all three share one State behind its mutex. A reader's readSample
 * only marks a request and returns; a deliver call on another thread waits for that mark, clears
 * it and runs the reader's callback with the mutex released. The script fields are read without
 * the mutex, so they must be set before other threads start.
 */
#include "tests/capture/ScriptedCameraDirectory.h"

#include <algorithm>
#include <cerrno>

#include "capture/CaptureStatus.h"
#include "capture/NativeCapture.h"

namespace lumenfold::test {

struct ScriptedCameraDirectory::State {
    mutable std::mutex mutex;
    // Signalled when a request is made, a callback returns or a reader goes; answer and the
    // reader's destructor wait on it, each with its own condition.
    std::condition_variable changed;
    int sourcesOpened = 0;
    int sourcesShutDown = 0;
    int liveReaders = 0;
    // Holds failed attempts too, but only those made with a callback.
    std::vector<SourceReaderSettings> attempts;
    std::optional<std::uint32_t> currentType;
    // The reader that may be asked for samples, and its request.
    const void* activeReader = nullptr;
    std::shared_ptr<SourceReaderCallback> callback;
    std::shared_ptr<SourceReaderCallback> lastCallback;
    bool outstanding = false;
    // Callbacks now running outside the mutex. A count, because a callback may request again and a
    // second thread may answer that before the first returns.
    int answering = 0;
};

namespace {

using State = ScriptedCameraDirectory::State;

class ScriptedReader final : public SourceReader {
  public:
    ScriptedReader(ScriptedCameraDirectory& script, std::shared_ptr<State> state,
                   std::vector<NativeType> types, std::shared_ptr<SourceReaderCallback> callback)
        : script_(script), state_(std::move(state)), types_(std::move(types)) {
        std::lock_guard lock(state_->mutex);
        ++state_->liveReaders;
        // A reader without a callback is counted but never becomes active, so it leaves a
        // capturing reader undisturbed. One with a callback replaces the active reader and drops
        // its open request.
        if (callback) {
            state_->activeReader = this;
            state_->callback = callback;
            state_->lastCallback = callback;
            state_->outstanding = false;
            hasCallback_ = true;
        }
    }

    ~ScriptedReader() override {
        std::unique_lock lock(state_->mutex);
        // A replaced reader, or one without a callback, skips the wait. The active one must not be
        // destroyed inside its own callback: answering would stay at 1 and the wait would not end.
        if (state_->activeReader == this) {
            // As a real reader: wait for a callback in progress, make none afterwards.
            state_->changed.wait(lock, [&] { return state_->answering == 0; });
            state_->activeReader = nullptr;
            state_->callback.reset();
            // The callback waited for may have made a new request; dropping it keeps a later
            // answer from finding one.
            state_->outstanding = false;
        }
        --state_->liveReaders;
        state_->changed.notify_all();
    }

    MediaStatus nativeType(std::uint32_t index, NativeType& type) override {
        // Tested before the range, so a failure can also sit past the list: with 3 types and
        // walkFailureAt 3, index 3 gives walkFailure instead of kStatusNoMoreTypes.
        if (script_.walkFailureAt && *script_.walkFailureAt == index) {
            return script_.walkFailure;
        }
        if (index >= types_.size()) {
            return MediaStatus::failure("next native type", kStatusNoMoreTypes);
        }
        type = types_[index];
        return MediaStatus::ok();
    }

    MediaStatus setCurrentType(std::uint32_t index) override {
        if (script_.setTypeFailure.failed()) {
            return script_.setTypeFailure;
        }
        if (index >= types_.size()) {
            return MediaStatus::failure("set type", kStatusInvalidArgument);
        }
        std::lock_guard lock(state_->mutex);
        state_->currentType = index;
        return MediaStatus::ok();
    }

    StatusCode readSample() override {
        if (!hasCallback_) {
            return kStatusUnexpected;
        }
        // Counted per reader, so with firstReadFailure set each new reader fails once. No request
        // is marked then, and the second call goes through.
        if (firstRead_ && isFailure(script_.firstReadFailure)) {
            firstRead_ = false;
            return script_.firstReadFailure;
        }
        firstRead_ = false;
        {
            std::lock_guard lock(state_->mutex);
            // Also refuses a reader that a newer one has replaced.
            if (state_->activeReader != this || state_->outstanding) {
                return kStatusUnexpected;  // a second outstanding request is a caller fault
            }
            state_->outstanding = true;
        }
        state_->changed.notify_all();
        return kStatusOk;
    }

    // Drops the request without calling the callback, and does not wait for a callback already
    // running.
    void flush() override {
        std::lock_guard lock(state_->mutex);
        if (state_->activeReader == this) {
            state_->outstanding = false;
        }
    }

  private:
    // The directory must outlive calls that consult the script; the destructor uses only state_.
    ScriptedCameraDirectory& script_;
    std::shared_ptr<State> state_;
    std::vector<NativeType> types_;
    bool hasCallback_ = false;
    bool firstRead_ = true;
};

class ScriptedSource final : public MediaSource {
  public:
    ScriptedSource(ScriptedCameraDirectory& script, std::shared_ptr<State> state,
                   std::vector<NativeType> types)
        : script_(script), state_(std::move(state)), types_(std::move(types)) {}

    std::unique_ptr<SourceReader> createReader(const SourceReaderSettings& settings,
                                               std::shared_ptr<SourceReaderCallback> callback,
                                               MediaStatus& status) override {
        if (callback) {
            std::size_t configuration = 0;
            // Finds the index of the first configuration with equal settings. Settings that match
            // none end at size() and meet no scripted failure.
            while (
                configuration < kReaderConfigurations.size() &&
                (kReaderConfigurations[configuration].settings.lowLatency != settings.lowLatency ||
                 kReaderConfigurations[configuration].settings.disableConverters !=
                     settings.disableConverters)) {
                ++configuration;
            }
            {
                std::lock_guard lock(state_->mutex);
                // Recorded before the failure check. With a failure at index 0 only, a caller
                // trying configurations 0 and 1 gets null, then a reader, and readerAttempts shows
                // both.
                state_->attempts.push_back(settings);
            }
            // The same index is used for both arrays, so readerFailures needs an entry for each
            // configuration.
            if (configuration < kReaderConfigurations.size() &&
                isFailure(script_.readerFailures[configuration])) {
                status =
                    MediaStatus::failure("claim device", script_.readerFailures[configuration]);
                return nullptr;
            }
        }
        status = MediaStatus::ok();
        return std::make_unique<ScriptedReader>(script_, state_, types_, std::move(callback));
    }

    void shutdown() override {
        // Repeated calls count once, so sourcesShutDown can be compared with sourcesOpened.
        // Destroying a source without shutdown is not counted.
        if (!shutDown_) {
            shutDown_ = true;
            std::lock_guard lock(state_->mutex);
            ++state_->sourcesShutDown;
        }
    }

  private:
    ScriptedCameraDirectory& script_;
    std::shared_ptr<State> state_;
    std::vector<NativeType> types_;
    bool shutDown_ = false;
};

}  // namespace

NativeType videoType(VideoSubtype subtype, std::uint32_t width, std::uint32_t height,
                     std::uint32_t rateNumerator, std::uint32_t rateDenominator) {
    NativeType type;
    type.subtype = subtype;
    type.hasFrameSize = true;
    type.width = width;
    type.height = height;
    type.hasFrameRate = true;
    type.rateNumerator = rateNumerator;
    type.rateDenominator = rateDenominator;
    return type;
}

ScriptedCameraDirectory::ScriptedCameraDirectory() : state_(std::make_shared<State>()) {}

MediaStatus ScriptedCameraDirectory::listDevices(std::vector<DeviceEntry>& out) {
    // Cleared first, so a failure leaves an empty list rather than old entries.
    out.clear();
    if (listFailure.failed()) {
        return listFailure;
    }
    for (const ScriptedDevice& device : devices) {
        out.push_back({device.name, device.link});
    }
    return MediaStatus::ok();
}

MediaStatus ScriptedCameraDirectory::openSource(const std::string& symbolicLink,
                                                std::unique_ptr<MediaSource>& source) {
    source.reset();
    if (openFailure.failed()) {
        return openFailure;
    }
    // With duplicate links the first device wins.
    const auto device = std::find_if(devices.begin(), devices.end(),
                                     [&](const auto& entry) { return entry.link == symbolicLink; });
    if (device == devices.end()) {
        return MediaStatus::failure("open device", statusFromErrno(ENOENT));
    }
    {
        std::lock_guard lock(state_->mutex);
        ++state_->sourcesOpened;
    }
    // The source gets its own copy of the types; later edits to devices do not reach it.
    source = std::make_unique<ScriptedSource>(*this, state_, device->types);
    return MediaStatus::ok();
}

int ScriptedCameraDirectory::sourcesOpened() const {
    std::lock_guard lock(state_->mutex);
    return state_->sourcesOpened;
}

int ScriptedCameraDirectory::sourcesShutDown() const {
    std::lock_guard lock(state_->mutex);
    return state_->sourcesShutDown;
}

int ScriptedCameraDirectory::liveReaders() const {
    std::lock_guard lock(state_->mutex);
    return state_->liveReaders;
}

std::vector<SourceReaderSettings> ScriptedCameraDirectory::readerAttempts() const {
    std::lock_guard lock(state_->mutex);
    return state_->attempts;
}

std::optional<std::uint32_t> ScriptedCameraDirectory::currentType() const {
    std::lock_guard lock(state_->mutex);
    return state_->currentType;
}

// Turns false as soon as an answer takes the request, before the callback has run.
bool ScriptedCameraDirectory::requestOutstanding() const {
    std::lock_guard lock(state_->mutex);
    return state_->outstanding;
}

std::shared_ptr<SourceReaderCallback> ScriptedCameraDirectory::lastCallback() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastCallback;
}

// Every deliver call ends here. True means the callback has returned, so its effects can be
// checked at once; on a timeout nothing is called.
bool ScriptedCameraDirectory::answer(StatusCode status, std::uint32_t flags,
                                     const SampleView* sample, std::chrono::milliseconds timeout) {
    std::shared_ptr<SourceReaderCallback> callback;
    {
        std::unique_lock lock(state_->mutex);
        // A request already pending is taken without waiting.
        if (!state_->changed.wait_for(lock, timeout, [&] {
                return state_->outstanding && state_->callback != nullptr;
            })) {
            return false;
        }
        // Cleared before the callback so that it may call readSample itself. Raising answering
        // under the same lock leaves no gap in which the destructor could miss this callback.
        state_->outstanding = false;
        ++state_->answering;
        // The copy keeps the callback alive even if a newer reader replaces the one in State.
        callback = state_->callback;
    }
    // Called without the mutex, which readSample and flush lock themselves.
    callback->onReadSample(status, flags, sample);
    {
        std::lock_guard lock(state_->mutex);
        --state_->answering;
    }
    // Wakes a destructor waiting for answering to reach 0.
    state_->changed.notify_all();
    return true;
}

bool ScriptedCameraDirectory::deliver(std::vector<std::uint8_t> bytes,
                                      std::uint64_t deviceTimestamp,
                                      std::chrono::milliseconds timeout) {
    // The view lives until answer returns, so the callback may use the pointer only during its
    // call.
    const SampleView view{bytes, deviceTimestamp};
    return answer(kStatusOk, 0, &view, timeout);
}

bool ScriptedCameraDirectory::deliverFailure(StatusCode status, std::chrono::milliseconds timeout) {
    return answer(status, 0, nullptr, timeout);
}

bool ScriptedCameraDirectory::deliverEndOfStream(std::chrono::milliseconds timeout) {
    // The status is still kStatusOk; only the flag tells the end.
    return answer(kStatusOk, kReadFlagEndOfStream, nullptr, timeout);
}

bool ScriptedCameraDirectory::deliverNothing(std::chrono::milliseconds timeout) {
    return answer(kStatusOk, 0, nullptr, timeout);
}

}  // namespace lumenfold::test
