#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core/mat.hpp>

#include "engine/ScanEngine.h"

namespace lumenfold {

/// Outcome of showing one still scene to the engine.
struct StillRead {
    std::string text;               ///< confirmed tracking number, empty when none
    std::string label;              ///< label that confirmed it, or the last label seen
    std::int64_t milliseconds = 0;  ///< first frame to confirmed read, or the timeout
};

/// Drives a running ScanEngine the way the main window does: frames of a stationary scene
/// submitted at a camera rate, the snapshot read every 16 ms.
class ScanDriver {
  public:
    ScanDriver(ScanEngine& engine, double framesPerSecond)
        : engine_(engine), fps_(framesPerSecond) {}

    /// Starts a new scan and shows bgra (CV_8UC4) until a confirmed read or the timeout.
    StillRead readStill(const cv::Mat& bgra, std::int64_t timeoutMs);

  private:
    ScanEngine& engine_;
    double fps_;
};

/// A fresh camera frame holding a copy of a BGRA image.
FramePtr makeFrame(const cv::Mat& bgra, std::uint64_t sequence);

}  // namespace lumenfold
