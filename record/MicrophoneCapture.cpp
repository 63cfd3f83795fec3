/*
 * Moves finished sample blocks from an audio device into the sink, placed on the recording's time
 * line. Calls run open, start, repeated pump, one pump with final set, then close. A running
 * sample count, anchored to the clock reading taken at start, dates each block; the ring position
 * follows the queue order.
 */
#include "record/MicrophoneCapture.h"

#include <algorithm>
#include <utility>

namespace lumenfold {
namespace {

constexpr Ticks kSilenceLimit = 2 * kTicksPerSecond + 1;

// Ticks of a sample count at 48 kHz (truncated).
Ticks samplesToTicks(std::uint64_t samples) {
    return static_cast<Ticks>(samples * kTicksPerSecond / kAudioSampleRate);
}

// Samples in a positive tick span at 48 kHz (truncated).
std::uint64_t ticksToSamples(Ticks ticks) {
    return static_cast<std::uint64_t>(ticks) * kAudioSampleRate / kTicksPerSecond;
}

}  // namespace

MicrophoneCapture::MicrophoneCapture(std::unique_ptr<AudioCaptureDevice> device, TickClock clock)
    : device_(std::move(device)),
      clock_(std::move(clock)),
      blocks_(std::make_unique<std::array<AudioBlock, kAudioBlockCount>>()) {}

MicrophoneCapture::~MicrophoneCapture() {
    close();
}

StatusCode MicrophoneCapture::open(Mp4Sink& sink) {
    if (!device_ || isFailure(device_->open())) {
        return kMicrophoneUnavailable;
    }
    // Set before the blocks are queued, so close() still resets the device if queuing fails.
    deviceOpen_ = true;
    for (AudioBlock& block : *blocks_) {
        if (isFailure(device_->addBlock(block))) {
            return kStatusFail;
        }
    }
    return sink.addAudioStream();
}

StatusCode MicrophoneCapture::start() {
    audioStartTicks_ = clock_();
    lastBlockTicks_ = audioStartTicks_;
    if (!deviceOpen_ || isFailure(device_->start())) {
        return kStatusFail;
    }
    return kStatusOk;
}

StatusCode MicrophoneCapture::pump(Mp4Sink& sink, Ticks timeZero, Ticks limit, bool final) {
    if (final && (!deviceOpen_ || isFailure(device_->stop()))) {
        return kStatusFail;
    }
    if (timeZero == 0) {
        return kStatusOk;
    }
    // At most one lap: the final pass leaves done set, so an unbounded loop would write blocks
    // twice.
    for (std::size_t turn = 0; turn < kAudioBlockCount; ++turn) {
        AudioBlock& block = (*blocks_)[ringPosition_];
        if (!block.done.load(std::memory_order_acquire)) {
            break;
        }
        const std::uint64_t count = std::min<std::uint64_t>(block.recorded, kAudioBlockSamples);
        // After 4,800 counted samples a block is due at 100 ms; one starting at 350 ms moves
        // position_ to 16,800, if 250 ms exceeds kAudioGapTicks. An early start never moves it
        // back.
        if (block.startTicks > 0 &&
            block.startTicks - (samplesToTicks(position_) + audioStartTicks_) > kAudioGapTicks) {
            position_ = ticksToSamples(block.startTicks - audioStartTicks_);
        }
        const Ticks blockStart = samplesToTicks(position_) + audioStartTicks_;
        // A block starting 25 ms before timeZero loses 1,200 samples; one wholly before it writes
        // nothing yet still advances position_.
        std::uint64_t first = 0;
        if (blockStart < timeZero) {
            first = std::min(ticksToSamples(timeZero - blockStart), count);
        }
        if (blockStart < limit) {
            const std::uint64_t end = std::min(ticksToSamples(limit - blockStart), count);
            if (first < end) {
                // ticksToSamples truncates, so the first kept sample may start just before
                // timeZero; the floor keeps its time from going negative.
                const Ticks time =
                    std::max<Ticks>(0, blockStart + samplesToTicks(first) - timeZero);
                const StatusCode written = sink.writeAudio(
                    std::span<const std::int16_t>(block.samples.data() + first, end - first), time,
                    samplesToTicks(end - first));
                if (isFailure(written)) {
                    return written;
                }
            }
        }
        position_ += count;
        lastBlockTicks_ = clock_();
        if (!final) {
            // Cleared before queuing, because the device may start filling the block from its own
            // thread.
            block.recorded = 0;
            block.startTicks = 0;
            block.done.store(false, std::memory_order_relaxed);
            if (isFailure(device_->addBlock(block))) {
                return kStatusFail;
            }
        }
        ringPosition_ = (ringPosition_ + 1) % kAudioBlockCount;
    }
    if (final) {
        return kStatusOk;
    }
    return clock_() - lastBlockTicks_ >= kSilenceLimit ? kMicrophoneTimedOut : kStatusOk;
}

void MicrophoneCapture::close() {
    if (deviceOpen_) {
        // Must precede the release of blocks_, since the device may write into queued blocks until
        // reset returns.
        device_->reset();
        device_->close();
        deviceOpen_ = false;
    }
}

}  // namespace lumenfold
