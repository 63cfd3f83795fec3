#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/LocalTime.h"
#include "record/TextRasterizer.h"

// The burned-in line "TRACKING | YYYY-MM-DD hh:mm:ss" in the top-right corner of every encoded
// frame: text rendered once per distinct text into a coverage mask, then blended into the
// NV12 planes with a dark halo so that it reads on any background.
namespace lumenfold {

/// The rendered text of one thread, reused while text and frame size stay the same.
struct WatermarkMask {
    std::string text;              ///< the text the mask was rendered for
    std::uint32_t frameWidth = 0;  ///< NV12 frame size it was rendered for
    std::uint32_t frameHeight = 0;
    std::int32_t maskWidth = 0;  ///< mask size in pixels
    std::int32_t maskHeight = 0;
    std::vector<std::uint8_t> coverage;  ///< maskWidth x maskHeight, 0 = background, 255 = text
    // Derived once per rendering so that each frame only blends:
    std::vector<std::uint8_t> halo;    ///< 3/4 of the 3x3 maximum of coverage, per cell
    std::vector<std::uint8_t> chroma;  ///< mean coverage per 2x2 cell, (maskWidth+1)/2 a row
};

/// Text colour in Y, U, V (BT.601 limited range).
struct WatermarkColour {
    std::uint8_t y = 0;
    std::uint8_t u = 0;
    std::uint8_t v = 0;
};
inline constexpr WatermarkColour kWatermarkRed{82, 90, 240};
inline constexpr WatermarkColour kWatermarkWhite{235, 128, 128};

/// "{} | {:04}-{:02}-{:02} {:02}:{:02}:{:02}" of the tracking number and the local time.
std::string watermarkText(std::string_view trackingNumber, const LocalTime& time);

/// Whether a frame gets a watermark at all: at least 160 x 80 pixels and a number to show.
bool wantsWatermark(std::uint32_t width, std::uint32_t height, std::string_view trackingNumber);

/// Renders text for a width x height frame into mask unless mask already holds exactly that;
/// returns whether it rendered. Throws std::runtime_error with the watermark failure texts.
bool renderWatermarkMask(WatermarkMask& mask, const std::string& text, std::uint32_t width,
                         std::uint32_t height, TextRasterizer& rasterizer);

/// Blends a rendered mask into the top-right corner of a width x height NV12 frame (luma plane
/// then interleaved UV, both with stride = width).
void blendWatermark(std::uint8_t* nv12, std::uint32_t width, std::uint32_t height,
                    const WatermarkMask& mask, bool red);

/// Burns the watermark of trackingNumber at the local time now into an NV12 frame, with the
/// given mask cache and rasterizer; nothing for small frames or an empty number.
void drawWatermark(std::uint8_t* nv12, std::uint32_t width, std::uint32_t height,
                   const std::string& trackingNumber, bool red, WatermarkMask& mask,
                   TextRasterizer& rasterizer, const WallClock& clock = systemWallClock());

/// The same with the calling thread's own mask cache and rasterizer (made by makeRasterizer
/// the first time this thread renders). Throws "watermark DC failed" when no rasterizer can
/// be made.
void drawWatermark(std::uint8_t* nv12, std::uint32_t width, std::uint32_t height,
                   const std::string& trackingNumber, bool red,
                   const TextRasterizerFactory& makeRasterizer);

/// The overlay the MP4 writer calls for each encoded frame: drawWatermark with the calling
/// thread's cache and a rasterizer from makeRasterizer.
std::function<void(std::uint8_t*, std::uint32_t, std::uint32_t, const std::string&, bool)>
makeWatermarkOverlay(TextRasterizerFactory makeRasterizer);

}  // namespace lumenfold
