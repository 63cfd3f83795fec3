#pragma once

#include <cstdint>
#include <string>

#include "base/Ticks.h"

namespace lumenfold {

/// What the main window asks of one recording besides its number: label zoom, mirror, flip
/// and sound. Filled for each start.
struct RecordingOptions {
    bool zoomOn = false;                 ///< a label region is known and zoomLabelOnScan is set
    std::int32_t zoomX = 0;              ///< label region in camera-frame pixels: left
    std::int32_t zoomY = 0;              ///< top
    std::int32_t zoomWidth = 0;          ///< right minus left
    std::int32_t zoomHeight = 0;         ///< bottom minus top
    std::uint32_t zoomMilliseconds = 0;  ///< 3000 when zoom is on, else 0
    bool mirror = false;                 ///< setting mirrorPreview
    bool flip = false;                   ///< setting flipVertical
    bool recordAudio = false;            ///< setting recordAudio
};

/// What the main window asks for when it starts a recording of a tracking number.
struct RecordingStart {
    std::string dataDirectory;     ///< dataDirectory setting (UTF-8)
    std::string trackingNumber;    ///< number the file is filed under (UTF-8)
    std::uint32_t frameWidth = 0;  ///< camera frame size now
    std::uint32_t frameHeight = 0;
    double frameRate = 0;  ///< the camera's frame rate; the file takes 5 to 20 (15 if unknown)
    std::uint32_t maxSeconds = 0;  ///< setting maxRecordingSeconds; below 2 means 1
    bool watermarkOn = false;      ///< setting trackingWatermark
    bool watermarkRed = false;     ///< watermarkColor is not "white"
    RecordingOptions options;
};

/// Everything the recorder needs to open and name one evidence video.
struct RecordingRequest {
    std::uint64_t generation = 0;  ///< unique per process, rising
    Ticks startTicks = 0;          ///< nowTicks() when the request was made
    Ticks deadlineTicks = 0;       ///< startTicks + maxSeconds seconds
    std::string dataDirectory;     ///< dataDirectory setting at the time of the command (UTF-8)
    std::string trackingNumber;    ///< number the file is filed under (UTF-8)
    std::uint32_t frameWidth = 0;  ///< camera frame size at the time of the command
    std::uint32_t frameHeight = 0;
    std::uint32_t frameRate = 15;  ///< whole frames per second, 5 to 20
    std::uint32_t maxSeconds = 1;  ///< at least 1
    bool watermarkOn = false;      ///< setting trackingWatermark
    bool watermarkRed = false;     ///< watermarkColor is not "white"
    RecordingOptions options;
};

}  // namespace lumenfold
