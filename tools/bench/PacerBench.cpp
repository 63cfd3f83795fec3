// The scan engine's scene copy and change measure at camera sizes, against a copy that reads
// every pixel (OpenCV's area resize and grey conversion): what a frame that earns neither the
// quick look nor the deep work costs.
#include <cstdint>
#include <memory>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "base/DecodedFrame.h"
#include "engine/DeepPassPacer.h"
#include "scan/FrameView.h"

namespace {

using namespace lumenfold;

std::shared_ptr<DecodedFrame> noisyFrame(int width, int height) {
    auto frame = makeBgraFrame(width, height);
    cv::Mat pixels = bgraView(*frame);
    cv::RNG(7).fill(pixels, cv::RNG::UNIFORM, 0, 256);
    return frame;
}

void BM_SceneCopy(benchmark::State& state) {
    const auto frame =
        noisyFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(sceneCopy(*frame));
    }
}
BENCHMARK(BM_SceneCopy)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

void BM_SceneCopyEveryPixel(benchmark::State& state) {
    const auto frame =
        noisyFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const cv::Mat bgra = bgraView(*frame);
    const cv::Size cells((bgra.cols + pacing::kSceneCellPixels / 2) / pacing::kSceneCellPixels,
                         (bgra.rows + pacing::kSceneCellPixels / 2) / pacing::kSceneCellPixels);
    for (auto _ : state) {
        cv::Mat small;
        cv::resize(bgra, small, cells, 0, 0, cv::INTER_AREA);
        cv::Mat grey;
        cv::cvtColor(small, grey, cv::COLOR_BGRA2GRAY);
        cv::Mat scene;
        grey.convertTo(scene, CV_32F);
        benchmark::DoNotOptimize(scene);
    }
}
BENCHMARK(BM_SceneCopyEveryPixel)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMicrosecond);

void BM_ChangedCells(benchmark::State& state) {
    const cv::Mat a = sceneCopy(*noisyFrame(1920, 1080));
    const cv::Mat b = a * 1.03;
    for (auto _ : state) {
        benchmark::DoNotOptimize(changedCells(a, b));
    }
}
BENCHMARK(BM_ChangedCells)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
