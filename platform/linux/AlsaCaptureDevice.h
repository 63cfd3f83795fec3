#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "record/AudioCaptureDevice.h"

struct _snd_pcm;

namespace lumenfold {

/// An ALSA capture PCM (normally "default") in the block shape of AudioCaptureDevice: signed
/// 16-bit mono at 48 kHz; a capture thread of its own fills the queued blocks in order, stamps
/// each with the time of its first sample (from the samples still waiting in ALSA's buffer)
/// and marks it done when it holds 4800 samples. An overrun (snd_pcm_readi gives -EPIPE, then
/// the PCM is prepared and started again) hands back the block being filled with what it
/// holds. A device that fails stops filling (the pump's silence rule then ends the recording)
/// and makes stop report the failure.
///
/// Threads: every method is called from the recorder thread; the capture thread owns the
/// block at the front of the queue while it fills it. mutex_ guards queue_ and stopping_.
class AlsaCaptureDevice final : public AudioCaptureDevice {
  public:
    explicit AlsaCaptureDevice(std::string pcmName = "default");
    ~AlsaCaptureDevice() override;
    AlsaCaptureDevice(const AlsaCaptureDevice&) = delete;
    AlsaCaptureDevice& operator=(const AlsaCaptureDevice&) = delete;

    StatusCode open() override;
    StatusCode addBlock(AudioBlock& block) override;
    StatusCode start() override;
    StatusCode stop() override;
    void reset() override;
    void close() override;

  private:
    void capture();
    void handBack(AudioBlock& block);
    Ticks firstSampleTicks() const;
    StatusCode joinCapture();

    std::string pcmName_;
    _snd_pcm* pcm_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<AudioBlock*> queue_;
    bool stopping_ = false;
    int captureError_ =
        0;  ///< ALSA error that ended the capture thread; written by it, read after join
    std::thread thread_;
};

}  // namespace lumenfold
