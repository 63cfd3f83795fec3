#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "record/RecordingRequest.h"

// Turning camera frames into encoder input: the output size rule, the index maps that scale,
// zoom, mirror and flip, and the BGRA to NV12 conversion. Pure functions.
namespace lumenfold {

/// Encoded frame size of a recording.
struct OutputSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const OutputSize&, const OutputSize&) = default;
};

/// The camera picture scaled down (never up) to fit 1920 x 1080, each side truncated to an even
/// number of at least 2. Both sides of the frame must be at least 1.
OutputSize recordingOutputSize(std::uint32_t frameWidth, std::uint32_t frameHeight);

/// Bit rate of the H.264 stream for an output size: 4,000,000 below 1,500,000 pixels, else
/// 8,000,000; twice that with highQuality ("高画质输出").
std::uint32_t recordingBitRate(OutputSize size, bool highQuality = false);

/// Source column of every output column and source row of every output row.
struct IndexMaps {
    std::vector<std::uint32_t> columns;
    std::vector<std::uint32_t> rows;
};

/// Nearest-neighbour maps from the whole frame to the output.
IndexMaps scaleMaps(std::uint32_t frameWidth, std::uint32_t frameHeight, OutputSize output);

/// Maps that stretch the label region of the options over the whole output; nothing when zoom
/// is off or the region is empty, negative or not inside the frame.
std::optional<IndexMaps> zoomMaps(std::uint32_t frameWidth, std::uint32_t frameHeight,
                                  OutputSize output, const RecordingOptions& options);

/// The maps with the columns reversed (mirror) and the rows reversed (flip).
IndexMaps mirroredAndFlipped(IndexMaps maps, bool mirror, bool flip);

/// Converts a BGRA picture through the maps into a packed NV12 picture of maps.columns.size()
/// x maps.rows.size() (both even), BT.601 limited range with the integer formulas:
///   Y = ((66 R + 129 G + 25 B + 128) >> 8) + 16
///   U = ((112 B - 74 G - 38 R + 128) >> 8) + 128, V = ((112 R - 94 G - 18 B + 128) >> 8) + 128
/// with U and V from the channel means (truncated) of the 2 x 2 source pixels of each chroma
/// sample. nv12 holds width * height * 3 / 2 bytes; every map entry must lie inside the source.
void convertToNv12(const std::uint8_t* bgra, std::size_t stride, const IndexMaps& maps,
                   std::uint8_t* nv12);

}  // namespace lumenfold
