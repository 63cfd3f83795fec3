/*
 * Chooses the part of a frame to enlarge around a label and says while it applies. startLabelZoom
 * fixes a rectangle and a deadline; labelZoomShowing later tests both against the clock and the
 * current frame size, and recordingOptionsFor turns the same rectangle into recording options.
 * Nothing is stored here: the LabelZoom value that callers pass back carries the state.
 */
#include "station/LabelZoom.h"

#include <algorithm>
#include <utility>

namespace lumenfold {

namespace {

// Applied to each side, so the cut covers about half the frame's area (0.7 * 0.7 = 0.49).
constexpr std::int32_t kZoomPercent = 70;

bool insideFrame(const CandidateBox& box, std::int32_t frameWidth, std::int32_t frameHeight) {
    // 64-bit sums: boxes come from image analysis and must not overflow the test.
    return box.width > 0 && box.height > 0 && box.x >= 0 && box.y >= 0 &&
           std::int64_t{box.x} + box.width <= frameWidth &&
           std::int64_t{box.y} + box.height <= frameHeight;
}

// The lowest positive position wins, the earlier box on a tie; if no usable box has one, the last
// usable box is taken. Positions 0, 3, 2 give the third box. The result points into boxes, or is
// null.
const CandidateBox* chosenBox(std::span<const CandidateBox> boxes, std::int32_t frameWidth,
                              std::int32_t frameHeight) {
    const CandidateBox* best = nullptr;
    const CandidateBox* last = nullptr;
    for (const CandidateBox& box : boxes) {
        if (!insideFrame(box, frameWidth, frameHeight)) {
            continue;
        }
        last = &box;
        if (box.position > 0 && (best == nullptr || box.position < best->position)) {
            best = &box;
        }
    }
    return best != nullptr ? best : last;
}

std::int32_t zoomStart(std::int32_t centre, std::int32_t side, std::int32_t zoomSide) {
    if (centre < 0) {
        centre = side / 2;
    } else if (centre > side - 1) {
        centre = side - 1;
    }
    // Keeps the whole cut inside the frame, off centre if need be: with side 1920 and zoomSide
    // 1344, centre 1800 gives 1128, which is limited to 576.
    return std::clamp(centre - zoomSide / 2, 0, side - zoomSide);
}

}  // namespace

ZoomRect labelZoomRect(std::int32_t frameWidth, std::int32_t frameHeight,
                       std::span<const CandidateBox> boxes) {
    if (frameWidth <= 0 || frameHeight <= 0) {
        return {};
    }
    std::int32_t cx = frameWidth / 2;
    std::int32_t cy = frameHeight / 2;
    if (const CandidateBox* box = chosenBox(boxes, frameWidth, frameHeight)) {
        cx = box->x + box->width / 2;
        cy = box->y + box->height / 2;
    }
    const auto zoomSide = [](std::int32_t side) {
        // The product is formed in 64 bits, as 70 times a large side would overflow 32. A side of
        // 1 would round down to 0, hence the minimum.
        return std::max<std::int32_t>(
            1, static_cast<std::int32_t>(std::int64_t{side} * kZoomPercent / 100));
    };
    const std::int32_t zw = zoomSide(frameWidth);
    const std::int32_t zh = zoomSide(frameHeight);
    const std::int32_t left = zoomStart(cx, frameWidth, zw);
    const std::int32_t top = zoomStart(cy, frameHeight, zh);
    return {left, top, left + zw, top + zh};
}

LabelZoom startLabelZoom(std::int32_t frameWidth, std::int32_t frameHeight,
                         std::span<const CandidateBox> boxes, std::string trackingNumber,
                         Ticks now) {
    return {labelZoomRect(frameWidth, frameHeight, boxes),
            now + millisecondsToTicks(kLabelZoomMilliseconds), std::move(trackingNumber)};
}

bool labelZoomShowing(const LabelZoom& zoom, bool zoomLabelOnScan, Ticks now,
                      std::int32_t frameWidth, std::int32_t frameHeight) {
    // A frame that has become smaller than the rectangle's far edges can no longer supply the cut,
    // so the zoom is not shown.
    return zoomLabelOnScan && now < zoom.deadline && zoom.rect.hasArea() &&
           frameWidth >= zoom.rect.right && frameHeight >= zoom.rect.bottom;
}

RecordingOptions recordingOptionsFor(const LabelZoom& zoom, const AppSettings& settings) {
    RecordingOptions options;
    // The deadline plays no part here; the options carry a duration instead.
    if (settings.zoomLabelOnScan && zoom.rect.hasArea()) {
        options.zoomOn = true;
        options.zoomX = zoom.rect.left;
        options.zoomY = zoom.rect.top;
        options.zoomWidth = zoom.rect.right - zoom.rect.left;
        options.zoomHeight = zoom.rect.bottom - zoom.rect.top;
        options.zoomMilliseconds = static_cast<std::uint32_t>(kLabelZoomMilliseconds);
    }
    options.mirror = settings.mirrorPreview;
    options.flip = settings.flipVertical;
    options.recordAudio = settings.recordAudio;
    options.highQuality = settings.highQualityOutput;
    return options;
}

}  // namespace lumenfold
