#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "base/DecodedFrame.h"

// Test scenes built from barcodes rendered by ZXing-cpp's own writer, so tests need no
// image files.
namespace lumenfold::testsupport {

enum class Symbology { Code128, Code39, Code93, ITF, EAN13, QRCode };

/// How a symbol is drawn: pixels per module, bar height of linear codes, quiet zone.
struct SymbolStyle {
    int module = 2;         ///< pixels per narrow bar or QR module
    int barHeight = 60;     ///< rows of a linear symbol (ignored for QR)
    int quietModules = 10;  ///< white margin on every side, in modules
};

/// Renders one symbol as an 8-bit grey image, black on white, with its quiet zone.
/// Throws when the writer rejects the text for that symbology.
cv::Mat renderSymbol(Symbology symbology, std::string_view text, const SymbolStyle& style = {});

/// A white (or other grey) canvas.
cv::Mat blankCanvas(cv::Size size, std::uint8_t grey = 255);

/// Where a placed symbol ended up on the canvas.
struct Placement {
    cv::RotatedRect box;                 ///< the symbol's outline including its quiet zone
    std::array<cv::Point2f, 4> corners;  ///< same outline: top-left, top-right, bottom-right,
                                         ///< bottom-left of the unrotated symbol
};

/// Draws symbol onto canvas centred at centre, rotated counter-clockwise by angleDegrees
/// (OpenCV's convention on screen). Where it overlaps earlier content the darker pixel
/// stays, so quiet zones never erase other symbols. Parts outside the canvas are clipped.
Placement placeSymbol(cv::Mat& canvas, const cv::Mat& symbol, cv::Point2f centre,
                      double angleDegrees = 0.0);

/// Draws eight Code 128 waybill codes of assorted sizes and angles (2-4 px per module) across a
/// 1920x1080 grey image and returns the rotated boxes of their bar fields (quiet zones
/// excluded), in drawing order.
std::vector<cv::RotatedRect> placeWaybillCodes(cv::Mat& grey);

/// A BGRA camera frame showing a grey image.
FramePtr greyToFrame(const cv::Mat& grey, std::uint64_t sequence = 1);

}  // namespace lumenfold::testsupport
