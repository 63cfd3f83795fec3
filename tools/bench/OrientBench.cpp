// Orientation-consistent localization on a full-HD bench scene.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "locate/OrientedBlobs.h"
#include "scan/ImagePrep.h"
#include "tools/bench/BenchScene.h"
#include "tools/fixtures/Symbols.h"

namespace lumenfold {
namespace {

using fixtures::greyToFrame;

// In the application camera frames of 8 MB come and go all the time, so the C library keeps
// freed blocks of a few megabytes for reuse. A benchmark process lacks that churn: its
// megabyte-sized work buffers would go back to the system after every call and come back as
// fresh pages, and the timings would depend on page faults and on the order of the benchmarks.
// Releasing one frame-sized block at start-up gives it the application's steady state.
const bool kHeapLikeTheApplication = [] {
    std::vector<std::uint8_t> frame(std::size_t{1920} * 1080 * 4);
    benchmark::DoNotOptimize(frame.data());
    return true;
}();

// Eight waybill barcodes at assorted sizes and angles on a noisy grey bench.
struct Scene {
    cv::Mat grey;  // 1920 x 1080
    cv::Mat work;  // 1440 wide, as the scan cascade hands it to the finder
    FramePtr frame;
};

Scene makeScene() {
    Scene scene;
    scene.grey = bench::noisyBench();
    fixtures::placeWaybillCodes(scene.grey);
    scene.work = shrinkToWidth(scene.grey, kOrientedWorkWidth);
    scene.frame = greyToFrame(scene.grey);
    return scene;
}

const Scene& scene() {
    static const Scene s = makeScene();
    return s;
}

// What every frame pays before the finder: the whole frame in grey, shrunk to 1440.
void GreyAndShrink1440(benchmark::State& state) {
    const Scene& s = scene();
    const DecodedFrame& frame = *s.frame;
    for (auto _ : state) {
        const cv::Mat grey = cropToGray(frame, cv::Rect(0, 0, frame.width, frame.height));
        benchmark::DoNotOptimize(shrinkToWidth(grey, kOrientedWorkWidth).data);
    }
}
BENCHMARK(GreyAndShrink1440)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The finder on the full frame (it reduces to 1440 itself).
void FindOrientedBlobsFullHd(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state) {
        benchmark::DoNotOptimize(findOrientedBlobs(s.grey, kOrientedWorkWidth));
    }
}
BENCHMARK(FindOrientedBlobsFullHd)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The finder on the 1440-wide work image, as the scan cascade calls it.
void FindOrientedBlobsWork(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state) {
        benchmark::DoNotOptimize(findOrientedBlobs(s.work, kOrientedWorkWidth));
    }
}
BENCHMARK(FindOrientedBlobsWork)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The tensor stage done with whole OpenCV images (Sobel, products, six box filters) on the
// work image: what the finder's single pass replaces.
void TensorWithOpenCvFilters(benchmark::State& state) {
    const Scene& s = scene();
    cv::Mat gx;
    cv::Mat gy;
    cv::Mat jxx;
    cv::Mat jyy;
    cv::Mat jxy;
    cv::Mat smoothed;
    for (auto _ : state) {
        cv::Sobel(s.work, gx, CV_32F, 1, 0, 3);
        cv::Sobel(s.work, gy, CV_32F, 0, 1, 3);
        cv::multiply(gx, gx, jxx);
        cv::multiply(gy, gy, jyy);
        cv::multiply(gx, gy, jxy);
        for (const int window : {13, 25}) {
            for (const cv::Mat* j : {&jxx, &jyy, &jxy}) {
                cv::boxFilter(*j, smoothed, -1, cv::Size(window, window));
                benchmark::DoNotOptimize(smoothed.data);
            }
        }
    }
}
BENCHMARK(TensorWithOpenCvFilters)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Blobs, acceptance and selection on the grey frame.
void LocateOrientedCandidates(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state) {
        benchmark::DoNotOptimize(locateOrientedCandidates(s.grey));
    }
}
BENCHMARK(LocateOrientedCandidates)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace lumenfold
