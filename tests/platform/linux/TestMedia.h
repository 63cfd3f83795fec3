#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/DecodedFrame.h"

// Media made at test time for the platform tests: clips encoded with libavcodec, JPEGs with
// TurboJPEG, PPM images; all show the same four-block test pattern.
namespace lumenfold::test {

using Bytes = std::vector<std::uint8_t>;

/// Y, U, V of one block (BT.601 limited range).
struct Yuv {
    std::uint8_t y, u, v;
};

/// Frame k: the top-left block's gray level tells the frame (40 + 16 k, for k < 12), the
/// others are red, green and blue.
std::array<Yuv, 4> framePattern(int k);

/// The BGRA pixel our conversion makes of a pattern block.
std::array<std::uint8_t, 4> blockBgra(Yuv block);

/// The pattern of frame k as a packed BGRA picture (blocks in colour by blockBgra).
Bytes patternBgra(int k, int width, int height);

/// How a clip is encoded.
struct ClipSpec {
    const char* encoder;      ///< "mjpeg", "ffv1", "rawvideo"
    const char* pixelFormat;  ///< "yuvj420p", "yuv420p", "yuyv422", "bgra"
    const char* extension;    ///< ".avi", ".mkv", ".nut"
    int width = 64;
    int height = 48;
    int frames = 6;
    int rate = 20;
};

/// Writes a clip whose frame k shows framePattern(k); throws std::runtime_error on failure.
void writeClip(const std::filesystem::path& file, const ClipSpec& spec);

/// A JPEG of a packed BGRA picture (4:4:4 unless told otherwise).
Bytes encodeJpeg(const Bytes& bgra, int width, int height, int quality, bool subsample = false);

/// A binary PPM (P6) of a packed BGRA picture.
void writePpm(const std::filesystem::path& file, const Bytes& bgra, int width, int height);

/// Largest difference over B, G, R between a frame's pixel and an expected one.
int colourDistance(const DecodedFrame& frame, int x, int y, std::array<std::uint8_t, 4> expected);

/// The frame index whose pattern a frame shows (by its top-left block), or -1.
int patternIndex(const DecodedFrame& frame, int tolerance);

/// Whether every block centre of the frame shows frame k's pattern within tolerance.
bool showsPattern(const DecodedFrame& frame, int k, int tolerance);

/// Number of open file descriptors of this process.
int openDescriptors();

}  // namespace lumenfold::test
