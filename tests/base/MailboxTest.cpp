/*
 * Checks a one-slot mailbox between threads, in which a newer item pushes out one that nobody has
 * taken yet. put tells the producer whether the slot was free, was overwritten or is closed, and
 * takeFor blocks the consumer until an item, a close or the timeout arrives. Closing also drops
 * the waiting item, and the box accepts items again only after reopen.
 */
#include "base/Mailbox.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace lumenfold {
namespace {

using namespace std::chrono_literals;
using Box = Mailbox<int>;

TEST(Mailbox, NewestWinsAndTakeEmpties) {
    Box box;
    EXPECT_FALSE(box.take().has_value());
    EXPECT_EQ(box.put(11), Box::PutResult::Stored);
    EXPECT_EQ(box.put(12), Box::PutResult::Replaced);
    EXPECT_EQ(box.put(13), Box::PutResult::Replaced);
    EXPECT_TRUE(box.hasItem());
    EXPECT_EQ(box.take(), 13);
    EXPECT_FALSE(box.hasItem());
    EXPECT_FALSE(box.take().has_value());
    EXPECT_EQ(box.put(14), Box::PutResult::Stored);
    box.clear();
    EXPECT_FALSE(box.take().has_value());
}

TEST(Mailbox, ClosedDropsPutsAndWakesWaiters) {
    Box box;
    box.put(1);
    // Starts with a value, so that an empty result later proves takeFor returned without an item.
    std::optional<int> got = 0;
    std::thread waiter;
    {
        Box waiting;
        waiter = std::thread([&] { got = waiting.takeFor(10s); });
        // Gives the waiter time to block before the close.
        std::this_thread::sleep_for(20ms);
        waiting.close();
        waiter.join();
    }
    EXPECT_FALSE(got.has_value());  // woken by close long before the timeout

    box.close();
    EXPECT_FALSE(box.take().has_value());  // close drops the waiting item
    EXPECT_EQ(box.put(2), Box::PutResult::Closed);
    EXPECT_FALSE(box.take().has_value());
    box.reopen();
    EXPECT_EQ(box.put(3), Box::PutResult::Stored);
    EXPECT_EQ(box.take(), 3);
}

TEST(Mailbox, TakeForTimesOutEmptyAndWakesOnPut) {
    Box box;
    EXPECT_FALSE(box.takeFor(5ms).has_value());
    std::thread producer([&] {
        std::this_thread::sleep_for(10ms);
        box.put(7);
    });
    EXPECT_EQ(box.takeFor(10s), 7);
    producer.join();
}

// Every value put is either taken once or counted as replaced; the taker sees rising values.
TEST(Mailbox, ProducerConsumerLosesNothingUncounted) {
    Mailbox<std::unique_ptr<int>> box;
    constexpr int kItems = 20000;
    std::atomic<int> replaced = 0;
    std::thread producer([&] {
        for (int i = 1; i <= kItems; ++i) {
            if (box.put(std::make_unique<int>(i)) ==
                Mailbox<std::unique_ptr<int>>::PutResult::Replaced) {
                ++replaced;
            }
        }
        // The end marker can push out the last number, and that loss has to be counted too.
        if (box.put(std::make_unique<int>(-1)) ==
            Mailbox<std::unique_ptr<int>>::PutResult::Replaced) {
            ++replaced;
        }
    });
    int taken = 0;
    int last = 0;
    bool ordered = true;
    for (;;) {
        auto item = box.takeFor(1s);
        if (!item) {
            continue;
        }
        if (**item == -1) {
            break;
        }
        // Values may be skipped but not repeated or reordered.
        ordered = ordered && **item > last;
        last = **item;
        ++taken;
    }
    producer.join();
    EXPECT_TRUE(ordered);
    // The marker is not in taken and nothing follows to replace it, so the sum covers exactly the
    // 20000 numbers.
    EXPECT_EQ(taken + replaced.load(), kItems);
}

}  // namespace
}  // namespace lumenfold
