#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/DecodedFrame.h"
#include "base/Mailbox.h"
#include "base/Status.h"
#include "base/Ticks.h"
#include "capture/FrameConversion.h"
#include "capture/JpegDecoder.h"
#include "capture/MediaServices.h"
#include "capture/VideoMode.h"

namespace lumenfold {

/// Counters of a capture session, for the UI poll.
struct CaptureStats {
    std::uint64_t samplesReceived = 0;
    std::uint64_t framesConverted = 0;
    std::uint64_t samplesDropped = 0;      ///< raw samples replaced before they were converted
    std::uint64_t conversionFailures = 0;  ///< samples that could not be converted (skipped)
    StatusCode lastError = kStatusOk;
    std::string readerConfiguration;  ///< name of the configuration that opened the reader
};

/// One reader configuration of the capture session.
struct ReaderConfiguration {
    const char* name;
    SourceReaderSettings settings;
};

/// Tried in this order until a reader can be made: low latency with the device's own format,
/// then without low latency, then whatever the device driver offers.
inline constexpr std::array<ReaderConfiguration, 3> kReaderConfigurations{{
    {"低延迟原生", {true, true}},
    {"原生兼容", {false, true}},
    {"驱动兼容", {false, false}},
}};

/// Takes each converted frame on the capture thread, right after it became the latest frame.
using FrameListener = std::function<void(const FramePtr&)>;

/// Runs one open camera: an asynchronous reader delivers samples to the reader callback,
/// which keeps only the newest in the pending-sample slot; the capture thread converts it
/// into a DecodedFrame and publishes it as the latest frame.
///
/// Threads: the UI thread calls open, close, setFrameListener, isRunning, latestFrame and stats
/// (and owns mode_, source_ and the configuration name); the reader's thread runs onSample;
/// the capture thread converts and calls the frame listener. reader_ is guarded by readerMutex_,
/// latest_ by frameMutex_; running_, the counters and lastError_ are atomic.
class NativeCapture {
  public:
    /// The directory opens device sources; the factory makes the capture thread's MJPEG
    /// decoder; the clock stamps each sample's arrival. The directory must outlive this object.
    NativeCapture(CameraDirectory& directory, JpegDecoderFactory decoders,
                  TickClock clock = nowTicks);
    ~NativeCapture();
    NativeCapture(const NativeCapture&) = delete;
    NativeCapture& operator=(const NativeCapture&) = delete;

    /// Opens the camera in the mode and starts capturing; throws std::runtime_error with the
    /// failed step (std::invalid_argument for an empty link). Closes a previous camera first.
    void open(const CameraInfo& camera, const VideoMode& mode);

    /// Stops capturing and releases the camera; harmless when nothing is open.
    void close();

    /// Who takes every frame as it is converted, so that frames reach the recorder and the
    /// scan engine without waiting for anyone's poll. Set while no camera is open; it runs on
    /// the capture thread and must return quickly.
    void setFrameListener(FrameListener listener);

    /// Whether samples are being requested; false after close, an error or end of stream.
    bool isRunning() const { return running_.load(); }

    /// The newest converted frame, or null before the first one. Stays after an error or
    /// close until the next open.
    FramePtr latestFrame() const;

    /// Counters, last error and the reader configuration's name.
    CaptureStats stats() const;

  private:
    class ReaderCallback;

    StatusCode requestSample();
    void onSample(StatusCode status, std::uint32_t streamFlags, const SampleView* sample);
    void captureLoop();
    void fail(StatusCode code);

    CameraDirectory& directory_;
    JpegDecoderFactory decoders_;
    TickClock clock_;
    FrameListener listener_;  // set while closed, read by the capture thread

    std::atomic<bool> running_{false};

    std::mutex readerMutex_;
    std::unique_ptr<SourceReader> reader_;

    std::unique_ptr<MediaSource> source_;
    std::shared_ptr<ReaderCallback> callback_;

    Mailbox<RawSample> pending_;
    std::thread captureThread_;

    mutable std::mutex frameMutex_;
    FramePtr latest_;

    std::atomic<std::uint64_t> samplesReceived_{0};
    std::atomic<std::uint64_t> framesConverted_{0};
    std::atomic<std::uint64_t> samplesDropped_{0};
    std::atomic<std::uint64_t> conversionFailures_{0};
    std::atomic<StatusCode> lastError_{kStatusOk};
    std::atomic<bool> endPending_{false};  // the stream ended; the capture thread reports it

    VideoMode mode_;
    std::string configuration_;
};

}  // namespace lumenfold
