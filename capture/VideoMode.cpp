/*
 * Decides which native formats are accepted and turns a mode into two texts, a short label and a
 * finer key.
 */
#include "capture/VideoMode.h"

#include <format>

namespace lumenfold {

bool isAcceptedSubtype(VideoSubtype subtype) {
    switch (subtype) {
        case kSubtypeMjpeg:
        case kSubtypeYuy2:
        case kSubtypeNv12:
        case kSubtypeRgb32:
        case kSubtypeArgb32:
            return true;
        default:
            return false;
    }
}

const char* subtypeName(VideoSubtype subtype) {
    switch (subtype) {
        case kSubtypeMjpeg:
            return "MJPEG";
        case kSubtypeYuy2:
            return "YUY2";
        case kSubtypeNv12:
            return "NV12";
        case kSubtypeRgb32:
        case kSubtypeArgb32:
            return "RGB32";
        default:
            return "其他";
    }
}

std::string modeLabel(const VideoMode& mode) {
    return std::format("{}x{}@{:.1f} {}", mode.width, mode.height, mode.frameRate(),
                       subtypeName(mode.subtype));
}

// Keeps apart modes that share a label: 30000/1001 gives 29.970 here and 30/1 gives 30.000, while
// modeLabel rounds both to 30.0. The raw subtype likewise separates RGB32 from ARGB32.
std::string modeKey(const VideoMode& mode) {
    return std::format("{}x{}@{:.3f}-{:08X}", mode.width, mode.height, mode.frameRate(),
                       mode.subtype);
}

}  // namespace lumenfold
