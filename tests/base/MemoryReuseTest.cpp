/*
 * Checks with glibc's own heap statistics that a freed block the size of a video frame stays with
 * the process for the next frame.
 */
#include "base/MemoryReuse.h"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lumenfold {
namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Sanitizers bring their own malloc, which mallinfo2 does not describe.
#define LUMENFOLD_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMENFOLD_OWN_ALLOCATOR 1
#endif

TEST(MemoryReuse, AFreedFrameSizedBlockStaysInTheHeap) {
#if !defined(__GLIBC__) || defined(LUMENFOLD_OWN_ALLOCATOR)
    GTEST_SKIP() << "glibc's allocator only";
#else
    keepFreedMemoryForReuse();
    constexpr std::size_t kFrame = 1920 * 1080 * 4;
    const struct mallinfo2 before = mallinfo2();
    void* block = std::malloc(kFrame);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kFrame);
    const struct mallinfo2 holding = mallinfo2();
    // hblkhd counts bytes in separately mapped blocks. The 8,294,400 bytes exceed glibc's default
    // mapping threshold of 128 KiB.
    EXPECT_EQ(holding.hblkhd, before.hblkhd) << "mapped on its own";
    std::free(block);
    const struct mallinfo2 after = mallinfo2();
    EXPECT_GE(after.fordblks, kFrame) << "handed back to the kernel";
#endif
}

}  // namespace
}  // namespace lumenfold
