#pragma once

#include <cstdint>
#include <string>

namespace lumenfold {

/// A native pixel format, as the first 32 bits of the Media Foundation subtype GUID (a
/// FourCC, or a Direct3D format number for the RGB types). Platforms map their own format
/// codes onto these, so mode keys and labels read the same everywhere.
using VideoSubtype = std::uint32_t;

inline constexpr VideoSubtype kSubtypeMjpeg = 0x47504A4Du;   ///< 'MJPG'
inline constexpr VideoSubtype kSubtypeYuy2 = 0x32595559u;    ///< 'YUY2', packed Y0 U Y1 V
inline constexpr VideoSubtype kSubtypeNv12 = 0x3231564Eu;    ///< 'NV12', Y plane then UV pairs
inline constexpr VideoSubtype kSubtypeRgb32 = 0x00000016u;   ///< bytes B, G, R, unused
inline constexpr VideoSubtype kSubtypeArgb32 = 0x00000015u;  ///< bytes B, G, R, A

/// Whether the capture session can convert this subtype (the five above).
bool isAcceptedSubtype(VideoSubtype subtype);

/// "MJPEG", "YUY2", "NV12", "RGB32" (also for ARGB32) or "其他".
/// Part of the stored mode label: the texts must not change.
const char* subtypeName(VideoSubtype subtype);

/// One camera as the application lists it.
struct CameraInfo {
    std::string name;          ///< friendly name, "未命名摄像头" when the device has none
    std::string symbolicLink;  ///< identifies the device; never empty in a camera list
};

/// One distinct native video mode of a camera.
struct VideoMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t rateNumerator = 0;
    std::uint32_t rateDenominator = 0;
    VideoSubtype subtype = 0;
    std::uint32_t nativeIndex = 0;  ///< index of the native type on the first video stream

    /// width * height.
    std::uint64_t pixelCount() const {
        return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    }
    /// Frames per second; 0 when the denominator is 0.
    double frameRate() const {
        return rateDenominator == 0 ? 0.0 : static_cast<double>(rateNumerator) / rateDenominator;
    }
    bool operator==(const VideoMode&) const = default;
};

/// "{}x{}@{:.1f} {}": width, height, frame rate, subtypeName. Stored as the preferred mode,
/// so the format must not change.
std::string modeLabel(const VideoMode& mode);

/// "{}x{}@{:.3f}-{:08X}": the key under which duplicate native types collapse into one mode.
std::string modeKey(const VideoMode& mode);

}  // namespace lumenfold
