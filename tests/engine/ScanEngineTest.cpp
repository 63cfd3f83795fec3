/*
 * Tests an engine that scans numbered frames on its own thread, and the rule that decides when a
 * read counts as confirmed. The rule is checked from tables of timed reads, with no threads
 * involved. In the engine tests, scripted scanners stand in for the decoder: the test thread
 * submits frames, the scanner derives its text from the sequence number, and the outcome comes
 * back through the engine's snapshot. Test and scanner share the script's fields under its mutex,
 * and its condition variable lets a test wait until a frame has really entered the scanner.
 * Scripts are declared before the engine that uses them, so they outlive it.
 */
#include "engine/ScanEngine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ReadConfirmation.h"

namespace lumenfold {
namespace {

constexpr Ticks ms(std::int64_t v) {
    return millisecondsToTicks(v);
}

// Without strict mode a strong read confirms at once, while a weak one needs an earlier read of
// the same text that is recent enough and has no other text in between. In strict mode a strong
// read needs one more read of that text, and weak reads alone need three.
TEST(ReadConfirmation, ConfirmationRule) {
    struct Read {
        const char* text;  // nullptr: a frame without a read
        bool strong;
        // Time since the start of the case, not since the previous read: in the case with a miss
        // at 1000, the read at 1400 is 1400 ms after the first A and still confirms.
        std::int64_t atMs;
        // Ignored for a row without text, since a miss returns nothing to compare.
        bool confirmed;
    };
    struct Case {
        const char* name;
        std::vector<Read> reads;
    };
    // The rows at 1400 and 1600 ms fix the limit between them. A miss neither counts as a read nor
    // clears the count, but it does not extend the time either: A at 0, a miss at 1600 and A at
    // 1700 stays unconfirmed.
    const Case cases[] = {
        {"weak A twice within 1.5 s", {{"A", false, 0, false}, {"A", false, 1400, true}}},
        {"weak A, 1.6 s gap, weak A", {{"A", false, 0, false}, {"A", false, 1600, false}}},
        {"weak A, 1.6 s of misses, weak A",
         {{"A", false, 0, false}, {nullptr, false, 1600, false}, {"A", false, 1700, false}}},
        {"misses within the gap keep the count",
         {{"A", false, 0, false}, {nullptr, false, 1000, false}, {"A", false, 1400, true}}},
        {"A, B, A never confirmed",
         {{"A", false, 0, false}, {"B", false, 500, false}, {"A", false, 1000, false}}},
        {"strong A after weak B at once", {{"B", false, 0, false}, {"A", true, 100, true}}},
        {"strong alone", {{"A", true, 0, true}}},
        {"weak then strong of the same text", {{"A", false, 0, false}, {"A", true, 1600, true}}},
    };
    // "提升扫码准确率".
    const Case strictCases[] = {
        {"strict: strong alone", {{"A", true, 0, false}}},
        {"strict: strong, then weak A", {{"A", true, 0, false}, {"A", false, 100, true}}},
        {"strict: weak, then strong A", {{"A", false, 0, false}, {"A", true, 100, true}}},
        {"strict: weak A three times",
         {{"A", false, 0, false}, {"A", false, 100, false}, {"A", false, 200, true}}},
        {"strict: strong A, strong B, weak B",
         {{"A", true, 0, false}, {"B", true, 100, false}, {"B", false, 200, true}}},
        {"strict: a strong A does not carry over past another text",
         {{"A", true, 0, false},
          {"B", false, 100, false},
          {"A", false, 200, false},
          {"A", false, 300, false},
          {"A", false, 400, true}}},
        {"strict: strong A, 1.6 s gap, weak A", {{"A", true, 0, false}, {"A", false, 1600, false}}},
        {"strict: strong A, misses past the gap, strong A",
         {{"A", true, 0, false}, {nullptr, false, 1600, false}, {"A", true, 1700, false}}},
    };
    for (const bool strict : {false, true}) {
        // Viewing both tables as spans gives the conditional a single type, whatever the length of
        // each table.
        for (const Case& c :
             strict ? std::span<const Case>(strictCases) : std::span<const Case>(cases)) {
            // A fresh object per case, so that no count or time carries over from the previous row
            // of the table.
            ReadConfirmation confirmation;
            confirmation.setStrict(strict);
            int i = 0;
            for (const Read& r : c.reads) {
                // Names the case and the zero-based read in a failure message. Misses are counted
                // too, so the number matches the position in the table.
                SCOPED_TRACE(std::string(c.name) + " read " + std::to_string(i++));
                if (r.text == nullptr) {
                    confirmation.onMiss(ms(r.atMs));
                    continue;
                }
                EXPECT_EQ(confirmation.onRead(r.text, r.strong, ms(r.atMs)), r.confirmed);
            }
        }
    }
}

// Builds a 2x2 frame with 4 bytes per pixel: stride 8 times height 2 gives the 16 bytes assigned
// below. The scripted scanners look at the sequence number alone, so the pixel values do not
// matter. Without pixels the frame keeps its size but has an empty buffer.
FramePtr frameWithSequence(std::uint64_t sequence, bool withPixels = true) {
    auto frame = std::make_shared<DecodedFrame>();
    frame->width = 2;
    frame->height = 2;
    frame->stride = 8;
    frame->sequence = sequence;
    if (withPixels) {
        frame->pixels.assign(16, 0);
    }
    return frame;
}

// A scanner whose outcome and timing the test controls: it can hold a frame until released,
// reads a scripted text per sequence number, and throws for sequence numbers marked so.
struct ScriptedScanner {
    std::mutex mutex;
    std::condition_variable changed;
    // Sequence numbers in the order in which scans began, including frames that are then held or
    // throw.
    std::vector<std::uint64_t> seen;
    // The tests number their frames from 1, so 0 here and in throwSequence matches no frame.
    std::uint64_t holdSequence = 0;  // scanning this sequence waits until released
    bool released = false;
    std::uint64_t throwSequence = 0;
    std::vector<CandidateBox> overlayFor1;

    // Records the frame before it can block or throw, so a test can wait for a scan that has begun
    // but not ended. The text follows from the sequence number: frame 13 reads as "SF1000013",
    // reported as a strong read.
    DecodeAttempt scan(const DecodedFrame& frame, std::uint64_t generation, ScanContext& ctx) {
        std::unique_lock lock(mutex);
        seen.push_back(frame.sequence);
        changed.notify_all();
        if (frame.sequence == holdSequence) {
            // Waiting gives up the mutex, which lets the test inspect the script and call
            // release(). The predicate also covers a release that came before the wait.
            changed.wait(lock, [&] { return released; });
        }
        if (frame.sequence == throwSequence) {
            throw std::runtime_error("broken frame");
        }
        // Comes after the hold, so a held frame 1 publishes its boxes only once released, with the
        // generation it was given at the start of its scan.
        if (frame.sequence == 1 && !overlayFor1.empty()) {
            ctx.publishOverlay(generation, overlayFor1);
        }
        return {"SF" + std::to_string(1000000 + frame.sequence), "快速原图", true};
    }

    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    // True means that many scans have begun, not that their results are published. Gives up after
    // 10 s so a stuck engine fails the test instead of hanging it.
    bool waitSeen(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return seen.size() >= count; });
    }
};

// Lets the engine own a scanner object while the script stays with the test, which goes on reading
// and changing it. The script must outlive the adapter.
class ScriptedAdapter : public FrameScanner {
  public:
    explicit ScriptedAdapter(ScriptedScanner& s) : script_(s) {}
    DecodeAttempt scanFrame(const DecodedFrame& frame, std::uint64_t generation,
                            ScanContext& context) override {
        return script_.scan(frame, generation, context);
    }

  private:
    ScriptedScanner& script_;
};

// Polls the snapshot until it shows exactly this sequence. A result replaced by a later one
// between two polls would be missed, so wait for the last frame submitted.
bool waitForSequence(const ScanEngine& engine, std::uint64_t sequence) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (engine.readSnapshot().frameSequence == sequence) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class ScanEngineTest : public ::testing::Test {
  protected:
    ScriptedScanner script;
    ScanEngine engine{[this] { return std::make_unique<ScriptedAdapter>(script); }};
};

// Frame 10 occupies the scanner while 11, 12 and 13 arrive. Each newcomer replaces the one
// waiting, so after the release the scanner sees 13 and neither 11 nor 12.
TEST_F(ScanEngineTest, OnlyTheNewestWaitingFrameIsScanned) {
    script.holdSequence = 10;
    engine.startScanning();
    engine.resetResults();
    engine.submitFrame(frameWithSequence(10));
    // Without this wait, frame 10 could itself still be waiting and be replaced by 11.
    ASSERT_TRUE(script.waitSeen(1));
    for (std::uint64_t s : {11, 12, 13}) {
        engine.submitFrame(frameWithSequence(s));
    }
    script.release();
    ASSERT_TRUE(waitForSequence(engine, 13));
    // The engine thread appends to this list under the same mutex.
    std::lock_guard lock(script.mutex);
    EXPECT_EQ(script.seen, (std::vector<std::uint64_t>{10, 13}));
    const ScanSnapshot snapshot = engine.readSnapshot();
    EXPECT_EQ(snapshot.text, "SF1000013");
    EXPECT_TRUE(snapshot.confirmed);
}

// "提升扫码准确率" reaches the engine's confirmation: a strong read of a frame alone no
// longer confirms. (The script reads another number on every frame.)
TEST_F(ScanEngineTest, StrictConfirmationNeedsMoreThanOneFrame) {
    engine.startScanning();
    engine.resetResults();
    engine.setStrictConfirmation(true);
    engine.submitFrame(frameWithSequence(1));
    ASSERT_TRUE(waitForSequence(engine, 1));
    EXPECT_EQ(engine.readSnapshot().text, "SF1000001");
    EXPECT_FALSE(engine.readSnapshot().confirmed);

    // Frame 2 carries a text not read before, so its confirmation must come from the one strong
    // read and not from a count left by frame 1.
    engine.setStrictConfirmation(false);
    engine.submitFrame(frameWithSequence(2));
    ASSERT_TRUE(waitForSequence(engine, 2));
    EXPECT_TRUE(engine.readSnapshot().confirmed);
}

TEST_F(ScanEngineTest, FramesAfterStopAreDropped) {
    engine.startScanning();
    engine.stopScanning();
    engine.submitFrame(frameWithSequence(5));
    EXPECT_FALSE(engine.hasWaitingFrame());
    EXPECT_FALSE(engine.isRunning());
}

// Frame 1 is held across a reset, then publishes boxes and returns a text under the old
// generation. Frame 2 publishes no boxes, so any overlay in the final snapshot could only have
// come from frame 1.
TEST_F(ScanEngineTest, ResultOfAnOldScanNeverOverwritesTheNewOne) {
    script.holdSequence = 1;
    script.overlayFor1 = {{1, 10, 10, 50, 20}};
    engine.startScanning();
    engine.resetResults();
    engine.submitFrame(frameWithSequence(1));
    ASSERT_TRUE(script.waitSeen(1));
    engine.resetResults();  // a new scan starts while frame 1 is in the cascade
    script.release();
    engine.submitFrame(frameWithSequence(2));
    ASSERT_TRUE(waitForSequence(engine, 2));
    const ScanSnapshot snapshot = engine.readSnapshot();
    EXPECT_EQ(snapshot.text, "SF1000002");
    EXPECT_TRUE(snapshot.overlay.empty()) << "overlay of the old scan leaked";
}

TEST_F(ScanEngineTest, OverlayIsKeptByFramesWithoutBoxes) {
    script.overlayFor1 = {{1, 10, 10, 50, 20}};
    engine.startScanning();
    engine.resetResults();
    engine.submitFrame(frameWithSequence(1));
    ASSERT_TRUE(waitForSequence(engine, 1));
    engine.submitFrame(frameWithSequence(2));
    ASSERT_TRUE(waitForSequence(engine, 2));
    EXPECT_EQ(engine.readSnapshot().overlay, script.overlayFor1);
    // A publication leaves a nonzero time here.
    EXPECT_NE(engine.overlayPublishedTicks(), 0);
    engine.resetResults();
    EXPECT_TRUE(engine.readSnapshot().overlay.empty());
}

TEST_F(ScanEngineTest, ExceptionAbandonsOnlyThatFrame) {
    script.throwSequence = 1;
    engine.startScanning();
    engine.resetResults();
    engine.submitFrame(frameWithSequence(1));
    // Frame 1 must have entered the scanner before frame 2 is submitted, or frame 2 could replace
    // it while it waits and nothing would throw.
    ASSERT_TRUE(script.waitSeen(1));
    engine.submitFrame(frameWithSequence(2));
    ASSERT_TRUE(waitForSequence(engine, 2));
    EXPECT_EQ(engine.readSnapshot().text, "SF1000002");
}

TEST_F(ScanEngineTest, FramesWithoutPixelsAreNotScanned) {
    engine.startScanning();
    engine.resetResults();
    engine.submitFrame(frameWithSequence(1, false));
    engine.submitFrame(frameWithSequence(2));
    ASSERT_TRUE(waitForSequence(engine, 2));
    std::lock_guard lock(script.mutex);
    EXPECT_EQ(script.seen, (std::vector<std::uint64_t>{2}));
}

// Checks no scan results, because how many of the 5 frames per round get scanned depends on
// timing. The repeated start covers starting an engine that already runs, and the sequence keeps
// growing across rounds, up to 1000.
TEST_F(ScanEngineTest, StartStopResetRaces) {
    // Run under ThreadSanitizer as well: the UI-thread calls race the engine thread.
    std::uint64_t sequence = 0;
    for (int round = 0; round < 200; ++round) {
        engine.startScanning();
        engine.startScanning();
        engine.resetResults();
        for (int i = 0; i < 5; ++i) {
            engine.submitFrame(frameWithSequence(++sequence));
            (void)engine.readSnapshot();
        }
        // Every third round resets once more with frames in flight, so a stop is met both with and
        // without a reset just before it.
        if (round % 3 == 0) {
            engine.resetResults();
        }
        engine.stopScanning();
    }
    EXPECT_FALSE(engine.hasWaitingFrame());
}

// A scanner with a quick read: frame `longSequence` is a long frame that ends only when the
// engine says a newer frame has read (or the test lets it go); the quick read reads the
// sequence numbers in `readable`.
struct LongFrameScanner {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint64_t> seen;
    std::vector<std::uint64_t> quickTried;
    std::uint64_t longSequence = 1;
    // Empty by default, so the quick read then finds nothing in any frame.
    std::vector<std::uint64_t> readable;
    bool released = false;
    // Tells an end caused by the engine's flag from one caused by release() or the timeout.
    bool endedBySupersede = false;

    // Returns no text for any frame, so a text in the snapshot can only come from the quick read.
    DecodeAttempt scan(const DecodedFrame& frame, ScanContext& ctx) {
        std::unique_lock lock(mutex);
        seen.push_back(frame.sequence);
        changed.notify_all();
        if (frame.sequence == longSequence) {
            // Like the cascade, it looks at the flag between steps: nobody notifies on it.
            const std::atomic<bool>* superseded = ctx.supersededFlag();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!released && !(superseded != nullptr && superseded->load()) &&
                   std::chrono::steady_clock::now() < until) {
                // The short wait also unlocks the mutex, which quick() needs in order to run while
                // the long frame is still being scanned.
                changed.wait_for(lock, std::chrono::milliseconds(1));
            }
            endedBySupersede = superseded != nullptr && superseded->load();
        }
        return {"", "深度扫描达到260ms预算", false};
    }
    // Records the attempt before looking the frame up, so tests can also wait for quick reads that
    // find nothing.
    DecodeAttempt quick(const DecodedFrame& frame) {
        std::lock_guard lock(mutex);
        quickTried.push_back(frame.sequence);
        changed.notify_all();
        if (std::find(readable.begin(), readable.end(), frame.sequence) == readable.end()) {
            return {};
        }
        return {"SF" + std::to_string(1000000 + frame.sequence), "快速原图", true};
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    // The list must be a member of this same script: it is taken by reference and read under the
    // mutex, so entries added during the wait are seen.
    bool waitFor(const std::vector<std::uint64_t>& list, std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return list.size() >= count; });
    }
};

class LongFrameAdapter : public FrameScanner {
  public:
    explicit LongFrameAdapter(LongFrameScanner& s) : script_(s) {}
    DecodeAttempt scanFrame(const DecodedFrame& frame, std::uint64_t,
                            ScanContext& context) override {
        return script_.scan(frame, context);
    }
    // The returned callable holds a pointer to this adapter and must not be used after the adapter
    // is gone.
    QuickRead quickRead() const override {
        return [this](const DecodedFrame& frame) { return script_.quick(frame); };
    }

  private:
    LongFrameScanner& script_;
};

class ScanEngineLookAhead : public ::testing::Test {
  protected:
    // Stops the engine before any member is destroyed, also when a failed ASSERT leaves a test
    // early.
    ~ScanEngineLookAhead() override { engine.stopScanning(); }
    LongFrameScanner script;
    ScanEngine engine{[this] { return std::make_unique<LongFrameAdapter>(script); }};
};

// Frame 1 stays in the scanner until the quick read of frame 2 succeeds, which raises the flag and
// gets frame 2 published without a full scan.
TEST_F(ScanEngineLookAhead, ANewerFrameThatReadsEndsTheLongFrameAndIsPublished) {
    script.readable = {2};
    engine.startScanning();
    engine.resetResults();
    engine.submitFrame(frameWithSequence(1));
    ASSERT_TRUE(script.waitFor(script.seen, 1));
    engine.submitFrame(frameWithSequence(2));
    ASSERT_TRUE(waitForSequence(engine, 2));
    const ScanSnapshot snapshot = engine.readSnapshot();
    EXPECT_EQ(snapshot.text, "SF1000002");
    EXPECT_TRUE(snapshot.confirmed) << "the quick read is a strong read";
    // Frame 3 is not readable, so it takes the full scan. Once it is published, frame 1 has
    // returned, and a second scan of frame 2 would already show in the list.
    engine.submitFrame(frameWithSequence(3));
    ASSERT_TRUE(waitForSequence(engine, 3));
    std::lock_guard lock(script.mutex);
    EXPECT_TRUE(script.endedBySupersede);
    EXPECT_EQ(script.seen, (std::vector<std::uint64_t>{1, 3})) << "frame 2 is not scanned again";
}

TEST_F(ScanEngineLookAhead, ANewerFrameThatDoesNotReadStopsNothing) {
    engine.startScanning();
    engine.resetResults();
    engine.submitFrame(frameWithSequence(1));
    ASSERT_TRUE(script.waitFor(script.seen, 1));
    engine.submitFrame(frameWithSequence(2));
    ASSERT_TRUE(script.waitFor(script.quickTried, 1));
    // Nothing else ends frame 1 early here, as the failed quick read leaves the flag down. Frame 2
    // then gets its full scan after one quick attempt.
    script.release();
    ASSERT_TRUE(waitForSequence(engine, 2));
    std::lock_guard lock(script.mutex);
    EXPECT_FALSE(script.endedBySupersede) << "a hard scene keeps its long frames";
    EXPECT_EQ(script.seen, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(script.quickTried, std::vector<std::uint64_t>{2});
}

TEST(ScanEngineStart, AFailingScannerFactoryFailsTheStart) {
    // Before, the engine reported running without a scanner and dropped every frame.
    ScriptedScanner script;
    int calls = 0;
    // Each start calls the factory once: the first call throws, the second yields no scanner, and
    // from the third on it works.
    ScanEngine engine([&]() -> std::unique_ptr<FrameScanner> {
        switch (++calls) {
            case 1:
                throw std::runtime_error("no memory for the cascade");
            case 2:
                return nullptr;
            default:
                return std::make_unique<ScriptedAdapter>(script);
        }
    });
    // Caught by hand because the message is checked too: the factory's own error has to reach the
    // caller unchanged.
    try {
        engine.startScanning();
        ADD_FAILURE() << "the factory's error was swallowed";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "no memory for the cascade");
    }
    EXPECT_FALSE(engine.isRunning());
    engine.submitFrame(frameWithSequence(1));
    EXPECT_FALSE(engine.hasWaitingFrame()) << "a stopped engine takes no frames";

    EXPECT_THROW(engine.startScanning(), std::runtime_error) << "a factory without a scanner";
    EXPECT_FALSE(engine.isRunning());

    // The next start with a working factory scans as usual.
    engine.startScanning();
    EXPECT_TRUE(engine.isRunning());
    engine.resetResults();
    engine.submitFrame(frameWithSequence(2));
    ASSERT_TRUE(waitForSequence(engine, 2));
    EXPECT_EQ(engine.readSnapshot().text, "SF1000002");
    // One call per start, failed starts included; submitting frames adds none.
    EXPECT_EQ(calls, 3);
}

// A thread cannot join itself, so a stop called from within a scan has to raise
// resource_deadlock_would_occur. The scan runs on the engine thread, and the promise carries the
// outcome back to the test.
TEST(ScanEngineSelfStop, StopFromTheEngineThreadIsAnError) {
    struct SelfStopper : FrameScanner {
        SelfStopper(ScanEngine*& e, std::promise<bool>& r) : engine(e), result(r) {}
        DecodeAttempt scanFrame(const DecodedFrame&, std::uint64_t, ScanContext&) override {
            try {
                engine->stopScanning();
                // Reached only if the stop returned normally, which the test counts as a failure.
                // A promise takes one value, so the test submits a single frame.
                result.set_value(false);
            } catch (const std::system_error& e) {
                result.set_value(e.code() == std::errc::resource_deadlock_would_occur);
            }
            return {};
        }
        // A reference to the test's pointer, because the factory has to be written before the
        // engine it refers to exists. The pointer is set before the start, and so before any scan
        // reads it.
        ScanEngine*& engine;
        std::promise<bool>& result;
    };
    std::promise<bool> result;
    ScanEngine* enginePointer = nullptr;
    ScanEngine engine([&] { return std::make_unique<SelfStopper>(enginePointer, result); });
    enginePointer = &engine;
    engine.startScanning();
    engine.resetResults();
    engine.submitFrame(frameWithSequence(1));
    auto outcome = result.get_future();
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(outcome.get());
    // The refused stop must leave the engine running.
    EXPECT_TRUE(engine.isRunning());
}

}  // namespace
}  // namespace lumenfold
