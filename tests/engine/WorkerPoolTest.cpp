/*
 * Checks how several workers share one search that ends at the first accepted read. A FirstRead
 * holds that read and a stop flag, which workers poll between items. runFirstRead hands one such
 * object to its workers and returns what was offered, or an empty text if nothing was.
 * ClaimingWork supplies countable work for the normal and failed-start cases, while the error
 * cases use workers that throw.
 */
#include "engine/WorkerPool.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/ThreadStarters.h"

namespace lumenfold {
namespace {

TEST(FirstRead, TheFirstOfferStandsAndStopsTheRun) {
    FirstRead first;
    EXPECT_FALSE(first.stopped());
    EXPECT_TRUE(first.offer({"SF1000000001", "a", true}));
    EXPECT_TRUE(first.stopped());
    EXPECT_FALSE(first.offer({"SF1000000002", "b", true}));
    const DecodeAttempt read = first.take();
    EXPECT_EQ(read.text, "SF1000000001");
    EXPECT_EQ(read.label, "a");

    // A stop without an offer ends the run too, and leaves an empty text to take.
    FirstRead failed;
    failed.stop();
    EXPECT_TRUE(failed.stopped());
    EXPECT_TRUE(failed.take().text.empty());
}

// Workers that claim items from a shared counter, as the decode passes do; item `readable`
// (if any) reads. Records which items were done and on how many threads.
struct ClaimingWork {
    explicit ClaimingWork(int itemCount, int readableItem = -1)
        : items(itemCount), readable(readableItem), done(static_cast<std::size_t>(itemCount)) {}

    // The returned function holds a pointer to this object, so the object must outlive the run.
    std::function<void(FirstRead&)> worker() {
        return [this](FirstRead& first) {
            ++workers;
            while (!first.stopped()) {
                // The atomic increment gives each item to one worker. The stop flag is not looked
                // at between claiming an item and marking it done, so a claimed item is always
                // finished.
                const int item = next.fetch_add(1);
                if (item >= items) {
                    return;
                }
                done[static_cast<std::size_t>(item)] = true;
                if (item == readable) {
                    first.offer({"YT" + std::to_string(1000000000 + item), "item", true});
                }
            }
        };
    }
    int doneCount() const {
        int n = 0;
        for (const auto& d : done) {
            n += d.load() ? 1 : 0;
        }
        return n;
    }

    int items;
    int readable;
    std::atomic<int> next{0};
    std::atomic<int> workers{0};
    // Atomics cannot be copied or moved, so the vector gets its full size in the constructor and
    // never grows.
    std::vector<std::atomic<bool>> done;
};

TEST(RunFirstRead, RunsEveryWorkerAndReturnsTheRead) {
    // The readable item is the last one: by the time 9 is claimed, 0 to 8 are claimed as well, so
    // all ten end up done despite the stop. An earlier item would make the count depend on timing.
    ClaimingWork work(10, 9);
    const DecodeAttempt read = runFirstRead(2, work.worker());
    EXPECT_EQ(read.text, "YT1000000009");
    EXPECT_EQ(work.doneCount(), 10);
    EXPECT_EQ(work.workers.load(), 2);

    ClaimingWork nothing(4);
    EXPECT_TRUE(runFirstRead(2, nothing.worker()).text.empty());
    EXPECT_EQ(nothing.doneCount(), 4);

    // With zero workers the calling thread does not step in, so nothing is claimed.
    ClaimingWork none(4);
    EXPECT_TRUE(runFirstRead(0, none.worker()).text.empty());
    EXPECT_EQ(none.workers.load(), 0);
}

TEST(RunFirstRead, AFailedStartIsMadeUpByTheCallingThread) {
    struct Case {
        const char* name;
        std::size_t workers;
        int failingStart;
        int startsTried;
    };
    // Starts count from 1. In the last case start 1 succeeds and start 2 fails, so the caller runs
    // the second worker and start 3 is not tried: two starts, two workers.
    const Case cases[] = {
        {"first of two", 2, 1, 1},
        {"second of two", 2, 2, 2},
        {"second of three", 3, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClaimingWork work(20, 19);
        FailingStarter starter(c.failingStart);
        const DecodeAttempt read = runFirstRead(c.workers, work.worker(), starter.starter());
        EXPECT_EQ(read.text, "YT1000000019") << "the work was done on fewer threads";
        EXPECT_EQ(work.doneCount(), 20);
        EXPECT_EQ(work.workers.load(), c.failingStart) << "started threads and the stand-in";
        EXPECT_EQ(starter.attempts(), c.startsTried) << "no start is tried after a failure";
    }
}

TEST(RunFirstRead, AWorkersErrorIsThrownAfterAllHaveEnded) {
    std::atomic<bool> slowEnded{false};
    std::atomic<int> started{0};
    const auto worker = [&](FirstRead& first) {
        // Whichever worker comes first throws; the other can leave its loop only if that error
        // raises the stop flag.
        if (started.fetch_add(1) == 0) {
            throw std::runtime_error("decoder broke");
        }
        // The other worker goes on until it sees the stop flag, and a while after.
        while (!first.stopped()) {
            std::this_thread::yield();
        }
        // The pause widens the gap between stop and end, so an error rethrown without waiting
        // would find slowEnded still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        slowEnded = true;
    };
    try {
        runFirstRead(2, worker);
        ADD_FAILURE() << "the worker's error was swallowed";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "decoder broke");
        EXPECT_TRUE(slowEnded.load()) << "thrown before the other worker ended";
    }
}

TEST(RunFirstRead, AnErrorOfTheStandInIsThrownToo) {
    // With the first start failing no thread runs, so the error can only come from the calling
    // thread.
    FailingStarter starter(1);
    EXPECT_THROW(runFirstRead(
                     2, [](FirstRead&) { throw std::runtime_error("broken"); }, starter.starter()),
                 std::runtime_error);
}

}  // namespace
}  // namespace lumenfold
