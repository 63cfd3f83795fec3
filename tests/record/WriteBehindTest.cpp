/*
 * Posts numbered writes to a queue that runs them in order on a thread other than the poster's,
 * and checks its accounting, back-pressure, failure handling and shutdown. A closed gate holds one
 * write in place while a test inspects the queue; opening it lets the rest run. Journal and gate
 * are declared before the queue because the posted writes point to them and may still run while
 * the queue is being destroyed.
 */
#include "record/WriteBehind.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Gate.h"

namespace lumenfold {
namespace {

// What the writes did, in the order they ran, and on which thread.
struct Journal {
    std::mutex mutex;
    std::vector<int> written;
    std::vector<std::thread::id> threads;

    // The gate is passed before the mutex is taken, so a held write does not block snapshot(). The
    // index is recorded before the result is returned, so a failing write also appears in the
    // journal.
    WriteBehind::Write write(int index, test::Gate* gate = nullptr, StatusCode result = kStatusOk) {
        return [this, index, gate, result] {
            if (gate) {
                gate->pass();
            }
            std::lock_guard lock(mutex);
            written.push_back(index);
            threads.push_back(std::this_thread::get_id());
            return result;
        };
    }
    std::vector<int> snapshot() {
        std::lock_guard lock(mutex);
        return written;
    }
};

TEST(WriteBehind, AHeldWriteHoldsNothingButItsThreadAndLosesNothing) {
    Journal journal;
    test::Gate disk;
    disk.close();
    WriteBehind writes("test-writer");
    ASSERT_EQ(writes.post(100, journal.write(0, &disk)), kStatusOk);
    // Waits until the first write has really started, so the later counts include a running write
    // and not just waiting ones.
    ASSERT_TRUE(disk.waitForArrivals(1));
    std::vector<int> expected = {0};
    for (int i = 1; i <= 200; ++i) {
        ASSERT_EQ(writes.post(10, journal.write(i)), kStatusOk);
        expected.push_back(i);
    }
    EXPECT_EQ(writes.queuedBytes(), 100u + 200u * 10u) << "the held write counts until done";
    EXPECT_EQ(writes.queuedWrites(), 201u);
    EXPECT_TRUE(journal.snapshot().empty());
    disk.open();
    EXPECT_EQ(writes.drain(), kStatusOk);
    EXPECT_EQ(journal.snapshot(), expected);
    EXPECT_EQ(writes.queuedBytes(), 0u);
    EXPECT_EQ(writes.queuedWrites(), 0u);
    // Read without the mutex: after drain() no write is left that could still add to it.
    for (const std::thread::id id : journal.threads) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(WriteBehind, AProducerWaitsUntilItIsLittleEnoughAhead) {
    Journal journal;
    test::Gate disk;
    disk.close();
    WriteBehind writes("test-writer");
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(writes.post(10, journal.write(i, i == 0 ? &disk : nullptr)), kStatusOk);
    }
    // The limit is inclusive. If 40 queued bytes counted as too many, this call would hang, since
    // the gate is still closed.
    EXPECT_EQ(writes.waitUntilAtMost(40), kStatusOk) << "40 bytes queued: no wait";
    std::atomic<bool> waited{false};
    std::thread producer([&] {
        // At most 10 of the 40 bytes may remain, so three writes of 10 must have finished. This
        // check holds whatever the timing of the threads.
        EXPECT_EQ(writes.waitUntilAtMost(10), kStatusOk);
        EXPECT_GE(journal.snapshot().size(), 3u) << "returned with more than 10 bytes queued";
        waited = true;
    });
    ASSERT_TRUE(disk.waitForArrivals(1));
    EXPECT_FALSE(waited.load()) << "returned while the first write was held";
    disk.open();
    producer.join();
    EXPECT_EQ(writes.drain(), kStatusOk);
}

TEST(WriteBehind, TheFirstFailureEndsTheQueueAndIsReportedFromThenOn) {
    Journal journal;
    test::Gate disk;
    disk.close();
    const StatusCode full = statusFromErrno(ENOSPC);
    WriteBehind writes("test-writer");
    ASSERT_EQ(writes.post(1, journal.write(0)), kStatusOk);
    ASSERT_EQ(writes.post(1, journal.write(1, &disk, full)), kStatusOk);
    ASSERT_EQ(writes.post(1, journal.write(2)), kStatusOk);  // queued behind the failure
    ASSERT_TRUE(disk.waitForArrivals(1));
    disk.open();
    // The third write was accepted before the failure was known, yet it is dropped without running
    // and its byte leaves the count. The status stays, so later posts are refused with it too.
    EXPECT_EQ(writes.drain(), full);
    EXPECT_EQ(writes.post(1, journal.write(3)), full);
    EXPECT_EQ(writes.drain(), full);
    EXPECT_EQ(journal.snapshot(), (std::vector<int>{0, 1})) << "nothing after the failure";
    EXPECT_EQ(writes.queuedBytes(), 0u);
}

TEST(WriteBehind, AThrowingWriteIsAFailure) {
    WriteBehind writes("test-writer");
    // The exception has to be turned into a status on the writer thread, where letting it escape
    // would end the process.
    ASSERT_EQ(writes.post(1, []() -> StatusCode { throw std::bad_alloc(); }), kStatusOk);
    EXPECT_EQ(writes.drain(), kStatusOutOfMemory);
}

TEST(WriteBehind, DestructionRunsWhatIsQueued) {
    Journal journal;
    test::Gate disk;
    disk.close();
    std::vector<int> expected;
    // Held by pointer so that another thread can run the destructor, which cannot finish while the
    // gate is closed.
    auto writes = std::make_unique<WriteBehind>("test-writer");
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(writes->post(1, journal.write(i, i == 0 ? &disk : nullptr)), kStatusOk);
        expected.push_back(i);
    }
    ASSERT_TRUE(disk.waitForArrivals(1));
    // Destruction begins while the first write is held (most likely before the gate opens;
    // the outcome must not depend on it).
    std::thread destroying([&] { writes.reset(); });
    std::this_thread::yield();
    disk.open();
    destroying.join();
    EXPECT_EQ(journal.snapshot(), expected);
}

}  // namespace
}  // namespace lumenfold
