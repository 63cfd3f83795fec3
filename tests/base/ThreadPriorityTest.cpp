#include "base/ThreadPriority.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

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
#elif defined(_WIN32)
// Windows threads start at normal priority: the scanning thread's level is handed on by
// withCallersPriority, and nobody else's changes.
TEST(ThreadPriority, ScanningThreadsRunBelowTheOthers) {
    const int before = ::GetThreadPriority(::GetCurrentThread());
    int lowered = 0;
    int inherited = 0;
    int plain = 0;
    std::thread scanner([&] {
        ASSERT_TRUE(lowerCurrentThreadForScanning());
        lowered = ::GetThreadPriority(::GetCurrentThread());
        std::thread worker(
            withCallersPriority([&] { inherited = ::GetThreadPriority(::GetCurrentThread()); }));
        worker.join();
        std::thread other([&] { plain = ::GetThreadPriority(::GetCurrentThread()); });
        other.join();
    });
    scanner.join();
    EXPECT_LT(lowered, before);
    EXPECT_EQ(inherited, lowered);
    EXPECT_EQ(plain, THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(::GetThreadPriority(::GetCurrentThread()), before);
}
#endif

}  // namespace
}  // namespace lumenfold
