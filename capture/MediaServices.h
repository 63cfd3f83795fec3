#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Status.h"
#include "capture/VideoMode.h"

// The camera services the capture code needs of the platform: a device directory, a device
// source per open, and an asynchronous sample reader on it. Each platform fills these in
// (platform/linux: V4L2 devices and the file-backed camera); tests use a scripted double.
namespace lumenfold {

/// Outcome of one platform step: a status, and on failure the name of the step, so that
/// the caller can say "{} failed: 0x{:08X}".
struct MediaStatus {
    StatusCode code = kStatusOk;
    std::string step;  ///< what was being done when it failed; empty on success

    bool failed() const { return isFailure(code); }
    static MediaStatus ok() { return {}; }
    static MediaStatus failure(std::string step, StatusCode code) {
        return {code, std::move(step)};
    }
};

/// One capture device as the platform lists it.
struct DeviceEntry {
    std::optional<std::string> friendlyName;  ///< nothing when the device has no name
    std::string symbolicLink;                 ///< stable identifier; empty when it has none
};

/// One native media type of a source's first video stream.
struct NativeType {
    bool isVideo = true;  ///< the major type is video
    VideoSubtype subtype = 0;
    bool hasFrameSize = false;  ///< width and height could be read
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool hasFrameRate = false;  ///< the rate could be read
    std::uint32_t rateNumerator = 0;
    std::uint32_t rateDenominator = 0;
};

/// How an asynchronous reader is set up (the capture session tries three of these).
struct SourceReaderSettings {
    bool lowLatency = false;         ///< keep as few frames in flight as the device allows
    bool disableConverters = false;  ///< the device's own format and I/O only, no fallbacks
};

/// Stream flag of a read: the stream has ended and no sample follows (as the
/// source reader's end-of-stream flag).
inline constexpr std::uint32_t kReadFlagEndOfStream = 0x2;

/// One sample as delivered; the bytes are valid only during the callback.
struct SampleView {
    std::span<const std::uint8_t> bytes;  ///< one frame, rows packed without padding
    std::uint64_t deviceTimestamp = 0;    ///< the device's time in 100 ns units, 0 if none
};

/// Receives the result of every sample request, on a thread of the reader.
class SourceReaderCallback {
  public:
    virtual ~SourceReaderCallback() = default;

    /// Exactly one call per readSample request: a failing status (device gone or broken),
    /// the end-of-stream flag, or a sample (null for a call that carries none).
    virtual void onReadSample(StatusCode status, std::uint32_t streamFlags,
                              const SampleView* sample) = 0;
};

/// A reader on the first video stream of a media source. Destroying it stops delivery:
/// it waits for a callback in progress and makes none afterwards.
class SourceReader {
  public:
    virtual ~SourceReader() = default;

    /// The native type at index; code kStatusNoMoreTypes past the last one. Indexes stay
    /// valid while the reader lives.
    virtual MediaStatus nativeType(std::uint32_t index, NativeType& type) = 0;

    /// Makes the native type at index the one samples arrive in.
    virtual MediaStatus setCurrentType(std::uint32_t index) = 0;

    /// Requests one sample; the answer comes through the callback. Only for a reader made
    /// with a callback, with no other request outstanding. May be called from inside the
    /// callback; never waits for a callback to finish.
    virtual StatusCode readSample() = 0;

    /// Drops an outstanding request (no callback follows for it).
    virtual void flush() = 0;
};

/// One open capture device (or file). Each open yields a fresh source.
class MediaSource {
  public:
    virtual ~MediaSource() = default;

    /// A reader on this source. Without a callback the reader only lists native types.
    /// Null with the failed step on failure.
    virtual std::unique_ptr<SourceReader> createReader(
        const SourceReaderSettings& settings, std::shared_ptr<SourceReaderCallback> callback,
        MediaStatus& status) = 0;

    /// Releases the device. Readers made earlier must be destroyed first.
    virtual void shutdown() = 0;
};

/// The capture devices of the machine (or a stand-in for them).
class CameraDirectory {
  public:
    virtual ~CameraDirectory() = default;

    /// The devices in a stable order.
    virtual MediaStatus listDevices(std::vector<DeviceEntry>& devices) = 0;

    /// A fresh source for the device with this symbolic link.
    virtual MediaStatus openSource(const std::string& symbolicLink,
                                   std::unique_ptr<MediaSource>& source) = 0;
};

}  // namespace lumenfold
