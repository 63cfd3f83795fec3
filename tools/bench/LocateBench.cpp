// Candidate measurement and selection on a full-HD bench scene with 64 candidates.
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "locate/CandidateSelection.h"
#include "locate/FinderSupport.h"
#include "locate/StripeMeasures.h"
#include "tools/bench/BenchScene.h"
#include "tools/fixtures/Symbols.h"

namespace lumenfold {
namespace {

constexpr int kCandidates = 64;

struct Scene {
    cv::Mat grey;
    std::vector<BarcodeCandidate> candidates;
};

// Eight waybill barcodes at assorted sizes and angles on a noisy grey bench, eight candidates
// on them and the rest scattered over the frame, measured as a finder would.
Scene makeScene() {
    Scene scene;
    scene.grey = bench::noisyBench();
    for (const cv::RotatedRect& bars : fixtures::placeWaybillCodes(scene.grey)) {
        BarcodeCandidate c;
        c.box = bars;
        scene.candidates.push_back(c);
    }
    cv::RNG rng(20240619);
    while (scene.candidates.size() < kCandidates) {
        BarcodeCandidate c;
        const float longSide = rng.uniform(80.0f, 700.0f);
        c.box = cv::RotatedRect({rng.uniform(0.0f, 1920.0f), rng.uniform(0.0f, 1080.0f)},
                                {longSide, longSide / rng.uniform(2.0f, 8.0f)},
                                rng.uniform(-90.0f, 90.0f));
        c.source = static_cast<CandidateSource>("MXAWRC"[scene.candidates.size() % 6]);
        scene.candidates.push_back(c);
    }
    for (BarcodeCandidate& c : scene.candidates) {
        const StripeMeasures m = measureStripes(scene.grey, c.box);
        c = measuredCandidate(c.source, c.box, c.scale, m);
        c.strength = m.score;
    }
    return scene;
}

const Scene& scene() {
    static const Scene s = makeScene();
    return s;
}

void MeasureStripes64(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state) {
        for (const BarcodeCandidate& c : s.candidates) {
            benchmark::DoNotOptimize(measureStripes(s.grey, c.box));
        }
    }
    state.SetItemsProcessed(state.iterations() * kCandidates);
}
BENCHMARK(MeasureStripes64)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void RefineAndSelect64(benchmark::State& state) {
    const Scene& s = scene();
    std::vector<BarcodeCandidate> list;
    for (auto _ : state) {
        // The selection replaces its input; copying 64 small records is part of the loop.
        list = s.candidates;
        refineAndSelectCandidates(s.grey, list);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * kCandidates);
}
BENCHMARK(RefineAndSelect64)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace lumenfold

BENCHMARK_MAIN();
