#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/Ticks.h"
#include "capture/MediaServices.h"

namespace lumenfold {

/// Time source of the file camera's pacing; tests put a virtual clock here to check the
/// schedule without waiting.
class PacingClock {
  public:
    virtual ~PacingClock() = default;

    /// The current time in nowTicks units.
    virtual Ticks now() = 0;

    /// Waits until now() reaches deadline (true) or stop is requested (false).
    virtual bool waitUntil(Ticks deadline, std::stop_token stop) = 0;
};

/// The monotonic clock of nowTicks.
std::shared_ptr<PacingClock> monotonicPacingClock();

/// What the file camera plays and how.
struct FileCameraOptions {
    /// A video file, or a folder of images.
    std::filesystem::path path;
    /// Frames per second to deliver at (numerator / denominator); numerator 0: the file's own
    /// rate (5 per second for a folder).
    std::uint32_t rateNumerator = 0;
    std::uint32_t rateDenominator = 1;
    /// false: each frame as soon as it is requested (benchmarks, fast replay).
    bool paced = true;
    /// After the last frame start again at the first instead of ending the stream.
    bool loop = false;
    /// Null: the monotonic clock.
    std::shared_ptr<PacingClock> clock = nullptr;
    /// Paced only: a camera opened again goes on where the clip's time stands (the frames due
    /// while it was closed are skipped) instead of starting over; the clip's time starts at the
    /// first open's first frame. For replays that close and reopen the camera (photo mode).
    bool resume = false;
};

/// A camera directory with one camera that plays a video file or a folder of images, for
/// machines without a camera and for replays. The application uses it instead of the
/// device directory when it is told to; it is never listed among the real cameras.
///
/// Frames go through the same reader interface as a device: one request, one callback on
/// the reader's thread; frame k is due at (time of the first request) + k / rate, and its
/// device timestamp is that due time. The end of the file is the end-of-stream flag, unless
/// looping. Every reader configuration is accepted (there is no driver to be compatible
/// with), so the session opens with the first.
class FileCameraDirectory final : public CameraDirectory {
  public:
    explicit FileCameraDirectory(FileCameraOptions options);

    /// "file:" followed by the absolute path.
    const std::string& symbolicLink() const { return link_; }

    /// One device: the file or folder name, with symbolicLink().
    MediaStatus listDevices(std::vector<DeviceEntry>& devices) override;

    /// Opens the file; any link other than symbolicLink() is "Open camera file" ENOENT.
    MediaStatus openSource(const std::string& symbolicLink,
                           std::unique_ptr<MediaSource>& source) override;

    struct Timeline;

  private:
    FileCameraOptions options_;
    std::string link_;
    std::shared_ptr<Timeline> timeline_;
};

}  // namespace lumenfold
