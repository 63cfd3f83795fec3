/*
 * Drives the look-ahead reader as an engine would: start it with a quick read, begin a frame,
 * offer further frames, watch the superseded flag and end the frame. The quick read runs on the
 * reader's own thread, so the test and that thread share the QuickReads record under its mutex.
 * Each test declares that record before the reader, so it is destroyed after it.
 */
#include "engine/LookAheadReader.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lumenfold {
namespace {

// Four rows of 16 bytes make the 64 bytes of pixels. All bytes hold the same grey, so two frames
// with equal grey differ only in their sequence number.
FramePtr frameWithSequence(std::uint64_t sequence, std::uint8_t grey = 0) {
    auto frame = std::make_shared<DecodedFrame>();
    frame->sequence = sequence;
    frame->width = 4;
    frame->height = 4;
    frame->stride = 16;
    frame->pixels.assign(64, grey);
    return frame;
}

// A quick read that reads every frame, records what it was given and can be held.
struct QuickReads {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint64_t> tried;
    bool hold = false;
    bool readsNothing = false;

    QuickRead read() {
        // The lambda keeps a pointer to this object, which therefore must not move or die while
        // the reader can still call it.
        return [this](const DecodedFrame& frame) {
            std::unique_lock lock(mutex);
            // Recorded before the hold is honoured, so waitTried() can return while the read is
            // still in progress. The wait below gives up the mutex, which lets release() in.
            tried.push_back(frame.sequence);
            changed.notify_all();
            changed.wait(lock, [this] { return !hold; });
            if (readsNothing) {
                return DecodeAttempt{};
            }
            return DecodeAttempt{"SF" + std::to_string(frame.sequence), "快速原图", true};
        };
    }
    bool waitTried(std::size_t count) {
        std::unique_lock lock(mutex);
        // Returns false after ten seconds instead of hanging when the reads never come.
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return tried.size() >= count; });
    }
    void release() {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
};

// Polls until done() holds (the reader's thread notifies nobody the test could wait on).
template <typename Done>
bool waitUntil(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Asks once more, so a condition that came true during the last sleep still counts.
    return done();
}

bool waitRaised(const std::atomic<bool>& flag) {
    return waitUntil([&] { return flag.load(); });
}

TEST(LookAheadReader, ANewerFrameThatReadsSupersedesTheFrameInHand) {
    QuickReads reads;
    LookAheadReader reader;
    reader.start(reads.read());
    reader.beginFrame(5, 1);
    reader.offer(frameWithSequence(6), 1);
    ASSERT_TRUE(waitRaised(reader.supersededFlag()));
    const std::optional<LookAheadReader::Read> read = reader.endFrame();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->frame->sequence, 6u);
    EXPECT_EQ(read->generation, 1u);
    EXPECT_EQ(read->attempt.text, "SF6");
    EXPECT_FALSE(reader.supersededFlag().load()) << "the next frame starts clear";
}

TEST(LookAheadReader, OnlyNewerFramesOfTheSameScanAreTriedAndOnlyWhileBusy) {
    QuickReads reads;
    LookAheadReader reader;
    reader.start(reads.read());
    reader.offer(frameWithSequence(3), 1);  // idle: the engine takes it itself
    reader.beginFrame(5, 1);
    reader.offer(frameWithSequence(5), 1);  // the frame in hand
    reader.offer(frameWithSequence(4), 1);  // older
    reader.offer(frameWithSequence(7), 2);  // another scan
    reader.offer(frameWithSequence(8), 1);
    ASSERT_TRUE(waitRaised(reader.supersededFlag()));
    reader.endFrame();
    // The reader's thread is still running, so the record is read under its lock. Being declared
    // last, the lock is released before the reader is destroyed.
    std::lock_guard lock(reads.mutex);
    EXPECT_EQ(reads.tried, std::vector<std::uint64_t>{8})
        << "the others were replaced (newest wins) or refused";
}

// Counts frames that were skipped as well as frames that were read, so a test can wait for a frame
// that leaves no entry in tried.
bool waitHandled(const LookAheadReader& reader, std::uint64_t count) {
    return waitUntil([&] { return reader.framesHandled() >= count; });
}

TEST(LookAheadReader, PixelsThatDidNotReadAreNotReadAgain) {
    QuickReads reads;
    reads.readsNothing = true;
    LookAheadReader reader;
    reader.start(reads.read());
    reader.beginFrame(5, 1);
    // A still scene handed in again and again: one read, then only a changed picture.
    const std::uint8_t pictures[] = {10, 10, 10, 200, 200, 10};
    std::uint64_t sequence = 6;
    for (const std::uint8_t grey : pictures) {
        reader.offer(frameWithSequence(sequence++, grey), 1);
        // Waiting after each offer keeps the next one from replacing a frame still pending. The
        // sequence has already advanced: after frame 6 it is 7, so one handled frame is awaited.
        ASSERT_TRUE(waitHandled(reader, sequence - 6));
    }
    EXPECT_FALSE(reader.supersededFlag().load());
    std::lock_guard lock(reads.mutex);
    // Frames 7 and 8 repeat the grey of 6, and 10 repeats that of 9. Frame 11 returns to grey 10
    // and is read again, so only the latest unread picture is remembered, not every earlier one.
    EXPECT_EQ(reads.tried, (std::vector<std::uint64_t>{6, 9, 11}));
}

TEST(LookAheadReader, AReadThatComesAfterTheEngineMovedOnStopsNothing) {
    QuickReads reads;
    // Set before start(), so the first read is certain to be held.
    reads.hold = true;
    LookAheadReader reader;
    reader.start(reads.read());
    reader.beginFrame(5, 1);
    reader.offer(frameWithSequence(6), 1);
    ASSERT_TRUE(reads.waitTried(1));
    // Frame 5 ends on its own and the engine starts frame 6 while the read is still going.
    EXPECT_FALSE(reader.endFrame().has_value());
    // The held read is of frame 6, which is now the frame in hand and no longer a newer one.
    reader.beginFrame(6, 1);
    // Must come before stop(), which would otherwise join a thread still waiting for the hold to
    // end.
    reads.release();
    reader.stop();  // joins: the read has been handled
    EXPECT_FALSE(reader.supersededFlag().load()) << "frame 6 itself must not be stopped";
    EXPECT_FALSE(reader.endFrame().has_value());
}

}  // namespace
}  // namespace lumenfold
