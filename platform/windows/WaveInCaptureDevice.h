#pragma once

#include <map>
#include <memory>

#include "record/AudioCaptureDevice.h"

namespace lumenfold {

/// The default microphone through waveIn (WAVE_MAPPER): 16-bit mono PCM at 48 kHz, each queued
/// AudioBlock lent to the device as one prepared WAVEHDR of 9600 bytes. The driver's callback
/// only marks a filled block done (with the bytes recorded); blocks carry no start time, so
/// each follows on from the one before. open fails with 0x800710DF (device not available)
/// whatever waveInOpen reports, so a missing microphone reads as on every platform.
///
/// Threads: every method is called from the recorder thread; the driver's thread touches only
/// the blocks it was given, through their done flags.
class WaveInCaptureDevice final : public AudioCaptureDevice {
  public:
    WaveInCaptureDevice();
    ~WaveInCaptureDevice() override;
    WaveInCaptureDevice(const WaveInCaptureDevice&) = delete;
    WaveInCaptureDevice& operator=(const WaveInCaptureDevice&) = delete;

    StatusCode open() override;
    StatusCode addBlock(AudioBlock& block) override;
    StatusCode start() override;
    StatusCode stop() override;
    void reset() override;
    void close() override;

  private:
    struct Header;
    void* device_ = nullptr;  // HWAVEIN
    std::map<AudioBlock*, std::unique_ptr<Header>> headers_;
};

/// The HRESULT of a missing or unusable microphone (ERROR_DEVICE_NOT_AVAILABLE).
inline constexpr StatusCode kWaveInUnavailable = static_cast<StatusCode>(0x800710DFu);

}  // namespace lumenfold
