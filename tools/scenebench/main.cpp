// scenebench [--per-grade N] [--first N] [--grades easy,medium,hard,negative]
//            [--known-place] [--improve-accuracy] [--verbose]
//
// Generates the benchmark's scenes in memory, shows each to the real scan engine as a still
// camera stream (30 frames per second, snapshot polled every 16 ms, 2 s per scene), reads it
// in the same run with the baseline (one plain ZXing-cpp read of the whole grey frame) and
// prints read rate, wrong reads and time per grade for both. The engine's time is the time
// from its first frame to the confirmed read. --known-place adds the reference column that is told
// where the symbol is; --improve-accuracy adds a column for a second engine with the strict
// confirmation of "提升扫码准确率";
// --verbose prints one line per scene.
#include <iostream>
#include <string>
#include <string_view>

#include <opencv2/imgproc.hpp>

#include "base/MemoryReuse.h"
#include "engine/ScanCascade.h"
#include "engine/ScanEngine.h"
#include "tools/scanbench/ScanDriver.h"
#include "tools/scenes/SceneArgs.h"
#include "tools/scenes/SceneBench.h"

namespace {

using namespace lumenfold;
using namespace lumenfold::scenes;

int usage() {
    std::cerr << "usage: scenebench [--per-grade N] [--first N] "
                 "[--grades easy,medium,hard,negative] [--known-place] [--improve-accuracy] "
                 "[--verbose]\n";
    return 2;
}

const char* outcomeName(ReadOutcome outcome) {
    switch (outcome) {
        case ReadOutcome::Read:
            return "read";
        case ReadOutcome::Wrong:
            return "WRONG";
        case ReadOutcome::Miss:
            return "miss";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    lumenfold::keepFreedMemoryForReuse();
    fixtures::SceneSet plan;
    bool knownPlace = false;
    bool improveAccuracy = false;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const SetOption set = parseSetOption(argc, argv, i, plan);
        if (set == SetOption::Bad) {
            return usage();
        }
        if (set == SetOption::Taken) {
            continue;
        }
        if (arg == "--known-place") {
            knownPlace = true;
        } else if (arg == "--improve-accuracy") {
            improveAccuracy = true;
        } else if (arg == "--verbose") {
            verbose = true;
        } else {
            return usage();
        }
    }

    lumenfold::ScanEngine engine(lumenfold::makeScanCascade);
    engine.startScanning();
    lumenfold::ScanDriver driver(engine, 30.0);
    const BenchReader engineReader{"engine", [&](const fixtures::Scene& scene, const cv::Mat&) {
                                       cv::Mat bgra;
                                       cv::cvtColor(scene.image, bgra, cv::COLOR_BGR2BGRA);
                                       return driver.readStill(bgra, 2000).text;
                                   }};
    std::vector<BenchReader> readers{engineReader, baselineReader()};
    if (knownPlace) {
        readers.push_back(knownPlaceReader());
    }
    // Its own engine, so that neither column's confirmation state leaks into the other's.
    lumenfold::ScanEngine strictEngine(lumenfold::makeScanCascade);
    lumenfold::ScanDriver strictDriver(strictEngine, 30.0);
    if (improveAccuracy) {
        strictEngine.startScanning();
        strictEngine.setStrictConfirmation(true);
        readers.push_back({"engine-strict", [&](const fixtures::Scene& scene, const cv::Mat&) {
                               cv::Mat bgra;
                               cv::cvtColor(scene.image, bgra, cv::COLOR_BGR2BGRA);
                               return strictDriver.readStill(bgra, 2000).text;
                           }});
    }
    const auto records =
        runSceneBench(readers, plan, [&](const fixtures::Scene&, const SceneRecord& record) {
            if (!verbose) {
                return;
            }
            std::cout << fixtures::gradeName(record.grade) << '-' << record.index << "\texpected '"
                      << record.expected << "'";
            for (std::size_t r = 0; r < readers.size(); ++r) {
                const ReadRecord& read = record.reads[r];
                std::cout << '\t' << readers[r].name << ' ' << outcomeName(read.outcome) << " '"
                          << read.text << "' " << static_cast<int>(read.ms + 0.5) << " ms";
            }
            std::cout << '\t' << record.description << '\n';
        });
    engine.stopScanning();
    strictEngine.stopScanning();
    printSceneTable(std::cout, readers, records, plan.grades);
    return 0;
}
