#pragma once

namespace lumenfold {

/// Keeps the memory the process frees for its next allocations instead of handing it back to
/// the kernel at once: blocks up to 32 MB come from the heap, and up to 64 MB of free heap stays
/// mapped. The scan engine makes and drops frame-sized images (megabytes each) many times a
/// frame; by default each is mapped afresh and its first touch faults every page in again,
/// which on a virtual machine costs more than the image processing itself. Process-wide: call
/// once at start-up, before other threads run. Does nothing without glibc.
void keepFreedMemoryForReuse();

}  // namespace lumenfold
