/*
 * Records sound from an ALSA PCM into blocks that the caller queues and gets back through their
 * done flag. open sets up the PCM, addBlock appends to the queue and wakes the capture thread, and
 * start launches that thread, which fills the front block and hands it back. addBlock and start
 * are refused until open has succeeded. stop and reset both join the thread before they touch the
 * queue, and close goes through reset before it releases the PCM.
 */
#include "platform/linux/AlsaCaptureDevice.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace lumenfold {
namespace {

constexpr unsigned kSampleRate = 48'000;
// ALSA's own buffer: the capture thread empties it continuously, half a second is ample.
constexpr unsigned kBufferMicroseconds = 500'000;
constexpr int kWaitMilliseconds = 100;  // how soon the capture thread notices stop

StatusCode statusFromAlsa(int error) {
    return error < 0 ? statusFromErrno(-error) : kStatusOk;
}

}  // namespace

AlsaCaptureDevice::AlsaCaptureDevice(std::string pcmName) : pcmName_(std::move(pcmName)) {}

AlsaCaptureDevice::~AlsaCaptureDevice() {
    close();
}

StatusCode AlsaCaptureDevice::open() {
    if (pcm_) {
        return kStatusUnexpected;
    }
    snd_pcm_t* pcm = nullptr;
    // Non-blocking mode makes a busy device fail at once and lets snd_pcm_readi return -EAGAIN
    // instead of waiting for samples.
    if (const int opened =
            snd_pcm_open(&pcm, pcmName_.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        opened < 0) {
        return statusFromAlsa(opened);
    }
    // The half second of buffer is 24000 samples at 48 kHz, or five blocks of 4800.
    if (const int set = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                                           1, kSampleRate, 1, kBufferMicroseconds);
        set < 0) {
        snd_pcm_close(pcm);
        return statusFromAlsa(set);
    }
    pcm_ = pcm;
    return kStatusOk;
}

StatusCode AlsaCaptureDevice::addBlock(AudioBlock& block) {
    if (!pcm_) {
        return kStatusUnexpected;
    }
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(&block);
    }
    wake_.notify_one();
    return kStatusOk;
}

StatusCode AlsaCaptureDevice::start() {
    // A capture thread that ended on an error stays joinable, so start is refused until stop or
    // reset has joined it.
    if (!pcm_ || thread_.joinable()) {
        return kStatusUnexpected;
    }
    if (const int started = snd_pcm_start(pcm_); started < 0) {
        return statusFromAlsa(started);
    }
    stopping_ = false;
    captureError_ = 0;
    thread_ = std::thread([this] { capture(); });
    return kStatusOk;
}

void AlsaCaptureDevice::capture() {
    for (;;) {
        AudioBlock* block = nullptr;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
            // The block is used outside the lock. That works because addBlock only appends, and
            // stop and reset change the queue after joining, so while this thread runs it alone
            // removes the front.
            block = queue_.front();
        }
        int waited = snd_pcm_wait(pcm_, kWaitMilliseconds);
        if (waited == 0) {
            continue;
        }
        // The stamp is taken before the read, which would shrink the backlog it is computed from,
        // and only while the block is empty. A block filled by four reads of 1200 samples keeps
        // the time of the first.
        const Ticks stamp = waited < 0 || block->recorded > 0 ? 0 : firstSampleTicks();
        snd_pcm_sframes_t got = waited < 0
                                    ? waited
                                    : snd_pcm_readi(pcm_, block->samples.data() + block->recorded,
                                                    kAudioBlockSamples - block->recorded);
        if (got == -EAGAIN) {
            continue;
        }
        if (got < 0) {
            // An overrun loses samples but capture goes on; anything else ends it. What the
            // block holds goes back now, so that the samples after the gap start a block of
            // their own, stamped with their own time.
            if (block->recorded > 0) {
                handBack(*block);
            }
            // After an overrun snd_pcm_recover leaves the PCM prepared but not running, so capture
            // has to be started again explicitly.
            if (const int recovered = snd_pcm_recover(pcm_, static_cast<int>(got), 1);
                recovered < 0 || snd_pcm_start(pcm_) < 0) {
                captureError_ = recovered < 0 ? recovered : -EIO;
                std::fprintf(stderr, "alsa_capture: capture stopped: %s\n",
                             snd_strerror(captureError_));
                return;
            }
            continue;
        }
        if (block->recorded == 0) {
            block->startTicks = stamp;
        }
        block->recorded += static_cast<std::uint32_t>(got);
        if (block->recorded >= kAudioBlockSamples) {
            handBack(*block);
        }
    }
}

void AlsaCaptureDevice::handBack(AudioBlock& block) {
    {
        // The block leaves the queue before done is set, because from then on its owner may reuse
        // it; nothing here may touch it afterwards.
        const std::lock_guard lock(mutex_);
        queue_.pop_front();
    }
    block.done.store(true, std::memory_order_release);
}

Ticks AlsaCaptureDevice::firstSampleTicks() const {
    // The samples waiting in the buffer were captured that long ago; the oldest is read first.
    snd_pcm_sframes_t waiting = 0;
    if (snd_pcm_delay(pcm_, &waiting) < 0 || waiting < 0) {
        return 0;
    }
    // With 4800 samples waiting, the oldest is 0.1 s old. Multiplying first keeps that fraction,
    // which 4800 / 48000 in integers would turn into 0.
    return nowTicks() - static_cast<Ticks>(waiting) * kTicksPerSecond / kSampleRate;
}

StatusCode AlsaCaptureDevice::joinCapture() {
    if (!thread_.joinable()) {
        return kStatusOk;
    }
    {
        // Set under the lock so that the change cannot fall between the capture thread's test of
        // its condition and its sleep, where the notification would be lost.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    const int dropped = snd_pcm_drop(pcm_);
    // The error that ended the capture thread takes precedence over the result of the drop.
    if (captureError_ < 0) {
        return statusFromAlsa(captureError_);
    }
    return statusFromAlsa(dropped);
}

StatusCode AlsaCaptureDevice::stop() {
    if (!pcm_) {
        return kStatusUnexpected;
    }
    const StatusCode stopped = joinCapture();
    // As waveIn does: the block being filled is handed back with what it holds.
    const std::lock_guard lock(mutex_);
    if (!queue_.empty() && queue_.front()->recorded > 0) {
        AudioBlock* partial = queue_.front();
        queue_.pop_front();
        partial->done.store(true, std::memory_order_release);
    }
    return stopped;
}

void AlsaCaptureDevice::reset() {
    if (!pcm_) {
        return;
    }
    joinCapture();
    const std::lock_guard lock(mutex_);
    for (AudioBlock* block : queue_) {
        block->done.store(true, std::memory_order_release);
    }
    queue_.clear();
}

void AlsaCaptureDevice::close() {
    // The capture thread reads from pcm_, so it has to be joined before the handle is closed.
    reset();
    if (pcm_) {
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }
}

}  // namespace lumenfold
