#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/ScanTypes.h"
#include "base/Ticks.h"
#include "record/RecordingRequest.h"
#include "settings/AppSettings.h"

namespace lumenfold {

/// A rectangle in camera-frame pixels by its edges (right and bottom exclusive).
struct ZoomRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    /// True when the rectangle covers at least one pixel.
    bool hasArea() const { return left < right && top < bottom; }

    friend bool operator==(const ZoomRect&, const ZoomRect&) = default;
};

/// How long the preview stays zoomed onto the label after a read.
inline constexpr std::int64_t kLabelZoomMilliseconds = 3000;

/// The label zoom of the main window: the part of the frame around the waybill that the
/// preview shows for a moment after a read, and that a new recording starts on.
struct LabelZoom {
    ZoomRect rect;       ///< frame pixels; all zero when no zoom was set up
    Ticks deadline = 0;  ///< nowTicks() after which the preview shows the whole frame again
    std::string text;    ///< the tracking number named in the banner (UTF-8)

    friend bool operator==(const LabelZoom&, const LabelZoom&) = default;
};

/// The zoom region for a frame of frameWidth x frameHeight: 70 % of each side, centred on the
/// best candidate box that lies wholly inside the frame (smallest positive position, else the
/// last such box), or on the frame centre without one, and moved to stay inside the frame.
/// A frame without pixels gives an all-zero rectangle.
ZoomRect labelZoomRect(std::int32_t frameWidth, std::int32_t frameHeight,
                       std::span<const CandidateBox> boxes);

/// A label zoom for trackingNumber that lasts kLabelZoomMilliseconds from now.
LabelZoom startLabelZoom(std::int32_t frameWidth, std::int32_t frameHeight,
                         std::span<const CandidateBox> boxes, std::string trackingNumber,
                         Ticks now);

/// True when the preview shows the zoom region: the setting is on, the deadline has not
/// passed, and the region has area and lies inside the current frame.
bool labelZoomShowing(const LabelZoom& zoom, bool zoomLabelOnScan, Ticks now,
                      std::int32_t frameWidth, std::int32_t frameHeight);

/// The options of a recording that starts now: the zoom region for 3000 ms when
/// zoomLabelOnScan is set and the region has area (no zoom otherwise), and mirror, flip and
/// sound from the settings.
RecordingOptions recordingOptionsFor(const LabelZoom& zoom, const AppSettings& settings);

}  // namespace lumenfold
