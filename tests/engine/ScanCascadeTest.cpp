#include "engine/ScanCascade.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/DeepPassPacer.h"
#include "scan/BarcodeReader.h"
#include "tools/fixtures/Symbols.h"

namespace lumenfold {
namespace {

constexpr Ticks ms(std::int64_t v) {
    return millisecondsToTicks(v);
}

struct FakeClock {
    Ticks now = ms(100'000);
};

// Records every pass the cascade runs and the budget it was handed; each pass costs `cost`
// of fake time (plus any extra cost set for it) and reads nothing unless the test says so.
class RecordingPasses : public CascadePasses {
  public:
    RecordingPasses(FakeClock& clock, std::vector<std::string>& log) : clock_(clock), log_(log) {}

    std::string fastRead;  // what the first decode of a frame returns
    Ticks cost = ms(1);
    std::map<std::string, Ticks> extraCost;    // by pass name, on top of cost
    std::map<std::string, std::string> reads;  // by pass name: the number it reads
    bool regionCandidates = false;  // morph finder on the scan region finds one candidate
    std::string looseRead;          // region cascade leaves this weak read pending

    // What the passes were handed, by pass name (the last call's).
    std::map<std::string, Ticks> deadlines;
    std::vector<std::uint64_t> orientationCounters;
    std::vector<std::uint64_t> regionCounters;
    std::vector<std::int32_t> tileRotations;
    std::vector<std::uint64_t> smallQrTries;
    std::map<std::string, std::size_t> profileCandidates;  // by pass name: how many it got
    std::vector<BarcodeCandidate> orientedFinds;           // the orientation stage's candidates
    std::vector<BarcodeCandidate> fineFinds;  // the full-size orientation finder's candidates

    std::string decode(const cv::Mat&, ReaderMode mode) override {
        EXPECT_EQ(mode, ReaderMode::Strict);
        note("decode");
        const bool first = std::count(log_.begin(), log_.end(), "decode") == 1;
        return first ? fastRead : std::string();
    }
    OrientationDecodeResult orientationStage(const cv::Mat&, std::uint64_t pickCounter,
                                             const ScanBudget& budget,
                                             const BoxPublisher&) override {
        noteWithBudget("orientation", budget);
        orientationCounters.push_back(pickCounter);
        return {readOf("orientation"), pickCounter + 2, orientedFinds};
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
    RegionCascadeResult regionCascade(const RegionCascadeInputs& inputs, const ScanBudget& budget,
                                      cv::CLAHE&) override {
        const std::string name = "region:" + inputs.label + inputs.suffix;
        noteWithBudget(name, budget);
        regionCounters.push_back(inputs.regionPickCounter);
        RegionCascadeResult result;
        result.read = readOf(name);
        result.nextRegionPickCounter = inputs.regionPickCounter + 1;
        if (!looseRead.empty()) {
            result.pendingLoose = {looseRead, inputs.label + "1-宽松扫描线1（待跨帧确认）", false};
        }
        return result;
    }
    FocusTilesResult focusTiles(const cv::Mat&, std::int32_t tileRotation, std::string_view,
                                const ScanBudget& budget, cv::CLAHE&) override {
        noteWithBudget("tiles", budget);
        tileRotations.push_back(tileRotation);
        return {readOf("tiles"), (tileRotation + 2) % 6};
    }
    DecodeAttempt preferredRegions(const cv::Mat&, std::string_view, const ScanBudget& budget,
                                   cv::CLAHE&) override {
        noteWithBudget("preferred", budget);
        return readOf("preferred");
    }
    std::vector<BarcodeCandidate> fineOrientedCandidates(const cv::Mat&) override {
        note("fineoriented");
        return fineFinds;
    }
    DecodeAttempt profileDecode(const cv::Mat&, const std::vector<BarcodeCandidate>& candidates,
                                std::string_view label, const ScanBudget& budget) override {
        const std::string name = "profile:" + std::string(label);
        noteWithBudget(name, budget);
        profileCandidates[name] = candidates.size();
        return readOf(name);
    }
    SmallQrResult smallQrDecode(const cv::Mat&, std::uint64_t firstTry, std::string_view label,
                                const ScanBudget& budget) override {
        const std::string name = "smallqr:" + std::string(label);
        noteWithBudget(name, budget);
        smallQrTries.push_back(firstTry);
        return {readOf(name), firstTry + 5};
    }
    DecodeAttempt extendedVerticalPass(const DecodedFrame&, const ScanBudget& budget,
                                       cv::CLAHE&) override {
        noteWithBudget("extended", budget);
        return readOf("extended");
    }

    // Stands in for the engine's look-ahead reader: raises the flag while this pass runs.
    std::atomic<bool>* superseded = nullptr;
    std::string supersededDuring;
    std::map<std::string, bool> budgetStopped;  // by pass name: its budget ended by the flag

  private:
    void note(const std::string& name) {
        log_.push_back(name);
        clock_.now += cost + extraCost[name];
        if (superseded != nullptr && name == supersededDuring) {
            superseded->store(true);
        }
    }
    void noteWithBudget(const std::string& name, const ScanBudget& budget) {
        // Every budget runs on the cascade's clock.
        EXPECT_EQ(budget.now(), clock_.now) << name;
        deadlines[name] = budget.deadline();
        note(name);
        budgetStopped[name] = budget.stopped();
    }
    DecodeAttempt readOf(const std::string& name) const {
        const auto it = reads.find(name);
        if (it == reads.end()) {
            return {};
        }
        return {it->second, name + "-原图", true};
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
        frame = makeBgraFrame(cascade::kSmallImageWidth,
                              cascade::kSmallImageHeight);  // a camera-sized frame
        std::fill(frame->pixels.begin(), frame->pixels.end(), 128);
    }

    // Scans one frame at the given fake time; returns the passes it ran. The left half of the
    // picture changes from frame to frame, so every frame earns the deep work: these tests
    // are about what the deep work does, the pacing tests below about when it runs.
    std::vector<std::string> scanAt(Ticks at, DecodeAttempt* out = nullptr) {
        clock.now = std::max(clock.now, at);
        log.clear();
        frame->sequence = ++sequence;
        const std::size_t half = static_cast<std::size_t>(frame->stride / 2);
        for (std::size_t row = 0; row < static_cast<std::size_t>(frame->height); ++row) {
            std::fill_n(frame->pixels.begin() + row * frame->stride, half,
                        sequence % 2 == 0 ? 60 : 200);
        }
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

TEST_F(CascadeTest, ProfileDecoderIsTheDeepPassesLastTry) {
    recorder->regionCandidates = true;
    recorder->orientedFinds.resize(3);
    recorder->fineFinds.resize(2);
    const auto passes = scanAt(clock.now);  // the first frame runs the deep pass
    const auto position = [&](const std::string& name) {
        return std::find(passes.begin(), passes.end(), name) - passes.begin();
    };
    ASSERT_TRUE(ran(passes, "profile:灰度剖面细定位"));
    ASSERT_TRUE(ran(passes, "profile:灰度剖面方向定位"));
    ASSERT_TRUE(ran(passes, "profile:灰度剖面条码定位"));
    ASSERT_TRUE(ran(passes, "smallqr:小码放大"));
    EXPECT_LT(position("preferred"), position("smallqr:小码放大"));
    EXPECT_LT(position("smallqr:小码放大"), position("fineoriented"));
    EXPECT_LT(position("fineoriented"), position("profile:灰度剖面细定位"));
    EXPECT_LT(position("profile:灰度剖面细定位"), position("profile:灰度剖面方向定位"));
    EXPECT_LT(position("profile:灰度剖面方向定位"), position("profile:灰度剖面条码定位"));
    // The whole frame's candidates at full size, then those of the orientation stage, then
    // the scan region's.
    EXPECT_EQ(recorder->profileCandidates.at("profile:灰度剖面细定位"), 2u);
    EXPECT_EQ(recorder->profileCandidates.at("profile:灰度剖面方向定位"), 3u);
    EXPECT_EQ(recorder->profileCandidates.at("profile:灰度剖面条码定位"), 1u);
    const auto next = scanAt(clock.now + ms(100));  // the deep pass is not due
    EXPECT_FALSE(ran(next, "profile:灰度剖面方向定位"));

    // Its read stands, strong; the preferred regions and the small-QR reads using up their
    // shares leave its slice.
    recorder->reads["profile:灰度剖面方向定位"] = "SF1234567890123";
    recorder->extraCost["preferred"] =
        cascade::kBudget - cascade::kProfileReserve - cascade::kSmallQrReserve;
    recorder->extraCost["smallqr:小码放大"] = cascade::kSmallQrReserve;
    DecodeAttempt result;
    scanAt(clock.now + ms(500), &result);
    EXPECT_EQ(result.text, "SF1234567890123");
    EXPECT_TRUE(result.strong);
}

TEST_F(CascadeTest, SmallQrReadEndsTheDeepPassBeforeTheProfileDecoder) {
    recorder->orientedFinds.resize(2);
    recorder->reads["smallqr:小码放大"] = "JD0123456789012";
    DecodeAttempt result;
    const auto passes = scanAt(clock.now, &result);
    EXPECT_EQ(result.text, "JD0123456789012");
    EXPECT_TRUE(result.strong);
    EXPECT_FALSE(ran(passes, "profile:灰度剖面方向定位"));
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

TEST_F(CascadeTest, AMiddlePassThatReadsEndsTheFrame) {
    struct Case {
        const char* name;
        std::string reader;  // the pass that reads
        bool hardMode;       // scanned 300 ms into a miss streak
        std::vector<std::string> passes;
    };
    const std::vector<std::string> hardStart{"decode",    "orientation", "morph960",
                                             "morph1440", "skewed1200",  "loose1440",
                                             "morph1440", "skewed1200",  "loose1440"};
    const auto hard = [&](std::vector<std::string> more) {
        std::vector<std::string> passes = hardStart;
        passes.insert(passes.end(), more.begin(), more.end());
        return passes;
    };
    const Case cases[] = {
        {"orientation stage", "orientation", false, {"decode", "orientation"}},
        {"region cascade",
         "region:条码定位",
         false,
         {"decode", "orientation", "morph960", "region:条码定位"}},
        {"preferred regions",
         "preferred",
         false,
         {"decode", "orientation", "morph960", "region:条码定位", "decode", "decode", "preferred"}},
        {"focus tiles", "tiles", true, hard({"tiles"})},
        {"full-frame cascade", "region:全域定位", true, hard({"tiles", "region:全域定位"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock = FakeClock{};
        auto passes = std::make_unique<RecordingPasses>(clock, log);
        recorder = passes.get();
        cascade = std::make_unique<ScanCascade>(std::move(passes), [this] { return clock.now; });
        Ticks at = clock.now;
        if (c.hardMode) {
            scanAt(at);
            at = cascade->missStreakStart() + ms(300);
        }
        recorder->reads[c.reader] = "SF1234567890";
        DecodeAttempt result;
        EXPECT_EQ(scanAt(at, &result), c.passes);
        EXPECT_EQ(result.text, "SF1234567890");
        EXPECT_EQ(result.label, c.reader + "-原图");
        EXPECT_TRUE(result.strong);
        EXPECT_EQ(cascade->missStreakStart(), 0) << "a strong read ends the miss streak";
    }
}

// A newer frame that already read (the engine's look-ahead) makes the rest of this frame's
// work moot: the pass running when it happens sees its budget end, and no later step starts,
// not even the finders, which take no budget.
TEST_F(CascadeTest, ANewerFramesReadStopsTheFrameAtItsNextStep) {
    struct Case {
        const char* name;
        std::string during;  // the pass in which the newer frame reads
        bool hardMode;
        std::vector<std::string> passes;
    };
    const Case cases[] = {
        {"orientation stage", "orientation", false, {"decode", "orientation"}},
        {"first global finder",
         "morph1440",
         true,
         {"decode", "orientation", "morph960", "morph1440"}},
        {"region cascade",
         "region:条码定位",
         false,
         {"decode", "orientation", "morph960", "region:条码定位"}},
        {"preferred regions",
         "preferred",
         false,
         {"decode", "orientation", "morph960", "region:条码定位", "decode", "decode", "preferred"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock = FakeClock{};
        auto passes = std::make_unique<RecordingPasses>(clock, log);
        recorder = passes.get();
        cascade = std::make_unique<ScanCascade>(std::move(passes), [this] { return clock.now; });
        struct Superseding : FixedGeneration {
            const std::atomic<bool>* supersededFlag() const override { return &flag; }
            std::atomic<bool> flag{false};
        };
        Superseding superseding;
        Ticks at = clock.now;
        if (c.hardMode) {
            cascade->scanFrame(*frame, superseding.generation, superseding);
            at = cascade->missStreakStart() + ms(300);
        }
        recorder->superseded = &superseding.flag;
        recorder->supersededDuring = c.during;
        clock.now = at;
        log.clear();
        frame->sequence = 7;
        const DecodeAttempt result =
            cascade->scanFrame(*frame, superseding.generation, superseding);
        EXPECT_EQ(log, c.passes);
        EXPECT_TRUE(result.text.empty());
        if (recorder->budgetStopped.contains(c.during)) {
            EXPECT_TRUE(recorder->budgetStopped[c.during]) << "the pass's budget watches the flag";
        }
    }
}

TEST_F(CascadeTest, TheFrameDeadlineCutsLaterPassesOff) {
    scanAt(clock.now);
    const Ticks streak = cascade->missStreakStart();
    // Hard mode, full-frame stage: both region cascades run within the frame's 360 ms.
    const Ticks at = streak + ms(300);
    const auto passes = scanAt(at);
    EXPECT_TRUE(ran(passes, "region:全域定位"));
    EXPECT_TRUE(ran(passes, "region:中央定位-困难双尺度"));
    EXPECT_EQ(recorder->deadlines.at("tiles"), at + cascade::kHardBudget);
    EXPECT_EQ(recorder->deadlines.at("region:全域定位"), at + cascade::kHardBudget);

    // The next full-frame stage (250 ms later, before very hard mode): the focus tiles use up
    // the budget, so neither region cascade starts, while the central zoom still reads (it
    // runs whatever the deadline says).
    recorder->extraCost["tiles"] = ms(400);
    const auto cut = scanAt(streak + ms(600));
    EXPECT_TRUE(ran(cut, "tiles"));
    EXPECT_FALSE(ran(cut, "region:全域定位"));
    EXPECT_FALSE(ran(cut, "region:中央定位-困难双尺度"));
    // The fast pass, the zoom (plain and CLAHE), and the deep pass, which has its own budget.
    EXPECT_EQ(std::count(cut.begin(), cut.end(), "decode"), 4);
    EXPECT_TRUE(ran(cut, "preferred"));
}

TEST_F(CascadeTest, EveryPassGetsItsBudgetOnTheCascadeClock) {
    const Ticks start = clock.now;
    recorder->regionCandidates = true;
    recorder->extraCost["morph960"] = ms(200);
    scanAt(start);
    // Orientation batch and extended pass keep their own time; they get no frame deadline.
    EXPECT_EQ(recorder->deadlines.at("orientation"), ScanBudget::kNoDeadline);
    // Region candidates known 203 ms in: at least 90 ms from then, past start + 260 ms.
    EXPECT_EQ(recorder->deadlines.at("region:条码定位"), start + ms(203) + cascade::kRegionGrace);
    // The deep pass: its own 260 ms from when it starts (after the region cascade and zoom),
    // the last 40 ms of which are the profile decoder's and the 30 ms before them the
    // small-QR reads'.
    EXPECT_EQ(
        recorder->deadlines.at("preferred"),
        start + ms(206) + cascade::kBudget - cascade::kProfileReserve - cascade::kSmallQrReserve);
    EXPECT_EQ(recorder->deadlines.at("smallqr:小码放大"),
              start + ms(206) + cascade::kBudget - cascade::kProfileReserve);
    EXPECT_EQ(recorder->deadlines.at("profile:灰度剖面细定位"), start + ms(206) + cascade::kBudget);

    const Ticks streak = cascade->missStreakStart();
    scanAt(streak + ms(130));
    EXPECT_EQ(recorder->deadlines.at("extended"), ScanBudget::kNoDeadline);
}

TEST_F(CascadeTest, CountersComeBackFromThePasses) {
    const Ticks start = clock.now;
    scanAt(start);
    const Ticks streak = cascade->missStreakStart();
    scanAt(streak + ms(100));
    scanAt(streak + ms(300));  // hard mode: full-frame stage with focus tiles
    scanAt(streak + ms(560));  // and again
    EXPECT_EQ(recorder->orientationCounters, (std::vector<std::uint64_t>{0, 2, 4, 6}));
    EXPECT_EQ(cascade->orientationPickCounter(), 8u);
    // One region cascade per frame until the full-frame stage runs two.
    EXPECT_EQ(recorder->regionCounters, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(recorder->tileRotations, (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(cascade->tileRotation(), 4);
    EXPECT_EQ(recorder->smallQrTries, (std::vector<std::uint64_t>{0, 5}));
    EXPECT_EQ(cascade->smallQrNextTry(), 10u);

    context.generation = 2;
    scanAt(streak + ms(600));
    EXPECT_EQ(recorder->orientationCounters.back(), 0u) << "a new scan starts the rotation over";
    EXPECT_EQ(recorder->regionCounters.back(), 0u);
    ASSERT_EQ(recorder->smallQrTries.size(), 3u);
    EXPECT_EQ(recorder->smallQrTries.back(), 0u);
}

// When the quick look and the deep work run, on frames 33 ms apart: a bench scene drawn per
// frame, with a finder that sees a barcode candidate or not.
TEST(DeepPassPacing, FrameSequencesOnASteppedClock) {
    constexpr Ticks kStep = ms(33);
    // A textured bench, the same on every run.
    cv::Mat bench(360, 640, CV_8UC1);
    cv::RNG texture(11);
    cv::Mat field(23, 40, CV_32F);
    texture.fill(field, cv::RNG::NORMAL, 110.0, 12.0);
    cv::resize(field, field, bench.size(), 0, 0, cv::INTER_CUBIC);
    field.convertTo(bench, CV_8U);
    cv::rectangle(bench, {20, 280, 110, 60}, cv::Scalar(40), cv::FILLED);  // a tape box

    // Sensor noise (2.5 levels, a new draw of eight each frame) and the light drifting by 8 %
    // over the clip.
    cv::RNG grain(5);
    std::vector<cv::Mat> grains(8);
    for (cv::Mat& noise : grains) {
        noise.create(bench.size(), CV_32F);
        grain.fill(noise, cv::RNG::NORMAL, 0.0, 2.5);
    }
    const auto noisy = [&grains](const cv::Mat& grey, int step) {
        cv::Mat f;
        grey.convertTo(f, CV_32F, 1.0 + 0.08 * std::sin(step / 60.0));
        cv::Mat out;
        cv::Mat(f + grains[static_cast<std::size_t>(step) % grains.size()]).convertTo(out, CV_8U);
        return out;
    };
    // A parcel with its waybill, dx pixels right of its place on the bench, with sub-pixel
    // edges, so that a slow slide moves a little every frame.
    cv::Mat parcel(bench.size(), CV_32F, cv::Scalar(0));
    cv::Mat cover(bench.size(), CV_32F, cv::Scalar(0));
    cv::rectangle(parcel, {240, 110, 200, 140}, cv::Scalar(170), cv::FILLED);
    cv::rectangle(parcel, {280, 140, 120, 70}, cv::Scalar(235), cv::FILLED);  // its waybill
    cv::rectangle(cover, {240, 110, 200, 140}, cv::Scalar(1), cv::FILLED);
    const auto withParcelAt = [&](const cv::Mat& grey, double dx) {
        const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, 0);
        cv::Mat movedParcel;
        cv::Mat movedCover;
        cv::warpAffine(parcel, movedParcel, shift, grey.size(), cv::INTER_LINEAR);
        cv::warpAffine(cover, movedCover, shift, grey.size(), cv::INTER_LINEAR);
        cv::Mat f;
        grey.convertTo(f, CV_32F);
        cv::Mat out;
        cv::Mat(f.mul(1.0 - movedCover) + movedParcel).convertTo(out, CV_8U);
        return out;
    };
    const auto withParcel = [&](cv::Mat grey) { return withParcelAt(std::move(grey), 0.0); };
    // Quiet from the first frame: deep rests of 125, 250, 500 ms, 1, 2, 4, 8 s, then 10 s.
    const std::vector<int> quiet{0, 1, 5, 13, 29, 60, 121, 243, 486, 790};

    struct Case {
        const char* name;
        int frames;
        std::function<cv::Mat(int)> picture;
        bool candidate;  // the region finder sees a barcode candidate
        std::vector<int> deep;
        std::vector<int> quick;  // the frames with a quick look, up to frame quickUntil
        int quickUntil;
        std::vector<int> changing;  // frames that differ from the one before: a quick look each
        int slideFrom = 0;  // a slow slide starts here: the first deep pass after it comes soon
    };
    const Case cases[] = {
        {"empty and still",
         800,
         [&](int) { return bench.clone(); },
         false,
         quiet,
         // Quick rests of 100, 200, 400 ms, then 500 ms, counted from the last quick look; a
         // deep pass is a quick look too, and doubles the rest as one.
         {0, 1, 5, 12, 13, 29, 45, 60, 76, 92, 108},
         108,
         {}},
        {"empty, sensor noise and slow light drift",
         800,
         [&](int step) { return noisy(bench, step); },
         false,
         quiet,
         {0, 1, 5, 12, 13, 29, 45, 60, 76, 92, 108},
         108,
         {}},
        {"a parcel arrives after 3 s",
         140,
         [&](int step) {
             return noisy(step < 100 ? bench.clone() : withParcel(bench.clone()), step);
         },
         false,
         // The first frame it shows in gets a deep pass, the next one too, then the rests
         // start over.
         {0, 1, 5, 13, 29, 60, 100, 101, 105, 113, 129},
         {0, 1, 5, 12, 13, 29, 45, 60, 76, 92, 100, 101, 105, 112, 113, 129},
         139,
         {100}},
        {"a parcel slid in at 6 px a frame",
         160,
         [&](int step) {
             const double dx = std::clamp(120 - step, 0, 30) * 6.0;
             return noisy(step < 90 ? bench.clone() : withParcelAt(bench.clone(), dx), step);
         },
         false,
         {},
         {},
         0,
         {90,  91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105,
          106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120}},
        {"a label slowly slid into view after a long rest",
         560,
         [&](int step) {
             // From beyond the right edge, 0.3 px a frame: no two frames 33 ms apart differ,
             // but it adds up.
             const double dx = std::max(0.0, 400.0 - 0.3 * std::max(0, step - 250));
             return noisy(step < 250 ? bench.clone() : withParcelAt(bench.clone(), dx), step);
         },
         false,
         {},
         {},
         0,
         {},
         250},
        {"a hard label held still",
         60,
         [&](int step) { return noisy(withParcel(bench.clone()), step); },
         true,
         {},
         {},
         0,
         {}},
        {"a change after a long rest",
         720,
         [&](int step) {
             return noisy(step < 700 ? bench.clone() : withParcel(bench.clone()), step);
         },
         false,
         // The next one would come at 729; the change at 700 gets one at once.
         {0, 1, 5, 13, 29, 60, 121, 243, 486, 700, 701, 705, 713},
         {},
         0,
         {700}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        std::vector<std::string> log;
        auto passes = std::make_unique<RecordingPasses>(clock, log);
        passes->regionCandidates = c.candidate;
        ScanCascade cascade(std::move(passes), [&clock] { return clock.now; });
        FixedGeneration context;
        const Ticks start = clock.now;
        std::vector<int> deep;
        std::vector<int> quick;
        for (int step = 0; step < c.frames; ++step) {
            clock.now = std::max(clock.now, start + kStep * step);
            log.clear();
            const FramePtr frame =
                fixtures::greyToFrame(c.picture(step), static_cast<std::uint64_t>(step + 1));
            const DecodeAttempt result = cascade.scanFrame(*frame, context.generation, context);
            if (log.empty()) {
                EXPECT_EQ(result.label, "画面未变，等待快速识别");
                continue;
            }
            EXPECT_EQ(log.front(), "decode") << "the quick look runs first";
            quick.push_back(step);
            if (std::find(log.begin(), log.end(), "orientation") != log.end()) {
                deep.push_back(step);
            } else {
                EXPECT_EQ(log.size(), 1u) << "a resting frame gets the quick look alone";
                EXPECT_EQ(result.label, "快速未识别（画面未变，等待深扫）");
            }
        }
        // Never more than half a second without a quick look.
        for (std::size_t i = 1; i < quick.size(); ++i) {
            EXPECT_LE(quick[i] - quick[i - 1], 16) << "after frame " << quick[i - 1];
        }
        for (const int step : c.changing) {
            EXPECT_NE(std::find(quick.begin(), quick.end(), step), quick.end())
                << "no quick look on changed frame " << step;
        }
        if (!c.quick.empty()) {
            std::vector<int> early;
            std::copy_if(quick.begin(), quick.end(), std::back_inserter(early),
                         [&c](int step) { return step <= c.quickUntil; });
            EXPECT_EQ(early, c.quick);
        }
        if (c.candidate) {
            EXPECT_EQ(static_cast<int>(deep.size()), c.frames) << "every frame gets a deep pass";
        } else if (c.slideFrom > 0) {
            // Quiet until 250, its rests grown to 8 s (next due at 486); the slide earns a
            // deep pass long before that, once it has added up.
            ASSERT_GE(deep.size(), 9u);
            EXPECT_EQ(std::vector<int>(deep.begin(), deep.begin() + 8),
                      std::vector<int>(quiet.begin(), quiet.begin() + 8));
            EXPECT_GT(deep[8], c.slideFrom);
            EXPECT_LT(deep[8], c.slideFrom + 50) << "the slide earned no deep pass of its own";
        } else if (!c.deep.empty()) {
            EXPECT_EQ(deep, c.deep);
        }
    }
}

// The change measure: what counts as the same scene and what does not.
TEST(DeepPassPacing, ChangedCells) {
    cv::Mat scene(36, 64, CV_32F);
    cv::randu(scene, 40.0, 200.0);
    cv::Mat brighter = scene * 1.15;
    cv::Mat covered = scene.clone();
    covered(cv::Rect(10, 10, 2, 2)).setTo(250.0);
    cv::Mat one = scene.clone();
    one.at<float>(3, 3) += 30.0f;
    EXPECT_EQ(changedCells(scene, scene), 0);
    EXPECT_EQ(changedCells(scene, brighter), 0) << "an even change of the light";
    EXPECT_EQ(changedCells(scene, covered), 4);
    EXPECT_EQ(changedCells(scene, one), 1);
    EXPECT_EQ(changedCells(scene, cv::Mat(18, 32, CV_32F, cv::Scalar(0))), 64 * 36)
        << "a copy of another size is all change";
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

// Images smaller than a camera frame through the real cascade: at least what one plain read
// of the whole image reads, and nothing (and no crash) from images without a symbol.
TEST(SmallImages, ReadAtLeastWhatAPlainWholeImageReads) {
    using fixtures::renderSymbol;
    using fixtures::Symbology;
    using fixtures::SymbolStyle;
    struct Case {
        const char* name;
        cv::Mat grey;
        bool holdsSymbol;
    };
    // The symbol with its quiet zone left and right and padRows of it above and below.
    const auto strip = [](Symbology s, const char* text, SymbolStyle style, int padRows) {
        const cv::Mat m = renderSymbol(s, text, style);
        const int quiet = style.quietModules * style.module;
        return m(cv::Rect(0, quiet - padRows, m.cols, style.barHeight + 2 * padRows)).clone();
    };
    const Case cases[] = {
        {"tight Code 128 crop", strip(Symbology::Code128, "SF1234567890123", {2, 40, 10}, 4), true},
        {"Code 128 strip 6 rows", strip(Symbology::Code128, "YT2204718839921", {2, 6, 10}, 0),
         true},
        {"Code 128 strip 3 rows", strip(Symbology::Code128, "JT3028475610923", {3, 3, 10}, 0),
         true},
        {"Code 39 crop", strip(Symbology::Code39, "JD0012345678", {2, 30, 10}, 2), true},
        {"ITF 10 digits", strip(Symbology::ITF, "7730125483", {2, 24, 10}, 2), true},
        {"strip wider than a camera frame",
         strip(Symbology::Code128, "SF1234567890123", {5, 30, 40}, 2), true},
        {"QR code crop", renderSymbol(Symbology::QRCode, "JD0012345678901-1-1-", {3, 0, 4}), true},
        {"blank 5 x 3", cv::Mat(3, 5, CV_8UC1, cv::Scalar(200)), false},
        {"one pixel", cv::Mat(1, 1, CV_8UC1, cv::Scalar(0)), false},
        {"blank strip 900 x 2", cv::Mat(2, 900, CV_8UC1, cv::Scalar(90)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(isSmallImage(c.grey.cols, c.grey.rows)) << c.grey.size();
        const std::string plain = decodeGray(c.grey, ReaderMode::Strict);
        const std::string qr = decodeGray(c.grey, ReaderMode::Qr);
        EXPECT_EQ(!plain.empty() || !qr.empty(), c.holdsSymbol);
        auto cascade = makeScanCascade();
        FixedGeneration context;
        const FramePtr frame = fixtures::greyToFrame(c.grey);
        const DecodeAttempt result = cascade->scanFrame(*frame, context.generation, context);
        if (!plain.empty()) {
            EXPECT_EQ(result.text, plain);
        } else if (!c.holdsSymbol) {
            EXPECT_EQ(result.text, "");
        }
    }
}

// The quick read that frames arriving during a long frame get: the first pass, and the waybill
// QR code of the frame's last pass (so that a QR-only waybill can stop a long frame too).
TEST(QuickRead, ReadsWhatTheFirstPassAndTheWaybillQrRead) {
    using fixtures::renderSymbol;
    using fixtures::Symbology;
    struct Case {
        const char* name;
        Symbology symbology;
        const char* encoded;
        cv::Point2f centre;
        std::string text;
        std::string label;
    };
    const Case cases[] = {
        {"Code 128 in the centre",
         Symbology::Code128,
         "SF1234567890123",
         {960, 540},
         "SF1234567890123",
         "快速原图"},
        {"Code 128 outside the scan region",
         Symbology::Code128,
         "SF1234567890123",
         {960, 100},
         "",
         ""},
        {"JD waybill QR code near the edge",
         Symbology::QRCode,
         "JD0012345678901-1-1-",
         {1750, 900},
         "JD0012345678901",
         "京东二维码兜底"},
        {"nothing", Symbology::Code128, nullptr, {}, "", ""},
    };
    const std::unique_ptr<FrameScanner> cascade = makeScanCascade();
    const QuickRead quick = cascade->quickRead();
    ASSERT_TRUE(quick);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat grey = fixtures::blankCanvas({1920, 1080}, 235);
        if (c.encoded != nullptr) {
            fixtures::placeSymbol(grey, renderSymbol(c.symbology, c.encoded, {3, 60, 10}),
                                  c.centre);
        }
        const DecodeAttempt read = quick(*fixtures::greyToFrame(grey));
        EXPECT_EQ(read.text, c.text);
        EXPECT_EQ(read.label, c.text.empty() ? read.label : c.label);
        EXPECT_EQ(read.strong, !c.text.empty());
    }
}

}  // namespace
}  // namespace lumenfold
