#include "engine/ScanCascade.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumenfold {
namespace {

constexpr Ticks ms(std::int64_t v) {
    return millisecondsToTicks(v);
}

struct FakeClock {
    Ticks now = ms(100'000);
};

// Records every pass the cascade runs; each pass costs `cost` of fake time and reads
// nothing unless the test says so.
class RecordingPasses : public CascadePasses {
  public:
    RecordingPasses(FakeClock& clock, std::vector<std::string>& log) : clock_(clock), log_(log) {}

    std::string fastRead;  // what the first decode of a frame returns
    Ticks cost = ms(1);
    bool regionCandidates = false;  // morph finder on the scan region finds one candidate
    std::string looseRead;          // region cascade leaves this weak read pending

    std::string decode(const cv::Mat&, const ZXing::ReaderOptions&) override {
        note("decode");
        const bool first = std::count(log_.begin(), log_.end(), "decode") == 1;
        return first ? fastRead : std::string();
    }
    DecodeAttempt orientationStage(const cv::Mat&, std::int32_t&, const BoxPublisher&) override {
        note("orientation");
        return {};
    }
    std::vector<BarcodeCandidate> morphCandidates(const cv::Mat& grey, int width) override {
        note("morph" + std::to_string(width));
        std::vector<BarcodeCandidate> found;
        if (regionCandidates && width == 960) {
            BarcodeCandidate c;
            c.box = cv::RotatedRect({grey.cols / 2.0f, grey.rows / 2.0f}, {20, 8}, 0);
            c.transitions = 20;
            c.anisotropy = 3;
            found.push_back(c);
        }
        return found;
    }
    std::vector<BarcodeCandidate> skewedMorphCandidates(const cv::Mat&, int width) override {
        note("skewed" + std::to_string(width));
        return {};
    }
    std::vector<BarcodeCandidate> looseCandidates(const cv::Mat&, int width) override {
        note("loose" + std::to_string(width));
        return {};
    }
    std::vector<BarcodeCandidate> windowCandidates(const cv::Mat&, int width) override {
        note("window" + std::to_string(width));
        return {};
    }
    DecodeAttempt regionCascade(const RegionCascadeCall& call) override {
        note("region:" + call.label + call.suffix);
        if (!looseRead.empty() && call.pendingLoose->text.empty()) {
            *call.pendingLoose = {looseRead, call.label + "1-宽松扫描线1（待跨帧确认）", false};
        }
        return {};
    }
    DecodeAttempt focusTiles(const cv::Mat&, Ticks, std::int32_t&, std::string_view, cv::CLAHE&,
                             const ZXing::ReaderOptions&) override {
        note("tiles");
        return {};
    }
    DecodeAttempt preferredRegions(const cv::Mat&, Ticks, Ticks, std::string_view, cv::CLAHE&,
                                   const ZXing::ReaderOptions&) override {
        note("preferred");
        return {};
    }
    DecodeAttempt extendedVerticalPass(const DecodedFrame&, const FrameOptions&,
                                       cv::CLAHE&) override {
        note("extended");
        return {};
    }

  private:
    void note(std::string name) {
        log_.push_back(std::move(name));
        clock_.now += cost;
    }
    FakeClock& clock_;
    std::vector<std::string>& log_;
};

class FixedGeneration : public ScanContext {
  public:
    std::uint64_t currentGeneration() const override { return generation; }
    void publishOverlay(std::uint64_t, std::vector<CandidateBox> boxes) override {
        published.push_back(std::move(boxes));
    }
    std::uint64_t generation = 1;
    std::vector<std::vector<CandidateBox>> published;
};

class CascadeTest : public ::testing::Test {
  protected:
    CascadeTest() {
        auto passes = std::make_unique<RecordingPasses>(clock, log);
        recorder = passes.get();
        cascade = std::make_unique<ScanCascade>(std::move(passes), [this] { return clock.now; });
        frame = makeBgraFrame(200, 120);
        std::fill(frame->pixels.begin(), frame->pixels.end(), 128);
    }

    // Scans one frame at the given fake time; returns the passes it ran.
    std::vector<std::string> scanAt(Ticks at, DecodeAttempt* out = nullptr) {
        clock.now = std::max(clock.now, at);
        log.clear();
        frame->sequence = ++sequence;
        frame->arrivalTicks = clock.now;
        DecodeAttempt result = cascade->scanFrame(*frame, context.generation, context);
        if (out) {
            *out = result;
        }
        return log;
    }
    static bool ran(const std::vector<std::string>& log, const std::string& pass) {
        return std::find(log.begin(), log.end(), pass) != log.end();
    }

    FakeClock clock;
    std::vector<std::string> log;
    RecordingPasses* recorder = nullptr;
    std::unique_ptr<ScanCascade> cascade;
    std::shared_ptr<DecodedFrame> frame;
    FixedGeneration context;
    std::uint64_t sequence = 0;
};

TEST_F(CascadeTest, FastPassReadEndsTheFrame) {
    recorder->fastRead = "SF1234567890";
    DecodeAttempt result;
    const auto passes = scanAt(clock.now, &result);
    EXPECT_EQ(passes, std::vector<std::string>{"decode"});
    EXPECT_EQ(result.text, "SF1234567890");
    EXPECT_EQ(result.label, "快速原图");
    EXPECT_TRUE(result.strong);
    ASSERT_EQ(cascade->history().size(), 1u);
    EXPECT_TRUE(cascade->history().back().candidates.empty());
    EXPECT_EQ(cascade->missStreakStart(), 0);
}

TEST_F(CascadeTest, NoHardModeOrExtendedPassRightAfterARead) {
    recorder->fastRead = "SF1234567890";
    const Ticks start = clock.now;
    scanAt(start);
    recorder->fastRead.clear();
    const auto passes = scanAt(start + ms(2000));
    EXPECT_FALSE(ran(passes, "extended"));
    EXPECT_FALSE(ran(passes, "morph1440"));
    EXPECT_TRUE(ran(passes, "region:条码定位"));  // normal mode, no "-困难"
    EXPECT_NE(cascade->missStreakStart(), 0);     // the streak starts with this miss
}

TEST_F(CascadeTest, GlobalFindersOncePer250msInHardMode) {
    const Ticks start = clock.now;
    scanAt(start);  // starts the miss streak at about `start`
    const Ticks streak = cascade->missStreakStart();

    const auto at300 = scanAt(streak + ms(300));
    EXPECT_TRUE(ran(at300, "morph1440"));
    EXPECT_TRUE(ran(at300, "skewed1200"));
    EXPECT_TRUE(ran(at300, "loose1440"));
    EXPECT_TRUE(ran(at300, "tiles"));
    EXPECT_TRUE(ran(at300, "region:全域定位"));
    EXPECT_FALSE(ran(at300, "window1440"));
    EXPECT_FALSE(ran(at300, "region:全域滑窗定位"));

    const auto soon = scanAt(streak + ms(400));
    EXPECT_FALSE(ran(soon, "morph1440"));
    EXPECT_TRUE(ran(soon, "region:条码定位-困难"));

    const auto later = scanAt(streak + ms(560));
    EXPECT_TRUE(ran(later, "morph1440"));
}

TEST_F(CascadeTest, WindowFinderAndSlidingCascadeAfter650ms) {
    scanAt(clock.now);
    const Ticks streak = cascade->missStreakStart();
    const auto at700 = scanAt(streak + ms(700));
    EXPECT_TRUE(ran(at700, "window1440"));
    EXPECT_TRUE(ran(at700, "region:全域滑窗定位"));
    EXPECT_FALSE(ran(at700, "region:全域定位"));
    EXPECT_TRUE(ran(at700, "region:中央定位-困难双尺度"));
}

TEST_F(CascadeTest, DeepPassEvery400msWithWaitingTextsBetween) {
    DecodeAttempt result;
    std::vector<Ticks> deepRuns;
    std::vector<std::string> waitingLabels;
    const Ticks start = clock.now;
    for (int i = 0; i < 12; ++i) {
        const auto passes = scanAt(start + ms(100) * i, &result);
        if (ran(passes, "preferred")) {
            deepRuns.push_back(start + ms(100) * i);
        } else {
            waitingLabels.push_back(result.label);
        }
    }
    ASSERT_GE(deepRuns.size(), 2u);
    for (std::size_t i = 1; i < deepRuns.size(); ++i) {
        EXPECT_GE(deepRuns[i] - deepRuns[i - 1], ms(400));
    }
    for (const std::string& label : waitingLabels) {
        EXPECT_EQ(label, "快速/中央未识别（等待深扫）");
    }
}

TEST_F(CascadeTest, SuspectedBarcodeShortensTheDeepInterval) {
    recorder->regionCandidates = true;
    DecodeAttempt result;
    const Ticks start = clock.now;
    scanAt(start);  // deep pass runs in the first frame
    scanAt(start + ms(100), &result);
    EXPECT_EQ(result.label, "快速/中央未识别（疑似条码，等待深扫）");
    const auto passes = scanAt(start + ms(260));
    EXPECT_TRUE(ran(passes, "preferred"));
}

TEST_F(CascadeTest, PendingLooseReadIsTheWeakResultWhenAllElseFails) {
    recorder->looseRead = "YT1234567890";
    DecodeAttempt result;
    scanAt(clock.now, &result);
    EXPECT_EQ(result.text, "YT1234567890");
    EXPECT_FALSE(result.strong);
    EXPECT_EQ(result.label, "条码定位1-宽松扫描线1（待跨帧确认）");
    // A weak read neither starts nor ends a miss streak.
    EXPECT_EQ(cascade->missStreakStart(), 0);
}

TEST_F(CascadeTest, ExtendedPassAfter120msEvery120ms) {
    scanAt(clock.now);
    const Ticks streak = cascade->missStreakStart();
    EXPECT_FALSE(ran(scanAt(streak + ms(100)), "extended"));
    EXPECT_TRUE(ran(scanAt(streak + ms(130)), "extended"));
    EXPECT_FALSE(ran(scanAt(streak + ms(200)), "extended"));
}

TEST_F(CascadeTest, NewGenerationForgetsTheStreakAndHistory) {
    scanAt(clock.now);
    scanAt(clock.now + ms(50));
    EXPECT_NE(cascade->missStreakStart(), 0);
    EXPECT_EQ(cascade->history().size(), 2u);
    context.generation = 2;
    const auto passes = scanAt(clock.now + ms(400));
    EXPECT_FALSE(ran(passes, "morph1440")) << "hard mode carried over into a new scan";
    EXPECT_EQ(cascade->history().size(), 1u);
}

TEST_F(CascadeTest, StaleFrameLeavesTheStreakAlone) {
    context.generation = 1;
    struct Flip : ScanContext {
        std::uint64_t currentGeneration() const override { return 9; }
        void publishOverlay(std::uint64_t, std::vector<CandidateBox>) override {}
    } newer;
    log.clear();
    frame->sequence = 1;
    cascade->scanFrame(*frame, 1, newer);
    EXPECT_EQ(cascade->missStreakStart(), 0);
}

BarcodeCandidate candidateAt(float x, float y) {
    BarcodeCandidate c;
    c.box = cv::RotatedRect({x, y}, {120, 40}, 0);
    c.transitions = 30;
    c.anisotropy = 4;
    c.edgeConsistency = 0.8;
    c.bandCorrelation = 0.8;
    c.sharpness = 100;
    c.contrast = 60;
    return c;
}

TEST(ChooseHistoryEntry, OlderFrameWithinWindowOnlyInHardMode) {
    // Current frame has a weak candidate; an older frame has a strong one at the same place.
    BarcodeCandidate weak = candidateAt(300, 200);
    weak.sharpness = 1;
    weak.contrast = 2;
    weak.transitions = 10;
    BarcodeCandidate strong = candidateAt(300, 200);
    const auto entry = [](Ticks arrival, std::vector<BarcodeCandidate> c) {
        return HistoryEntry{cv::Mat(), 0, arrival, std::move(c)};
    };
    struct Case {
        const char* name;
        Ticks olderAge;
        bool hardMode;
        std::size_t expected;
    };
    const Case cases[] = {
        {"300 ms older, hard mode", ms(300), true, 0},
        {"500 ms older, hard mode", ms(500), true, 1},
        {"300 ms older, normal mode", ms(300), false, 1},
    };
    for (const Case& c : cases) {
        const Ticks now = ms(10'000);
        std::deque<HistoryEntry> history{entry(now - c.olderAge, {strong}), entry(now, {weak})};
        EXPECT_EQ(chooseHistoryEntry(history, c.hardMode), c.expected) << c.name;
    }
    std::deque<HistoryEntry> noCandidates{entry(ms(0), {strong}), entry(ms(100), {})};
    EXPECT_EQ(chooseHistoryEntry(noCandidates, true), 1u);
}

TEST(ScanRegionRect, CentredShares) {
    EXPECT_EQ(scanRegionRect(1920, 1080), cv::Rect(173, 243, 1574, 594));
    EXPECT_EQ(scanRegionRect(1, 1), cv::Rect(0, 0, 1, 1));
}

}  // namespace
}  // namespace lumenfold
