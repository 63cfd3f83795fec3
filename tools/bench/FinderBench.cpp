// The candidate finders at the widths the scan cascade uses, on a full-HD bench scene, and
// the hard-mode full-frame stage that runs three of them in a row. A BGRA-to-grey conversion
// with a reduction to 1440 columns, run in the same process, is the yardstick.
#include <iterator>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "locate/CandidateSelection.h"
#include "locate/MorphFinders.h"
#include "locate/WindowFinder.h"
#include "scan/FrameView.h"
#include "tools/bench/BenchScene.h"
#include "tools/fixtures/Symbols.h"

namespace lumenfold {
namespace {

// Waybill barcodes at assorted sizes and angles, a few dark blocks standing in for labels and
// print, on a noisy grey bench.
cv::Mat makeBench() {
    cv::Mat grey = bench::noisyBench();
    cv::rectangle(grey, cv::Rect(120, 80, 260, 120), cv::Scalar(60), cv::FILLED);
    cv::rectangle(grey, cv::Rect(1450, 880, 300, 140), cv::Scalar(230), cv::FILLED);
    cv::circle(grey, cv::Point(1500, 200), 90, cv::Scalar(90), 6);
    fixtures::placeWaybillCodes(grey);
    return grey;
}

// OpenCV's own worker threads off for the time of one benchmark: the budget is for one core,
// and the machine's other cores are busy with capture, recording and the decode workers.
class SingleCore {
  public:
    SingleCore() : saved_(cv::getNumThreads()) { cv::setNumThreads(1); }
    ~SingleCore() { cv::setNumThreads(saved_); }
    SingleCore(const SingleCore&) = delete;
    SingleCore& operator=(const SingleCore&) = delete;

  private:
    int saved_;
};

const cv::Mat& bench() {
    static const cv::Mat grey = makeBench();
    return grey;
}

// The central scan region the cascade crops: 82 % of the width, 55 % of the height.
cv::Mat centralRegion(const cv::Mat& grey) {
    const int width = grey.cols * 82 / 100;
    const int height = grey.rows * 55 / 100;
    return grey(cv::Rect((grey.cols - width) / 2, (grey.rows - height) / 2, width, height));
}

void Baseline_GreyAndReduce(benchmark::State& state) {
    const SingleCore singleCore;
    const FramePtr frame = fixtures::greyToFrame(bench());
    const cv::Mat bgra = bgraView(*frame);
    cv::Mat grey;
    cv::Mat reduced;
    for (auto _ : state) {
        cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
        cv::resize(grey, reduced, cv::Size(1440, 810), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(reduced.data);
    }
}

void MorphCentral960(benchmark::State& state) {
    const SingleCore singleCore;
    const cv::Mat region = centralRegion(bench());
    for (auto _ : state) {
        benchmark::DoNotOptimize(findMorphCandidates(region, 960));
    }
}

void Morph1440(benchmark::State& state) {
    const SingleCore singleCore;
    for (auto _ : state) {
        benchmark::DoNotOptimize(findMorphCandidates(bench(), 1440));
    }
}

void Loose1440(benchmark::State& state) {
    const SingleCore singleCore;
    for (auto _ : state) {
        benchmark::DoNotOptimize(findLooseCandidates(bench(), 1440));
    }
}

void SkewedMorph1200(benchmark::State& state) {
    const SingleCore singleCore;
    for (auto _ : state) {
        benchmark::DoNotOptimize(findSkewedMorphCandidates(bench(), 1200));
    }
}

void Window1440(benchmark::State& state) {
    const SingleCore singleCore;
    for (auto _ : state) {
        benchmark::DoNotOptimize(findWindowCandidates(bench(), 1440));
    }
}

void append(std::vector<BarcodeCandidate>& list, std::vector<BarcodeCandidate>&& more) {
    list.insert(list.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
}

// The hard-mode full-frame stage, which must leave room in the 360 ms frame budget.
void HardModeFullFrame(benchmark::State& state) {
    const SingleCore singleCore;
    const cv::Mat& grey = bench();
    std::vector<BarcodeCandidate> list;
    for (auto _ : state) {
        list = findMorphCandidates(grey, 1440);
        append(list, findSkewedMorphCandidates(grey, 1200));
        append(list, findLooseCandidates(grey, 1440));
        refineAndSelectCandidates(grey, list);
        benchmark::DoNotOptimize(list.data());
    }
}

#define FINDER_BENCHMARK(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)

FINDER_BENCHMARK(Baseline_GreyAndReduce);
FINDER_BENCHMARK(MorphCentral960);
FINDER_BENCHMARK(Morph1440);
FINDER_BENCHMARK(Loose1440);
FINDER_BENCHMARK(SkewedMorph1200);
FINDER_BENCHMARK(Window1440);
FINDER_BENCHMARK(HardModeFullFrame);

}  // namespace
}  // namespace lumenfold
