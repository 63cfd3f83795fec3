#pragma once

#include <cstdint>

namespace lumenfold::front {

/// A rectangle in pixels: origin and size.
struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

/// Width of the status line for a client area of that width: everything right of x = 924
/// with a 14 px margin, but never below 100 px.
std::int32_t statusLineWidth(std::int32_t clientWidth);

/// The dark preview panel of a client area: 14 px in from the left, right and bottom, from
/// y = 76 down; at least 1 px wide, and 0 px high when the client area is too short.
PixelRect previewPanel(std::int32_t clientWidth, std::int32_t clientHeight);

/// Where a picture of sourceWidth x sourceHeight is drawn in a panel of panelWidth x
/// panelHeight (panel coordinates): scaled to fit with its aspect ratio kept, centred, at
/// least 1 x 1. All zero when the panel or the source is empty.
PixelRect previewPlacement(std::int32_t panelWidth, std::int32_t panelHeight,
                           std::int32_t sourceWidth, std::int32_t sourceHeight);

}  // namespace lumenfold::front
