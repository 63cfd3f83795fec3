#include "base/MemoryReuse.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lumenfold {

void keepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    // 32 MB is the largest threshold glibc accepts on 64-bit; a 4K BGRA frame (33 MB) is still
    // mapped on its own. Setting either value also stops glibc adjusting them by itself.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

}  // namespace lumenfold
