#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Reading written MP4 files back with libavformat/libavcodec for the recording tests.
namespace lumenfold::test {

/// One stream as the demuxer and a full read of its packets see it.
struct ProbedStream {
    bool video = false;
    std::string codec;  ///< "h264", "aac"
    int width = 0;
    int height = 0;
    double frameRate = 0.0;  ///< the stream's average frame rate
    int sampleRate = 0;
    int channels = 0;
    std::int64_t packets = 0;
    double endSeconds = 0.0;          ///< end of the last packet (pts + duration)
    std::int64_t bitRateSetting = 0;  ///< libx264's "bitrate=" from its SEI, bits/s; 0 if absent
};

/// A file as libavformat opens it.
struct ProbedFile {
    bool opened = false;
    double durationSeconds = 0.0;  ///< the container's duration
    std::vector<ProbedStream> streams;
    std::map<std::string, std::string> tags;  ///< file-level metadata
    std::vector<std::string> topLevelBoxes;   ///< box types in file order
};

ProbedFile probeFile(const std::filesystem::path& file);

/// A decoded picture in planar 4:2:0.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> y, u, v;
    std::int64_t ptsTicks = 0;

    std::uint8_t lumaAt(int x, int yPos) const {
        return y[static_cast<std::size_t>(yPos * width + x)];
    }
    std::uint8_t uAt(int x, int yPos) const {
        return u[static_cast<std::size_t>((yPos / 2) * (width / 2) + x / 2)];
    }
    std::uint8_t vAt(int x, int yPos) const {
        return v[static_cast<std::size_t>((yPos / 2) * (width / 2) + x / 2)];
    }
};

/// Every video frame that decodes (reading stops at the first unreadable packet, as a player
/// would at the cut end of a killed recording); pictures are kept for the first keepPictures.
struct DecodedVideo {
    int frames = 0;
    std::vector<DecodedPicture> pictures;
};

DecodedVideo decodeVideo(const std::filesystem::path& file, std::size_t keepPictures = 0);

/// Decoded audio samples of the first audio stream as floats, and its first timestamp.
struct DecodedAudio {
    std::vector<float> samples;
    double firstSeconds = 0.0;
};

DecodedAudio decodeAudio(const std::filesystem::path& file);

}  // namespace lumenfold::test
