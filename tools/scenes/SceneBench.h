#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include <ZXing/ReaderOptions.h>
#include <opencv2/core/mat.hpp>

#include "tools/fixtures/SceneGenerator.h"

namespace lumenfold::scenes {

/// One reader under test: gets a scene and its grey conversion (made once per scene, outside
/// the timing) and returns the tracking number it accepts, or "". A reader under test looks
/// at scene.image or grey only; the rest of the record is the answer.
using SceneReader = std::function<std::string(const fixtures::Scene& scene, const cv::Mat& grey)>;

/// A named column of the benchmark table.
struct BenchReader {
    std::string name;
    SceneReader read;
};

/// The baseline's options: Code 128, Code 39, Code 93, ITF and QR Code with try-harder on,
/// everything else at the library default.
ZXing::ReaderOptions baselineOptions();

/// One plain ZXing-cpp read of a whole grey frame with the baseline options, passed through
/// the engine's acceptance rule (longest accepted text wins).
std::string readWholeFrame(const cv::Mat& grey);

/// readWholeFrame as a benchmark column named "zxing".
BenchReader baselineReader();

/// A reference column that is told where the tracking symbol is: it rectifies the symbol
/// from the scene's known corners, enlarged three times, and reads that. Not a reader under
/// test; it shows how much of a grade a reader that finds every symbol could read.
BenchReader knownPlaceReader();

/// How one read compares with the scene's expected text.
enum class ReadOutcome {
    Read,   ///< the expected number
    Wrong,  ///< another number, or any number in a negative scene
    Miss,   ///< nothing; the right answer in a negative scene
};

ReadOutcome classifyRead(const std::string& expected, const std::string& got);

/// One reader's result on one scene.
struct ReadRecord {
    std::string text;
    double ms = 0.0;
    ReadOutcome outcome = ReadOutcome::Miss;
};

/// Every reader's result on one scene.
struct SceneRecord {
    fixtures::SceneGrade grade = fixtures::SceneGrade::Easy;
    int index = 0;
    std::string expected;
    std::string description;
    std::vector<ReadRecord> reads;  ///< one per reader, in the readers' order
};

/// One row of the table: one grade, one reader.
struct GradeStats {
    int scenes = 0;
    int reads = 0;  ///< expected number reported (always 0 for negative scenes)
    int wrong = 0;  ///< another number reported; in negative scenes any number
    double medianMs = 0.0;
    double p95Ms = 0.0;
};

/// Median of values (mean of the middle two for an even count); 0 for none.
double median(std::vector<double> values);
/// Nearest-rank percentile, 0 < p <= 100; 0 for no values.
double percentile(std::vector<double> values, double p);

/// The row of grade and reader (an index into SceneRecord::reads).
GradeStats summarize(const std::vector<SceneRecord>& records, fixtures::SceneGrade grade,
                     std::size_t reader);

/// Which scenes a run covers: indices firstIndex .. firstIndex + perGrade - 1 of each grade.
/// Generates every scene of the plan and runs each reader on it, timing every call.
/// onScene, when set, sees each scene and its record as soon as they are done.
std::vector<SceneRecord> runSceneBench(
    const std::vector<BenchReader>& readers, const fixtures::SceneSet& plan,
    const std::function<void(const fixtures::Scene&, const SceneRecord&)>& onScene = {});

/// The table: per grade and reader, scenes, read rate, wrong reads, median and p95 ms.
void printSceneTable(std::ostream& out, const std::vector<BenchReader>& readers,
                     const std::vector<SceneRecord>& records,
                     const std::vector<fixtures::SceneGrade>& grades);

}  // namespace lumenfold::scenes
