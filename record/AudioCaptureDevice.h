#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/Status.h"
#include "base/Ticks.h"

namespace lumenfold {

/// Samples in one capture block: 100 ms of mono audio at 48 kHz.
inline constexpr std::size_t kAudioBlockSamples = 4'800;

/// One block of captured audio. The owner hands it to the device empty (recorded 0, done
/// false, startTicks 0); the device fills samples, recorded and startTicks and only then sets
/// done (release order), so the owner may read the block once it sees done (acquire order).
struct AudioBlock {
    std::array<std::int16_t, kAudioBlockSamples> samples{};
    std::uint32_t recorded = 0;  ///< samples filled, at most kAudioBlockSamples
    /// Monotonic clock (nowTicks) when the first sample was captured; 0 when the device cannot
    /// tell, and then the block follows on from the one before without a gap.
    Ticks startTicks = 0;
    std::atomic<bool> done{false};
};

/// The default audio input in the shape the microphone pump expects: blocks are queued, the
/// device fills them in queue order on its own and marks each done. Samples in a block follow
/// each other without a gap: a device that loses samples (an overrun, or no free block to fill)
/// hands back the block it was filling with what it holds, and the next block starts after the
/// gap with its own startTicks. Only the recorder thread calls these; a device may fill blocks
/// from a thread of its own.
class AudioCaptureDevice {
  public:
    virtual ~AudioCaptureDevice() = default;

    /// Opens the default input for signed 16-bit mono capture at 48 kHz.
    virtual StatusCode open() = 0;

    /// Queues an empty block behind the blocks already queued.
    virtual StatusCode addBlock(AudioBlock& block) = 0;

    /// Starts capturing into the queued blocks.
    virtual StatusCode start() = 0;

    /// Stops capturing; the block being filled is marked done with what it holds.
    virtual StatusCode stop() = 0;

    /// Stops and marks every queued block done; afterwards the device touches no block.
    virtual void reset() = 0;

    /// Releases the device; called after reset.
    virtual void close() = 0;
};

}  // namespace lumenfold
