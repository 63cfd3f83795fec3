#include "platform/windows/WaveInCaptureDevice.h"

// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <chrono>
#include <thread>

namespace lumenfold {

struct WaveInCaptureDevice::Header {
    WAVEHDR header{};
    bool prepared = false;
};

namespace {

constexpr DWORD kSampleRate = 48'000;
constexpr DWORD kBlockBytes = kAudioBlockSamples * sizeof(std::int16_t);
// How long reset waits for the driver to hand back the blocks it holds.
constexpr auto kResetWait = std::chrono::seconds(1);

HWAVEIN handle(void* device) {
    return static_cast<HWAVEIN>(device);
}

// Runs on the driver's thread, where only a few system calls are allowed: it only publishes
// the filled block.
void CALLBACK onWaveIn(HWAVEIN, UINT message, DWORD_PTR, DWORD_PTR parameter, DWORD_PTR) {
    if (message != WIM_DATA) {
        return;
    }
    auto* header = reinterpret_cast<WAVEHDR*>(parameter);
    auto* block = reinterpret_cast<AudioBlock*>(header->dwUser);
    block->recorded =
        std::min<std::uint32_t>(header->dwBytesRecorded / sizeof(std::int16_t), kAudioBlockSamples);
    block->startTicks = 0;
    block->done.store(true, std::memory_order_release);
}

}  // namespace

WaveInCaptureDevice::WaveInCaptureDevice() = default;

WaveInCaptureDevice::~WaveInCaptureDevice() {
    close();
}

StatusCode WaveInCaptureDevice::open() {
    if (device_ != nullptr) {
        return kStatusUnexpected;
    }
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = kSampleRate;
    format.nAvgBytesPerSec = kSampleRate * 2;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    HWAVEIN device = nullptr;
    if (waveInOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&onWaveIn), 0,
                   CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        return kWaveInUnavailable;
    }
    device_ = device;
    return kStatusOk;
}

StatusCode WaveInCaptureDevice::addBlock(AudioBlock& block) {
    if (device_ == nullptr) {
        return kStatusUnexpected;
    }
    std::unique_ptr<Header>& slot = headers_[&block];
    if (!slot) {
        slot = std::make_unique<Header>();
    }
    WAVEHDR& header = slot->header;
    if (!slot->prepared) {
        header = WAVEHDR{};
        header.lpData = reinterpret_cast<LPSTR>(block.samples.data());
        header.dwBufferLength = kBlockBytes;
        header.dwUser = reinterpret_cast<DWORD_PTR>(&block);
        if (waveInPrepareHeader(handle(device_), &header, sizeof header) != MMSYSERR_NOERROR) {
            return kStatusFail;
        }
        slot->prepared = true;
    }
    // A block given back after the pump read it goes in again as it is, still prepared.
    header.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
    header.dwBytesRecorded = 0;
    if (waveInAddBuffer(handle(device_), &header, sizeof header) != MMSYSERR_NOERROR) {
        return kStatusFail;
    }
    return kStatusOk;
}

StatusCode WaveInCaptureDevice::start() {
    if (device_ == nullptr) {
        return kStatusUnexpected;
    }
    return waveInStart(handle(device_)) == MMSYSERR_NOERROR ? kStatusOk : kStatusFail;
}

StatusCode WaveInCaptureDevice::stop() {
    if (device_ == nullptr) {
        return kStatusUnexpected;
    }
    // waveIn hands back the block being filled with what it holds.
    return waveInStop(handle(device_)) == MMSYSERR_NOERROR ? kStatusOk : kStatusFail;
}

void WaveInCaptureDevice::reset() {
    if (device_ == nullptr) {
        return;
    }
    waveInReset(handle(device_));
    // The driver marks the headers done itself; wait for that, so that it touches no block
    // after this returns, then make sure the owner sees every block back.
    const auto deadline = std::chrono::steady_clock::now() + kResetWait;
    for (auto& [block, slot] : headers_) {
        while (slot->prepared && (slot->header.dwFlags & WHDR_INQUEUE) != 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        block->done.store(true, std::memory_order_release);
    }
}

void WaveInCaptureDevice::close() {
    if (device_ == nullptr) {
        return;
    }
    reset();
    for (auto& [block, slot] : headers_) {
        if (slot->prepared) {
            waveInUnprepareHeader(handle(device_), &slot->header, sizeof slot->header);
            slot->prepared = false;
        }
    }
    headers_.clear();
    waveInClose(handle(device_));
    device_ = nullptr;
}

}  // namespace lumenfold
