#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/DecodedFrame.h"
#include "engine/LookAheadReader.h"
#include "evidence/LocalTime.h"
#include "record/PhotoCapture.h"
#include "record/PngEncoder.h"

namespace lumenfold {

/// One photo to take: the number it is filed under and the frames it may show.
struct PhotoJob {
    std::string trackingNumber;
    std::string dataDirectory;
    /// The camera's newest frame at the photo's moment.
    FramePtr latestFrame;
    /// The newest frame in which the scan engine read the number; null when the number came
    /// from elsewhere (the scan gun).
    FramePtr readFrame;
    /// The engine's cheap read; empty when there is none.
    QuickRead quickRead;
};

/// The frame a photo of the number shows: the newest frame when the cheap read finds the
/// number in it, else the newest frame the engine read it in. So a photo never shows another
/// parcel's label under this number, however late the read came or however soon the parcel
/// was swapped. Without a read frame (a scan-gun number) the newest frame.
FramePtr choosePhotoFrame(const PhotoJob& job);

/// How one photo ended.
struct PhotoResult {
    std::string trackingNumber;
    PhotoOutcome outcome;
};

/// Takes photos on a thread of its own, in the order they were asked for, so that neither the
/// cheap read nor the PNG encoding and the disk hold up the window's poll.
///
/// Threads: take, takeResults and busy from the owner's thread; the photo thread runs the jobs.
/// Destruction finishes every job that was asked for.
class PhotoTaker {
  public:
    PhotoTaker(PngEncoderFactory encoders, WallClock wallClock);
    ~PhotoTaker();
    PhotoTaker(const PhotoTaker&) = delete;
    PhotoTaker& operator=(const PhotoTaker&) = delete;

    /// Queues a photo; throws std::system_error when the photo thread cannot start.
    void take(PhotoJob job);
    /// Photos finished since the last call, oldest first.
    std::vector<PhotoResult> takeResults();
    /// Whether a photo is queued or being taken.
    bool busy() const;

  private:
    void threadMain();

    PngEncoderFactory encoders_;
    WallClock wallClock_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<PhotoJob> jobs_;
    bool working_ = false;
    bool stopping_ = false;
    std::vector<PhotoResult> results_;
    std::thread thread_;
};

}  // namespace lumenfold
