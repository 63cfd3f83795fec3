/*
 * Checks a worker that runs one job at a time on a background thread. start lets a running job
 * finish first, while replace, stopAndJoin and the destructor request its stop and then wait for
 * it. The jobs append to a plain vector without a lock, which works because they never overlap and
 * the test reads it only after a join.
 */
#include "base/SingleWorker.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Gate.h"

namespace lumenfold {
namespace {

using Order = std::vector<std::string>;

// Holds a job until its stop is requested (or the safety net runs out); true when it was.
bool waitForStop(const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    // Nobody notifies this variable and the predicate stays false, so only the stop request or the
    // timeout ends the wait.
    never.wait_for(lock, stop, test::Gate::kSafetyTimeout, [] { return false; });
    return stop.stop_requested();
}

TEST(SingleWorker, StartWaitsForTheRunningJobWithoutStoppingIt) {
    SingleWorker worker;
    test::Gate gate;
    // A closed gate holds the first job inside pass, so it is certainly running when the second
    // start is called.
    gate.close();
    Order order;  // written by the jobs only
    worker.start([&](const std::stop_token& stop) {
        gate.pass();
        order.push_back(stop.stop_requested() ? "first stopped" : "first");
    });
    ASSERT_TRUE(gate.waitForArrivals(1));
    EXPECT_TRUE(worker.running());
    // start blocks until the first job is done, so it needs a thread of its own while this one
    // opens the gate.
    std::thread starter(
        [&] { worker.start([&](const std::stop_token&) { order.push_back("second"); }); });
    gate.open();
    starter.join();
    worker.join();
    EXPECT_FALSE(worker.running());
    EXPECT_EQ(order, (Order{"first", "second"}));
}

TEST(SingleWorker, ReplaceStopsTheRunningJobBeforeTheNextStarts) {
    SingleWorker worker;
    test::Gate started;
    Order order;
    worker.start([&](const std::stop_token& stop) {
        started.pass();
        order.push_back(waitForStop(stop) ? "first stopped" : "first timed out");
    });
    // Without this wait, replace could come before the job has begun.
    ASSERT_TRUE(started.waitForArrivals(1));
    worker.replace([&](const std::stop_token& stop) {
        order.push_back(stop.stop_requested() ? "second stopped" : "second");
    });
    worker.join();
    EXPECT_EQ(order, (Order{"first stopped", "second"}));
}

TEST(SingleWorker, StopAndJoinAndTheDestructorEndTheJob) {
    Order order;
    {
        SingleWorker worker;
        test::Gate started;
        const auto job = [&](const std::stop_token& stop) {
            started.pass();
            order.push_back(waitForStop(stop) ? "stopped" : "timed out");
        };
        worker.stopAndJoin();  // nothing runs yet
        worker.start(job);
        ASSERT_TRUE(started.waitForArrivals(1));
        worker.stopAndJoin();
        EXPECT_FALSE(worker.running());
        EXPECT_EQ(order, (Order{"stopped"}));
        worker.start(job);
        // The gate counts arrivals over both runs, hence 2. The job is still waiting when the
        // block ends, and the destructor has to stop it.
        ASSERT_TRUE(started.waitForArrivals(2));
    }
    EXPECT_EQ(order, (Order{"stopped", "stopped"}));
}

TEST(SingleWorker, WhatTheJobWroteIsVisibleOnceItIsNoLongerRunning) {
    SingleWorker worker;
    int result = 0;
    worker.start([&](const std::stop_token&) { result = 42; });
    // result is a plain int, so a false from running() must also make the job's write visible to
    // this thread.
    while (worker.running()) {
        std::this_thread::yield();
    }
    // Read before joining, as the disk probe does.
    EXPECT_EQ(result, 42);
    worker.join();
}

}  // namespace
}  // namespace lumenfold
