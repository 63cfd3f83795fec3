/*
 * Checks when a budget lets scan work go on, using clocks that the tests set by hand. The clock
 * lambdas read a local by reference, so assigning that local moves time for the budget and for
 * those derived from it. Stop flags stay shared in the same way, so a test can raise and lower
 * them after the budget exists.
 */
#include "scan/ScanBudget.h"

#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

namespace lumenfold {
namespace {

TEST(ScanBudget, AllowsBeforeTheDeadlineUnlessStopped) {
    Ticks now = 0;
    std::atomic<bool> stop{false};
    const ScanBudget budget([&] { return now; }, 10, &stop);
    EXPECT_TRUE(budget.allows());
    now = 9;
    EXPECT_TRUE(budget.allows());
    now = 10;
    EXPECT_FALSE(budget.allows());
    // Back before the deadline, so only the flag can explain the next refusal.
    now = 0;
    stop = true;
    EXPECT_FALSE(budget.allows());
    EXPECT_TRUE(budget.stopped());

    const ScanBudget open([] { return Ticks{1'000'000'000'000}; });
    EXPECT_TRUE(open.allows());
    EXPECT_FALSE(open.stopped());
}

TEST(ScanBudget, WithinEndsAtTheEarlierDeadline) {
    struct Case {
        const char* name;
        Ticks now;
        Ticks deadline;
        Ticks ticks;
        Ticks expected;
    };
    // The result is the smaller of now plus ticks and the current deadline: 100 + 50 = 150, but a
    // deadline of 120 wins. Ten ticks before kNoDeadline, adding 50 must stop there instead of
    // running past it.
    const Case cases[] = {
        {"own time first", 100, 1000, 50, 150},
        {"caller's deadline first", 100, 120, 50, 120},
        {"no deadline", 100, ScanBudget::kNoDeadline, 50, 150},
        {"no deadline, clock far out", ScanBudget::kNoDeadline - 10, ScanBudget::kNoDeadline, 50,
         ScanBudget::kNoDeadline},
        {"negative clock", -500, 1000, 50, -450},
    };
    for (const Case& c : cases) {
        const ScanBudget budget([&] { return c.now; }, c.deadline);
        EXPECT_EQ(budget.within(c.ticks).deadline(), c.expected) << c.name;
    }
}

TEST(ScanBudget, DerivedBudgetsKeepTheClockAndTheRest) {
    Ticks now = 5;
    std::atomic<bool> stop{false};
    std::atomic<bool> other{false};
    const ScanBudget budget([&] { return now; }, 100, &stop);
    // Unlike within, until may move the deadline later.
    const ScanBudget later = budget.until(200);
    EXPECT_EQ(later.deadline(), 200);
    now = 7;
    EXPECT_EQ(later.now(), 7);
    stop = true;
    EXPECT_FALSE(later.allows()) << "until keeps the stop flag";
    stop = false;
    const ScanBudget watched = budget.alsoStoppedBy(other);
    EXPECT_TRUE(watched.allows());
    EXPECT_EQ(watched.deadline(), 100);
    other = true;
    EXPECT_FALSE(watched.allows()) << "the added flag stops it";
    EXPECT_FALSE(watched.within(50).allows()) << "derived budgets keep both flags";
    other = false;
    stop = true;
    EXPECT_FALSE(watched.allows()) << "the budget's own flag still stops it";
    // The places are taken by stop and other, so a third flag is refused even though it repeats
    // one already held.
    EXPECT_THROW(watched.alsoStoppedBy(other), std::logic_error) << "at most two flags";
}

}  // namespace
}  // namespace lumenfold
