#pragma once

#include <memory>
#include <vector>

#include "capture/MediaServices.h"
#include "platform/linux/V4l2Formats.h"

namespace lumenfold {

namespace v4l2 {
struct Device;
}

/// How a reader configuration of the capture session is carried out on V4L2.
struct V4l2ReaderPlan {
    bool recordPriority = false;  ///< take VIDIOC_S_PRIORITY RECORD (no one else may reconfigure)
    unsigned bufferCount = 4;     ///< memory-mapped buffers asked of the driver
    bool newestOnly = false;      ///< of several finished buffers deliver only the newest
    bool allowReadIo = false;     ///< fall back to read() when streaming I/O is unavailable
};

/// Low latency: record priority, two buffers, newest buffer only. Converters disabled: the
/// device's own streaming I/O only; otherwise read() is accepted when streaming is missing.
V4l2ReaderPlan planFor(const SourceReaderSettings& settings);

/// A reader on an opened capture node. With a callback it claims the node's buffer queue at
/// once (VIDIOC_REQBUFS with no buffers, which fails with EBUSY while another program
/// streams), and takes record priority when the plan says so. Streaming starts with the
/// first readSample; a thread of the reader then hands each dequeued buffer to the callback
/// and queues it again.
std::unique_ptr<SourceReader> createV4l2Reader(std::shared_ptr<v4l2::Device> device,
                                               const SourceReaderSettings& settings,
                                               std::shared_ptr<SourceReaderCallback> callback,
                                               MediaStatus& status);

/// createV4l2Reader on a node whose native types are known already; the reader makes its
/// calls through device->calls (tests stand in for a driver there).
std::unique_ptr<SourceReader> createV4l2Reader(std::shared_ptr<v4l2::Device> device,
                                               std::vector<v4l2::V4l2NativeType> types,
                                               const SourceReaderSettings& settings,
                                               std::shared_ptr<SourceReaderCallback> callback,
                                               MediaStatus& status);

}  // namespace lumenfold
