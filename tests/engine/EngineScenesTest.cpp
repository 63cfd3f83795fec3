// The real engine (the product cascade over the real passes) on generated scenes, driven as
// scanbench and the main window drive it: frames of a still scene at 30 per second, the
// snapshot polled every 16 ms, the first confirmed number taken. Timeouts are generous: these
// check what is read, not how fast.
#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "engine/ScanCascade.h"
#include "engine/ScanEngine.h"
#include "tools/fixtures/SceneGenerator.h"
#include "tools/scanbench/ScanDriver.h"

namespace lumenfold {
namespace {

using fixtures::SceneGrade;

// Long enough for hard mode, very hard mode and the periodic passes to run several times.
constexpr std::int64_t kNegativeMs = 3000;
// A safety net only: a readable scene is confirmed long before.
constexpr std::int64_t kPositiveMs = 30000;

struct SceneCase {
    SceneGrade grade;
    int index;
    const char* expected;  ///< the number the engine must confirm; "" for none
    const char* what;      ///< what the scene holds, for the reader of a failure
};

std::ostream& operator<<(std::ostream& out, const SceneCase& c) {
    return out << fixtures::gradeName(c.grade) << '-' << c.index;
}

const SceneCase kScenes[] = {
    {SceneGrade::Easy, 4, "JT6453949081404", "Code 128 beside a short Code 39"},
    {SceneGrade::Easy, 5, "DPK-151696822", "Code 93 with a hyphen"},
    {SceneGrade::Easy, 7, "2911726390", "ITF beside a short ITF"},
    {SceneGrade::Easy, 8, "SF4394513896", "Code 39"},
    {SceneGrade::Easy, 11, "JD7785430862778", "JD waybill QR code alone"},
    {SceneGrade::Easy, 16, "EH613481836CN", "Code 128 turned a quarter"},
    {SceneGrade::Medium, 1, "75473114188747", "Code 128 at 80 degrees, 1.9 px per module"},
    {SceneGrade::Medium, 2, "JD2488201532428", "JD waybill QR code, tilted"},
    {SceneGrade::Medium, 8, "76308204573006", "ITF turned a quarter, 1.7 px per module"},
    {SceneGrade::Hard, 5, "JD2552002292005", "Code 128 at 1.2 px per module, strong perspective"},
    {SceneGrade::Hard, 10, "SF0995263504308", "Code 128 at 1.2 px per module, tilted"},
    {SceneGrade::Hard, 21, "226561610807", "ITF at 1.3 px per module, turned and tilted"},
    {SceneGrade::Negative, 3, "", "QR without JD, JD QR with one group, short ITF"},
    {SceneGrade::Negative, 6, "", "short ITF, short Code 128"},
    {SceneGrade::Negative, 15, "", "Code 128 too long, Code 128 with slashes"},
};

class EngineScenes : public ::testing::TestWithParam<SceneCase> {};

TEST_P(EngineScenes, ConfirmsExactlyTheExpectedNumber) {
    const SceneCase& c = GetParam();
    const fixtures::Scene scene = fixtures::generateScene(c.grade, c.index);
    ASSERT_EQ(scene.expected, c.expected) << "the generator drew another scene";
    cv::Mat bgra;
    cv::cvtColor(scene.image, bgra, cv::COLOR_BGR2BGRA);

    ScanEngine engine(makeScanCascade);
    engine.startScanning();
    ScanDriver driver(engine, 30.0);
    const StillRead read =
        driver.readStill(bgra, c.expected[0] == '\0' ? kNegativeMs : kPositiveMs);
    engine.stopScanning();
    EXPECT_EQ(read.text, c.expected) << c.what << "; label " << read.label << " after "
                                     << read.milliseconds << " ms; scene: " << scene.description;
}

INSTANTIATE_TEST_SUITE_P(Generated, EngineScenes, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<SceneCase>& param) {
                             return std::string(fixtures::gradeName(param.param.grade)) + "_" +
                                    std::to_string(param.param.index);
                         });

}  // namespace
}  // namespace lumenfold
