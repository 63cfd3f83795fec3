#include "scan/FrameView.h"

namespace lumenfold {

cv::Mat bgraView(const DecodedFrame& frame) {
    if (frame.pixels.empty() || frame.width < 1 || frame.height < 1 ||
        frame.pixels.size() < static_cast<std::size_t>(frame.stride) * frame.height) {
        return {};
    }
    // cv::Mat has no const element type; the view is handed out read-only by contract.
    return cv::Mat(frame.height, frame.width, CV_8UC4,
                   const_cast<std::uint8_t*>(frame.pixels.data()),  // NOLINT
                   static_cast<std::size_t>(frame.stride));
}

}  // namespace lumenfold
