#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "base/DecodedFrame.h"
#include "record/AudioCaptureDevice.h"
#include "record/RecordingRequest.h"

// Frames, requests and a scripted microphone for the MP4 writer tests.
namespace lumenfold::test {

struct Bgra {
    std::uint8_t b = 0, g = 0, r = 0, a = 255;
};

/// A frame whose pixel (x, y) is colour(x, y), arriving at the given ticks.
inline std::shared_ptr<DecodedFrame> makeFrame(int width, int height, Ticks arrival,
                                               const std::function<Bgra(int, int)>& colour) {
    auto frame = makeBgraFrame(width, height);
    frame->arrivalTicks = arrival;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = frame->pixels.data() + static_cast<std::size_t>(y) * frame->stride;
        for (int x = 0; x < width; ++x) {
            const Bgra c = colour(x, y);
            row[x * 4] = c.b;
            row[x * 4 + 1] = c.g;
            row[x * 4 + 2] = c.r;
            row[x * 4 + 3] = c.a;
        }
    }
    return frame;
}

/// The same picture arriving at another time (frames are immutable once shared).
inline FramePtr arrivingAt(const DecodedFrame& picture, Ticks arrival) {
    auto copy = std::make_shared<DecodedFrame>(picture);
    copy->arrivalTicks = arrival;
    return copy;
}

/// A request as the controller builds it.
inline RecordingRequest makeRequest(const std::string& dataDirectory, std::uint32_t width,
                                    std::uint32_t height, Ticks start, std::uint32_t frameRate = 20,
                                    std::uint32_t maxSeconds = 60) {
    RecordingRequest request;
    request.generation = 1;
    request.startTicks = start;
    request.deadlineTicks = start + static_cast<Ticks>(maxSeconds) * kTicksPerSecond;
    request.dataDirectory = dataDirectory;
    request.trackingNumber = "SF1234567890";
    request.frameWidth = width;
    request.frameHeight = height;
    request.frameRate = frameRate;
    request.maxSeconds = maxSeconds;
    return request;
}

/// A microphone the test drives: blocks complete only when the test says so, with samples
/// from `source` (sample index -> value); every call can be made to fail.
class ScriptedAudioDevice final : public AudioCaptureDevice {
  public:
    StatusCode openResult = kStatusOk;
    StatusCode addResult = kStatusOk;
    StatusCode startResult = kStatusOk;
    StatusCode stopResult = kStatusOk;
    std::function<std::int16_t(std::uint64_t)> source = [](std::uint64_t i) {
        return static_cast<std::int16_t>(i % 1000);
    };

    /// How often each call came; shared so that it outlives the device.
    struct Counts {
        int opens = 0, starts = 0, stops = 0, resets = 0, closes = 0;
    };
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();
    std::deque<AudioBlock*> queue;
    std::uint64_t produced = 0;  ///< samples delivered (or lost) so far
    /// Capture clock of sample 0. When set, each block is stamped with the time of its first
    /// sample, as a real device does; 0 leaves the blocks unstamped.
    Ticks clockStart = 0;

    StatusCode open() override {
        ++counts->opens;
        return openResult;
    }
    StatusCode addBlock(AudioBlock& block) override {
        if (isFailure(addResult)) {
            return addResult;
        }
        queue.push_back(&block);
        return kStatusOk;
    }
    StatusCode start() override {
        ++counts->starts;
        return startResult;
    }
    StatusCode stop() override {
        ++counts->stops;
        return stopResult;
    }
    void reset() override {
        ++counts->resets;
        for (AudioBlock* block : queue) {
            block->done.store(true);
        }
        queue.clear();
    }
    void close() override { ++counts->closes; }

    /// Completes the front block with count samples; false when none is queued.
    bool complete(std::uint32_t count = kAudioBlockSamples) {
        if (queue.empty()) {
            return false;
        }
        AudioBlock* block = queue.front();
        queue.pop_front();
        if (clockStart > 0) {
            block->startTicks =
                clockStart + static_cast<Ticks>(produced * kTicksPerSecond / 48'000);
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            block->samples[i] = source(produced++);
        }
        block->recorded = count;
        block->done.store(true, std::memory_order_release);
        return true;
    }

    /// Loses `count` samples, as an overrun does: they are never delivered, and the next block
    /// starts after them.
    void lose(std::uint64_t count) { produced += count; }
};

}  // namespace lumenfold::test
