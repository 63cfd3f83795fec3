#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/MediaServices.h"

// A scripted stand-in for the platform's camera services, for tests of enumeration, mode
// selection and the capture session on machines without a camera.
namespace lumenfold::test {

/// A native type of a video mode.
NativeType videoType(VideoSubtype subtype, std::uint32_t width, std::uint32_t height,
                     std::uint32_t rateNumerator, std::uint32_t rateDenominator = 1);

/// One scripted device.
struct ScriptedDevice {
    std::optional<std::string> name;
    std::string link;
    std::vector<NativeType> types;
};

/// Devices, native types and failures are set by the test before use; samples are answered
/// by deliver* calls from whichever thread the test picks, which then plays the platform's
/// worker thread (the callback runs on it). Only one request is ever outstanding.
class ScriptedCameraDirectory final : public CameraDirectory {
  public:
    ScriptedCameraDirectory();

    // --- script (set before the code under test runs)
    std::vector<ScriptedDevice> devices;
    /// listDevices answers this when it is a failure.
    MediaStatus listFailure;
    /// openSource answers this when it is a failure.
    MediaStatus openFailure;
    /// createReader fails with this code for the configuration of the same index in
    /// kReaderConfigurations (readers without a callback are not affected).
    std::array<StatusCode, 3> readerFailures{};
    /// nativeType fails with this status at this index.
    std::optional<std::uint32_t> walkFailureAt;
    MediaStatus walkFailure;
    /// setCurrentType answers this when it is a failure.
    MediaStatus setTypeFailure;
    /// The first readSample of a reader answers this when it is a failure.
    StatusCode firstReadFailure = kStatusOk;

    // --- CameraDirectory
    MediaStatus listDevices(std::vector<DeviceEntry>& out) override;
    MediaStatus openSource(const std::string& symbolicLink,
                           std::unique_ptr<MediaSource>& source) override;

    // --- observation
    int sourcesOpened() const;
    int sourcesShutDown() const;
    int liveReaders() const;
    std::vector<SourceReaderSettings> readerAttempts() const;
    /// Index given to the last successful setCurrentType.
    std::optional<std::uint32_t> currentType() const;
    bool requestOutstanding() const;

    // --- driving, as the platform's worker thread
    /// Waits up to timeout for an outstanding request and answers it with a sample; false
    /// when no request came.
    bool deliver(std::vector<std::uint8_t> bytes, std::uint64_t deviceTimestamp = 0,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
    /// Answers the outstanding request with a failing status (unplug).
    bool deliverFailure(StatusCode status,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));
    /// Answers the outstanding request with the end-of-stream flag.
    bool deliverEndOfStream(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    /// Answers the outstanding request without a sample (a stream tick).
    bool deliverNothing(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    /// The callback of the last reader made with one, kept even after that reader is gone
    /// (to send a late call).
    std::shared_ptr<SourceReaderCallback> lastCallback() const;

    struct State;

  private:
    bool answer(StatusCode status, std::uint32_t flags, const SampleView* sample,
                std::chrono::milliseconds timeout);

    std::shared_ptr<State> state_;
};

}  // namespace lumenfold::test
