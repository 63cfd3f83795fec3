#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "capture/MediaServices.h"

namespace lumenfold {

/// A frame rate as numerator / denominator; 0 / x means "not given".
struct FrameRate {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 1;
    bool given() const { return numerator != 0 && denominator != 0; }
};

/// Where the file camera's frames come from: a video file or a folder of images. Used by
/// the file camera's reader thread only.
class FileFrames {
  public:
    virtual ~FileFrames() = default;

    /// The native types the file offers, in order.
    virtual const std::vector<NativeType>& types() const = 0;

    /// Makes the type at index the one next produces.
    virtual MediaStatus select(std::uint32_t index) = 0;

    /// The next frame's bytes into out, packed as the selected type; ended (and kStatusOk)
    /// after the last frame.
    virtual StatusCode next(std::vector<std::uint8_t>& out, bool& ended) = 0;

    /// Back to the first frame.
    virtual MediaStatus rewind() = 0;
};

/// A video file read with FFmpeg. MJPEG streams are offered as MJPEG and their packets
/// delivered as they are; other codecs are decoded and offered as NV12, YUY2 and RGB32
/// (the one nearest the decoded format first; NV12 and YUY2 only for even sizes). The rate
/// is the given one, else the stream's average rate, else its base rate, else 25.
std::unique_ptr<FileFrames> openVideoFile(const std::filesystem::path& path, FrameRate rate,
                                          MediaStatus& status);

/// The images of a folder in name order (jpg, jpeg, png, bmp, ppm, pgm, pnm, tif, tiff,
/// webp). A folder of JPEGs is offered as MJPEG (the files delivered as they are), any other
/// as RGB32 at the first image's size (every image decoded with FFmpeg, scaled to fit).
/// The rate is the given one, else 5 per second.
std::unique_ptr<FileFrames> openImageFolder(const std::filesystem::path& path, FrameRate rate,
                                            MediaStatus& status);

}  // namespace lumenfold
