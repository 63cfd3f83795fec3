// The watermark per encoded frame at 1920x1080 and 1280x720: the blend of a cached mask (what
// every frame pays), the whole per-frame call with the text and cache check, and the FreeType
// rendering that happens once a second. The baseline is a plain copy of the same NV12 frame.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/FreeTypeTextRasterizer.h"
#include "record/Watermark.h"

namespace lumenfold {
namespace {

const std::string kNumber = "SF1234567890123";

// A busy camera-like NV12 frame.
std::vector<std::uint8_t> frameOf(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 3 / 2);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    }
    return frame;
}

std::uint32_t widthOf(const benchmark::State& state) {
    return static_cast<std::uint32_t>(state.range(0));
}
std::uint32_t heightOf(const benchmark::State& state) {
    return static_cast<std::uint32_t>(state.range(1));
}

void frameCopy(benchmark::State& state) {
    const std::vector<std::uint8_t> source = frameOf(widthOf(state), heightOf(state));
    std::vector<std::uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}

void blendCachedMask(benchmark::State& state) {
    const std::uint32_t width = widthOf(state);
    const std::uint32_t height = heightOf(state);
    std::vector<std::uint8_t> frame = frameOf(width, height);
    const auto rasterizer = makeFreeTypeTextRasterizer();
    WatermarkMask mask;
    renderWatermarkMask(mask, kNumber + " | 2024-01-02 03:04:05", width, height, *rasterizer);
    for (auto _ : state) {
        blendWatermark(frame.data(), width, height, mask, true);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.counters["mask_px"] = static_cast<double>(mask.maskWidth) * mask.maskHeight;
}

// What the MP4 writer pays per frame: local time, text, cache check, blend (plus one
// rendering per second of wall time).
void drawPerFrame(benchmark::State& state) {
    const std::uint32_t width = widthOf(state);
    const std::uint32_t height = heightOf(state);
    std::vector<std::uint8_t> frame = frameOf(width, height);
    const auto overlay = makeWatermarkOverlay(makeFreeTypeTextRasterizer);
    for (auto _ : state) {
        overlay(frame.data(), width, height, kNumber, true);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
}

void renderMask(benchmark::State& state) {
    const std::uint32_t width = widthOf(state);
    const std::uint32_t height = heightOf(state);
    const auto rasterizer = makeFreeTypeTextRasterizer();
    int second = 0;
    for (auto _ : state) {
        WatermarkMask mask;
        renderWatermarkMask(mask, kNumber + " | 2024-01-02 03:04:" + std::to_string(second++ % 60),
                            width, height, *rasterizer);
        benchmark::DoNotOptimize(mask.coverage.data());
    }
}

#define FRAME_SIZES Args({1920, 1080})->Args({1280, 720})
BENCHMARK(frameCopy)->FRAME_SIZES;
BENCHMARK(blendCachedMask)->FRAME_SIZES;
BENCHMARK(drawPerFrame)->FRAME_SIZES;
BENCHMARK(renderMask)->FRAME_SIZES;

}  // namespace
}  // namespace lumenfold

BENCHMARK_MAIN();
