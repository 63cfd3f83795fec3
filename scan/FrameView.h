#pragma once

#include <opencv2/core/mat.hpp>

#include "base/DecodedFrame.h"

namespace lumenfold {

/// Read-only OpenCV view (CV_8UC4) of the frame's pixels, no copy. The view must not be
/// written to and must not outlive the frame. Empty when the frame has no pixels.
cv::Mat bgraView(const DecodedFrame& frame);

}  // namespace lumenfold
