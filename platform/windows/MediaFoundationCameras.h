#pragma once

#include <memory>

#include "base/Status.h"
#include "capture/MediaServices.h"

namespace lumenfold {

/// The machine's cameras through Media Foundation: MFEnumDeviceSources for video capture
/// devices, a fresh device source per open (MFCreateDeviceSource by symbolic link), and the
/// source reader on its first video stream (native types, the current type, asynchronous
/// ReadSample). The calling thread must have COM and Media Foundation started.
std::unique_ptr<CameraDirectory> makeMediaFoundationCameraDirectory();

/// Media Foundation for the life of the process: MFStartup (full) on construction,
/// MFShutdown on destruction when the start-up succeeded.
class MediaFoundationRuntime {
  public:
    MediaFoundationRuntime();
    ~MediaFoundationRuntime();
    MediaFoundationRuntime(const MediaFoundationRuntime&) = delete;
    MediaFoundationRuntime& operator=(const MediaFoundationRuntime&) = delete;

    /// MFStartup's result.
    StatusCode status() const { return status_; }

  private:
    StatusCode status_;
};

}  // namespace lumenfold
