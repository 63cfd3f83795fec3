#pragma once

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/ffmpeg/FfmpegMp4Backend.h"
#include "record/FrameToNv12.h"
#include "record/Mp4Writer.h"
#include "tests/record/WriterTestSupport.h"
#include "tests/support/TempDirectory.h"

// Real MP4 writers (FFmpeg, libx264) over a temporary data directory, with clocks the test
// sets and, for sound, a scripted microphone that delivers blocks as the test clock advances.
namespace lumenfold::test {

constexpr Ticks kRigStart = 100 * kTicksPerSecond;

struct RecordingRig {
    RecordingRig() {
        environment.backend = std::make_shared<FfmpegMp4Backend>(H264EncoderChoice::SoftwareOnly);
        environment.clock = [this] { return now; };
        environment.wallClock = [this] { return wall; };
        environment.makeMicrophone = [this]() -> std::unique_ptr<AudioCaptureDevice> {
            auto scripted = std::make_unique<ScriptedAudioDevice>();
            scripted->source = [](std::uint64_t i) {
                // 750 Hz at a quarter of full scale: 64 samples a period.
                constexpr double kTwoPi = 6.283185307179586;
                return static_cast<std::int16_t>(
                    8192.0 * std::sin(kTwoPi * static_cast<double>(i % 64) / 64.0));
            };
            microphone = scripted.get();
            return scripted;
        };
    }

    std::unique_ptr<Mp4Writer> makeWriter() { return std::make_unique<Mp4Writer>(environment); }

    RecordingRequest request(std::uint32_t width, std::uint32_t height,
                             std::uint32_t frameRate = 20, std::uint32_t maxSeconds = 60) const {
        return makeRequest(temp.path().string(), width, height, kRigStart, frameRate, maxSeconds);
    }

    /// Lets the scripted microphone deliver every block that ends by now.
    void deliverAudio() {
        if (!microphone) {
            return;
        }
        const Ticks captured = now - captureStart;
        while (static_cast<Ticks>(delivered + 1) * 100 * kTicksPerMillisecond <= captured &&
               microphone->complete()) {
            ++delivered;
        }
    }

    std::filesystem::path videoFolder(const std::string& number = "SF1234567890") const {
        return temp / "videos" / "2024-05-06" / number;
    }

    TempDirectory temp;
    Mp4WriterEnvironment environment;
    Ticks now = kRigStart + kTicksPerMillisecond;
    Ticks captureStart = kRigStart + kTicksPerMillisecond;
    std::uint64_t delivered = 0;
    std::chrono::system_clock::time_point wall = localTime(2024, 5, 6, 10, 11, 12, 123);
    ScriptedAudioDevice* microphone = nullptr;  ///< valid while its writer lives
};

/// A picture of pseudo-random pixels: it does not compress, so even short clips make files of
/// a realistic size.
inline std::shared_ptr<DecodedFrame> noiseFrame(int width, int height, std::uint32_t seed = 1) {
    auto frame = makeBgraFrame(width, height);
    for (std::uint8_t& byte : frame->pixels) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return frame;
}

/// The Y, U and V that a solid colour converts to.
inline std::array<int, 3> yuvOf(Bgra colour) {
    const std::uint8_t bgra[16] = {colour.b, colour.g, colour.r, 255,      colour.b, colour.g,
                                   colour.r, 255,      colour.b, colour.g, colour.r, 255,
                                   colour.b, colour.g, colour.r, 255};
    std::uint8_t nv12[6] = {};
    convertToNv12(bgra, 8, scaleMaps(2, 2, {2, 2}), nv12);
    return {nv12[0], nv12[4], nv12[5]};
}

}  // namespace lumenfold::test
