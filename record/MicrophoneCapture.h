#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/Status.h"
#include "base/Ticks.h"
#include "record/AudioCaptureDevice.h"
#include "record/Mp4Sink.h"

namespace lumenfold {

/// The default input could not be opened (HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_AVAILABLE)),
/// whatever the device's own reason.
inline constexpr StatusCode kMicrophoneUnavailable = static_cast<StatusCode>(0x800710DFu);
/// No block completed for more than 2 seconds (HRESULT_FROM_WIN32(ERROR_TIMEOUT)).
inline constexpr StatusCode kMicrophoneTimedOut = static_cast<StatusCode>(0x800705B4u);

/// Number of capture blocks: 2 seconds of headroom while the recorder is busy.
inline constexpr std::size_t kAudioBlockCount = 20;

/// A block stamped later than the count of samples says by more than this lost samples before
/// it; smaller differences are the stamps' own jitter. Under half a frame at 20 frames/s.
inline constexpr Ticks kAudioGapTicks = 20 * kTicksPerMillisecond;

/// Microphone sound of one recording: a ring of 20 blocks of 100 ms that the device fills and
/// the recorder thread drains into the sink's AAC stream (the pump). Audio time counts the
/// samples received from the moment capture started, and is measured from the first video
/// frame: sound before that frame and after the limit is dropped. A block that the device
/// stamps later than the samples counted so far say (samples were lost: an overrun, blocks that
/// did not arrive) moves the count on to its stamp, and the sink fills the gap with silence, so
/// sound and picture stay together. Only the recorder thread uses it (the device may fill
/// blocks from its own thread, see AudioCaptureDevice).
class MicrophoneCapture {
  public:
    MicrophoneCapture(std::unique_ptr<AudioCaptureDevice> device, TickClock clock);
    ~MicrophoneCapture();
    MicrophoneCapture(const MicrophoneCapture&) = delete;
    MicrophoneCapture& operator=(const MicrophoneCapture&) = delete;

    /// Opens the device, queues the 20 blocks and adds the AAC stream to the sink. A device
    /// that cannot be opened gives kMicrophoneUnavailable, a block it refuses kStatusFail, else
    /// the sink's status.
    StatusCode open(Mp4Sink& sink);

    /// Starts capture (after the sink began writing); capture time zero is now. Any device
    /// error gives kStatusFail.
    StatusCode start();

    /// Moves completed blocks into the sink: samples from timeZero (the first video frame; 0 =
    /// none yet, nothing is taken) up to limit. Final stops the device first and keeps the
    /// blocks. Not final: kMicrophoneTimedOut when no block completed for more than 2 seconds.
    StatusCode pump(Mp4Sink& sink, Ticks timeZero, Ticks limit, bool final);

    /// Stops and releases the device; the blocks are no longer touched afterwards.
    void close();

  private:
    std::unique_ptr<AudioCaptureDevice> device_;
    TickClock clock_;
    std::unique_ptr<std::array<AudioBlock, kAudioBlockCount>> blocks_;
    bool deviceOpen_ = false;
    std::size_t ringPosition_ = 0;  ///< the block expected to complete next
    std::uint64_t position_ = 0;    ///< samples since capture started, gaps included
    Ticks audioStartTicks_ = 0;     ///< clock when capture started
    Ticks lastBlockTicks_ = 0;      ///< clock when a block was last taken
};

}  // namespace lumenfold
