// The real engine (the product cascade over the real passes) on generated scenes: frames of a
// still scene handed to the ScanEngine one after another, the snapshot read after each, the
// first confirmed number taken. The engine and the cascade run on a stepped clock that stands
// still while a frame is scanned and moves kFrameStep between frames, so every pass the
// cascade schedules runs to its end and the test checks what the real passes read, not how
// fast the machine is (under a loaded sanitizer build the wall-clock budgets cut off the
// passes that read these scenes). Timeouts are in stepped time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "engine/ScanCascade.h"
#include "engine/ScanEngine.h"
#include "tools/fixtures/SceneGenerator.h"

namespace lumenfold {
namespace {

using fixtures::SceneGrade;

// Stepped time between two scanned frames: a machine that scans ten frames a second.
constexpr Ticks kFrameStep = millisecondsToTicks(100);
// Long enough for hard mode, very hard mode and the periodic passes to run a few times.
constexpr std::int64_t kNegativeMs = 1500;
// A readable scene is confirmed long before.
constexpr std::int64_t kPositiveMs = 10000;
// Wall-clock safety net for one frame; only a hung engine reaches it.
constexpr auto kFrameSafetyNet = std::chrono::minutes(5);

struct SceneCase {
    SceneGrade grade;
    int index;
    const char* expected;  ///< the number the engine must confirm; "" for none
    const char* what;      ///< what the scene holds, for the reader of a failure
};

std::ostream& operator<<(std::ostream& out, const SceneCase& c) {
    return out << fixtures::gradeName(c.grade) << '-' << c.index;
}

struct SteppedRead {
    std::string text;
    std::string label;
    std::int64_t milliseconds = 0;  ///< stepped time from the first frame
    bool hung = false;
};

// Shows bgra to a real engine frame by frame until a confirmed read or timeoutMs of stepped
// time.
SteppedRead readStepped(const cv::Mat& bgra, std::int64_t timeoutMs) {
    const Ticks start = millisecondsToTicks(1'000'000);
    auto now = std::make_shared<std::atomic<Ticks>>(start);
    const TickClock clock = [now] { return now->load(); };
    ScanEngine engine(
        [clock] { return std::make_unique<ScanCascade>(makeRealCascadePasses(), clock); }, clock);
    engine.startScanning();
    SteppedRead read;
    for (std::uint64_t sequence = 1; now->load() - start <= millisecondsToTicks(timeoutMs);
         ++sequence) {
        auto frame = makeBgraFrame(bgra.cols, bgra.rows);
        for (int y = 0; y < bgra.rows; ++y) {
            std::memcpy(frame->pixels.data() + static_cast<std::size_t>(y) * frame->stride,
                        bgra.ptr(y), static_cast<std::size_t>(frame->stride));
        }
        frame->sequence = sequence;
        frame->arrivalTicks = now->load();
        frame->convertedTicks = frame->arrivalTicks;
        engine.submitFrame(std::move(frame));
        const auto giveUp = std::chrono::steady_clock::now() + kFrameSafetyNet;
        ScanSnapshot snapshot = engine.readSnapshot();
        while (snapshot.frameSequence != sequence) {
            if (std::chrono::steady_clock::now() > giveUp) {
                read.hung = true;
                engine.stopScanning();
                return read;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            snapshot = engine.readSnapshot();
        }
        read.label = snapshot.label;
        read.milliseconds = ticksToMilliseconds(now->load() - start);
        if (snapshot.confirmed && !snapshot.text.empty()) {
            read.text = snapshot.text;
            break;
        }
        now->fetch_add(kFrameStep);
    }
    engine.stopScanning();
    return read;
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

    const SteppedRead read = readStepped(bgra, c.expected[0] == '\0' ? kNegativeMs : kPositiveMs);
    ASSERT_FALSE(read.hung) << "a frame was never published";
    EXPECT_EQ(read.text, c.expected)
        << c.what << "; label " << read.label << " after " << read.milliseconds
        << " ms of stepped time; scene: " << scene.description;
}

INSTANTIATE_TEST_SUITE_P(Generated, EngineScenes, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<SceneCase>& param) {
                             return std::string(fixtures::gradeName(param.param.grade)) + "_" +
                                    std::to_string(param.param.index);
                         });

}  // namespace
}  // namespace lumenfold
