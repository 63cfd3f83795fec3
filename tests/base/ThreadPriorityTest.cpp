#include "base/ThreadPriority.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

namespace lumenfold {
namespace {

#if defined(__linux__)
// The scanning thread runs below the others, threads it starts inherit that, and nobody else's
// priority changes.
TEST(ThreadPriority, ScanningThreadsRunBelowTheOthers) {
    const int before = currentThreadNice();
    int lowered = 0;
    int inherited = 0;
    std::thread scanner([&] {
        ASSERT_TRUE(lowerCurrentThreadForScanning());
        lowered = currentThreadNice();
        std::thread worker([&] { inherited = currentThreadNice(); });
        worker.join();
    });
    scanner.join();
    EXPECT_EQ(lowered, std::min(19, before + kScanNiceSteps));
    EXPECT_EQ(inherited, lowered);
    EXPECT_EQ(currentThreadNice(), before);
}
#endif

}  // namespace
}  // namespace lumenfold
