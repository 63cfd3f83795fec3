#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/Status.h"

namespace lumenfold {

/// Samples in one capture block: 100 ms of mono audio at 48 kHz.
inline constexpr std::size_t kAudioBlockSamples = 4'800;

/// One block of captured audio. The owner hands it to the device empty (recorded 0, done
/// false); the device fills samples and recorded and only then sets done (release order), so
/// the owner may read the block once it sees done (acquire order).
struct AudioBlock {
    std::array<std::int16_t, kAudioBlockSamples> samples{};
    std::uint32_t recorded = 0;  ///< samples filled, at most kAudioBlockSamples
    std::atomic<bool> done{false};
};

/// The default audio input in the shape the microphone pump expects: blocks are queued, the
/// device fills them in queue order on its own and marks each done. Only the recorder thread
/// calls these; a device may fill blocks from a thread of its own.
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
