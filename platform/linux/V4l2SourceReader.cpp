/*
 * Captures frames from an opened V4L2 node and hands them to the session's callback.
 * createV4l2Reader builds the reader and lets prepare claim the buffer queue, setCurrentType then
 * fixes the format, and startStreaming maps and queues the driver's buffers or sizes a plain read
 * buffer. From there serve runs on the reader thread: it polls the device together with an
 * eventfd, fetches a frame through takeBuffer or readFrame and passes it on to deliverBuffer. The
 * format and the mappings are in place before streaming begins, and the thread only reads them.
 */
#include "platform/linux/V4l2SourceReader.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <vector>

#include "capture/CaptureStatus.h"
#include "platform/ffmpeg/ThreadedSourceReader.h"
#include "platform/linux/V4l2Device.h"
#include "platform/linux/V4l2Formats.h"
#include "platform/linux/V4l2Helpers.h"

namespace lumenfold {
namespace {

// None lasts until claimQueue has picked a method. startStreaming answers kStatusUnexpected in
// that state, so a reader prepared without a callback cannot stream.
enum class Io { None, Mmap, Read };

class V4l2SourceReader final : public ThreadedSourceReader {
  public:
    V4l2SourceReader(std::shared_ptr<v4l2::Device> device, std::vector<v4l2::V4l2NativeType> types,
                     V4l2ReaderPlan plan, std::shared_ptr<SourceReaderCallback> callback)
        : ThreadedSourceReader(std::move(callback), "v4l2-reader"),
          device_(std::move(device)),
          types_(std::move(types)),
          plan_(plan) {}

    ~V4l2SourceReader() override;

    MediaStatus prepare();
    MediaStatus nativeType(std::uint32_t index, NativeType& type) override;
    MediaStatus setCurrentType(std::uint32_t index) override;

  private:
    int fd() const { return device_->fd.get(); }
    int ioctl(unsigned long request, void* argument) const {
        return device_->calls->ioctl(fd(), request, argument);
    }
    MediaStatus claimQueue();
    MediaStatus applyType(const v4l2::V4l2NativeType& chosen);
    StatusCode startStreaming() override;
    void wakeForStop() override;
    bool serve() override;
    void releaseBuffers();
    bool takeBuffer(short revents);
    bool readFrame();
    void deliverBuffer(std::span<const std::uint8_t> buffer, std::uint64_t timestamp);
    bool requeue(v4l2_buffer& buffer);

    // Shared, so that the descriptor and the call table stay valid for as long as this reader uses
    // them, whoever else lets go of the device.
    std::shared_ptr<v4l2::Device> device_;
    std::vector<v4l2::V4l2NativeType> types_;
    V4l2ReaderPlan plan_;

    // Set up before streaming starts (caller's thread, under the start lock), read by the
    // reader thread after.
    Io io_ = Io::None;
    VideoSubtype subtype_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t bytesPerLine_ = 0;
    std::uint32_t sizeImage_ = 0;
    // Set while the driver holds buffers for us. Kept apart from streaming_ because a start can
    // fail between the two steps, and then only the buffers have to be given back.
    bool queueRequested_ = false;
    bool streaming_ = false;
    // The position equals the driver's buffer index, since startStreaming appends in index order;
    // takeBuffer looks up a dequeued frame this way.
    std::vector<v4l2::Mapping> buffers_;

    // Reader thread only.
    std::vector<std::uint8_t> readBuffer_;
    std::vector<std::uint8_t> packed_;

    // Stays invalid in a reader without a callback.
    v4l2::UniqueFd wakeFd_;
};

// The thread is stopped first because it may still be reading a mapping or have a frame out with
// the callback. Stopping belongs here and not in a base destructor: serve and wakeForStop are
// overrides of this class, and the members they use would be gone by then.
V4l2SourceReader::~V4l2SourceReader() {
    stopThread();
    releaseBuffers();
}

// Adding to the counter makes the eventfd readable, which ends a poll in serve at once. The result
// can be ignored: if the counter were too full to take the write, it would already be readable.
void V4l2SourceReader::wakeForStop() {
    if (wakeFd_.valid()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_.get(), &one, sizeof one);
    }
}

MediaStatus V4l2SourceReader::prepare() {
    // Nothing can be delivered without a callback, so the device is left alone: no priority, no
    // claim on the queue, and io_ stays None.
    if (!hasCallback()) {
        return MediaStatus::ok();
    }
    // Non-blocking, so that emptying the counter in serve cannot stall the reader thread;
    // close-on-exec, so that a child program does not inherit it.
    wakeFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd_.valid()) {
        return MediaStatus::failure("eventfd", v4l2::lastErrnoStatus());
    }
    if (plan_.recordPriority) {
        v4l2_priority priority = V4L2_PRIORITY_RECORD;
        // Drivers without priorities answer ENOTTY or EINVAL; only a holder elsewhere counts.
        if (ioctl(VIDIOC_S_PRIORITY, &priority) != 0 && errno != ENOTTY && errno != EINVAL) {
            return MediaStatus::failure("VIDIOC_S_PRIORITY", v4l2::lastErrnoStatus());
        }
    }
    return claimQueue();
}

// Picks the I/O method by trying it. Mapped buffers come first; read() takes over when streaming
// is not offered or the claim fails, provided the plan allows it. A node with both capabilities
// that answers EBUSY thus ends in Io::Read with allowReadIo set, and in a VIDIOC_REQBUFS failure
// without it.
MediaStatus V4l2SourceReader::claimQueue() {
    const bool canStream = (device_->capabilities & V4L2_CAP_STREAMING) != 0;
    const bool canRead = plan_.allowReadIo && (device_->capabilities & V4L2_CAP_READWRITE) != 0;
    if (canStream) {
        v4l2_requestbuffers request{};
        request.count = 0;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (ioctl(VIDIOC_REQBUFS, &request) == 0) {
            io_ = Io::Mmap;
            return MediaStatus::ok();
        }
        if (!canRead) {
            return MediaStatus::failure("VIDIOC_REQBUFS", v4l2::lastErrnoStatus());
        }
    }
    if (canRead) {
        io_ = Io::Read;
        return MediaStatus::ok();
    }
    return MediaStatus::failure("VIDIOC_QUERYCAP", statusFromErrno(EOPNOTSUPP));
}

MediaStatus V4l2SourceReader::nativeType(std::uint32_t index, NativeType& type) {
    if (index >= types_.size()) {
        return MediaStatus::failure("VIDIOC_ENUM_FMT", kStatusNoMoreTypes);
    }
    type = types_[index].type;
    return MediaStatus::ok();
}

MediaStatus V4l2SourceReader::setCurrentType(std::uint32_t index) {
    if (index >= types_.size()) {
        return MediaStatus::failure("VIDIOC_S_FMT", kStatusInvalidArgument);
    }
    // The range check has to come first, since the lambda indexes types_ unchecked.
    return setTypeBeforeStart("VIDIOC_S_FMT", [&] { return applyType(types_[index]); });
}

// The members are written only at the end, so a refused type leaves the values of the last
// accepted one.
MediaStatus V4l2SourceReader::applyType(const v4l2::V4l2NativeType& chosen) {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.pixelformat = chosen.pixelFormat;
    format.fmt.pix.width = chosen.type.width;
    format.fmt.pix.height = chosen.type.height;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    if (ioctl(VIDIOC_S_FMT, &format) != 0) {
        return MediaStatus::failure("VIDIOC_S_FMT", v4l2::lastErrnoStatus());
    }
    // Samples must arrive exactly in the listed type; a driver that adjusts it has not taken
    // the mode.
    if (format.fmt.pix.pixelformat != chosen.pixelFormat ||
        format.fmt.pix.width != chosen.type.width || format.fmt.pix.height != chosen.type.height) {
        return MediaStatus::failure("VIDIOC_S_FMT", statusFromErrno(EINVAL));
    }
    // The rate is a wish, not a condition: when VIDIOC_G_PARM fails or the driver cannot set a
    // time per frame, its own rate stays and the type still counts as set. Only a refused
    // VIDIOC_S_PARM is a failure.
    if (chosen.type.hasFrameRate) {
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (ioctl(VIDIOC_G_PARM, &parm) == 0 &&
            (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) != 0) {
            // V4L2 takes the duration of a frame, the inverse of the rate, so the two parts trade
            // places: 30000/1001 frames per second becomes 1001/30000 seconds per frame.
            parm.parm.capture.timeperframe.numerator = chosen.type.rateDenominator;
            parm.parm.capture.timeperframe.denominator = chosen.type.rateNumerator;
            if (ioctl(VIDIOC_S_PARM, &parm) != 0) {
                return MediaStatus::failure("VIDIOC_S_PARM", v4l2::lastErrnoStatus());
            }
        }
    }
    subtype_ = chosen.type.subtype;
    width_ = format.fmt.pix.width;
    height_ = format.fmt.pix.height;
    // Row length and image size are taken from the driver's answer because padding is its choice.
    // deliverBuffer needs the first to unpad rows, startStreaming the second to size the read
    // buffer.
    bytesPerLine_ = format.fmt.pix.bytesperline;
    sizeImage_ = format.fmt.pix.sizeimage;
    return MediaStatus::ok();
}

StatusCode V4l2SourceReader::startStreaming() {
    if (io_ == Io::Read) {
        try {
            // When the driver reports no image size, room for four bytes per pixel is made: 640 x
            // 480 gives 1,228,800 bytes. The cast comes before the products so that they are
            // computed in size_t.
            readBuffer_.resize(sizeImage_ > 0 ? sizeImage_
                                              : static_cast<std::size_t>(width_) * height_ * 4);
        } catch (const std::bad_alloc&) {
            return kStatusOutOfMemory;
        }
        return kStatusOk;
    }
    if (io_ != Io::Mmap) {
        return kStatusUnexpected;
    }
    v4l2_requestbuffers request{};
    request.count = plan_.bufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (ioctl(VIDIOC_REQBUFS, &request) != 0) {
        return v4l2::lastErrnoStatus();
    }
    // Set before the next step can fail, so that from here on releaseBuffers also gives the
    // driver's buffers back.
    queueRequested_ = true;
    // The driver may grant another number than was asked for, so the loops below go by the
    // returned count. Zero means it had no memory for even one.
    if (request.count == 0) {
        releaseBuffers();
        return statusFromErrno(ENOMEM);
    }
    for (std::uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (ioctl(VIDIOC_QUERYBUF, &buffer) != 0) {
            // Taken before the cleanup, whose own calls may overwrite errno.
            const StatusCode code = v4l2::lastErrnoStatus();
            releaseBuffers();
            return code;
        }
        // The offset from VIDIOC_QUERYBUF is the driver's token for this buffer, to be passed to
        // the mapping call as it is.
        void* address =
            device_->calls->map(fd(), buffer.length, static_cast<off_t>(buffer.m.offset));
        if (address == MAP_FAILED) {
            const StatusCode code = v4l2::lastErrnoStatus();
            releaseBuffers();
            return code;
        }
        buffers_.emplace_back(address, buffer.length);
    }
    // Queued before streaming is switched on, so that the driver has somewhere to put the first
    // frames.
    for (std::uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (ioctl(VIDIOC_QBUF, &buffer) != 0) {
            const StatusCode code = v4l2::lastErrnoStatus();
            releaseBuffers();
            return code;
        }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ioctl(VIDIOC_STREAMON, &type) != 0) {
        const StatusCode code = v4l2::lastErrnoStatus();
        releaseBuffers();
        return code;
    }
    streaming_ = true;
    return kStatusOk;
}

// Undoes startStreaming backwards: stream off, mappings gone, then the driver's buffers. The order
// matters because a driver may refuse to free buffers that are streaming or still mapped. The two
// flags let it run after a start that failed halfway, and make a second call do nothing.
void V4l2SourceReader::releaseBuffers() {
    if (streaming_) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ioctl(VIDIOC_STREAMOFF, &type);
        streaming_ = false;
    }
    buffers_.clear();  // unmaps
    if (queueRequested_) {
        v4l2_requestbuffers request{};
        request.count = 0;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        ioctl(VIDIOC_REQBUFS, &request);
        queueRequested_ = false;
    }
}

// One round of the reader thread. True asks for another round; false is returned only after
// failWith or endOfStream has reported why.
bool V4l2SourceReader::serve() {
    pollfd fds[2] = {{fd(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
    // The timeout only bounds how long a stop could go unnoticed.
    const int ready = device_->calls->poll(fds, 2, 1000);
    if (ready < 0) {
        if (errno == EINTR) {
            return true;
        }
        failWith(v4l2::lastErrnoStatus());
        return false;
    }
    if (ready == 0) {
        return true;
    }
    // A stop goes before a frame that is ready in the same round. Reading sets the counter back to
    // zero; otherwise the descriptor would stay readable and later polls would return at once.
    if ((fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(wakeFd_.get(), &count, sizeof count);
        return true;
    }
    // poll reports POLLERR and POLLHUP without being asked, and takeBuffer needs them to interpret
    // an empty queue. readFrame learns the same from the result of read().
    return io_ == Io::Mmap ? takeBuffer(fds[0].revents) : readFrame();
}

// A buffer that does not go back is lost to the driver, and with as few as two of them capture
// would soon run dry, so a failure here ends the stream.
bool V4l2SourceReader::requeue(v4l2_buffer& buffer) {
    if (ioctl(VIDIOC_QBUF, &buffer) != 0) {
        failWith(v4l2::lastErrnoStatus());
        return false;
    }
    return true;
}

bool V4l2SourceReader::takeBuffer(short revents) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (ioctl(VIDIOC_DQBUF, &buffer) != 0) {
        const int error = errno;
        // The poll flags are consulted only once the queue is empty, so frames finished before an
        // error or a hangup are still delivered. With both flags set, the error wins.
        if (error == EAGAIN) {
            if ((revents & POLLERR) != 0) {
                failWith(statusFromErrno(EIO));
                return false;
            }
            if ((revents & POLLHUP) != 0) {
                endOfStream();
                return false;
            }
            return true;
        }
        // V4L2 answers EPIPE when the last buffer of the stream has already been dequeued, so this
        // is an end and not a failure.
        if (error == EPIPE) {
            endOfStream();
            return false;
        }
        // ENODEV when the camera was unplugged, EIO when its stream broke.
        failWith(statusFromErrno(error));
        return false;
    }
    if (plan_.newestOnly) {
        // Stale frames go back to the driver unseen.
        v4l2_buffer newer{};
        newer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        newer.memory = V4L2_MEMORY_MMAP;
        // The buffer in hand goes back only once a newer one has been dequeued, so one frame is
        // left to deliver: with frames 5, 6 and 7 finished, 5 and 6 are queued again and 7 stays.
        // The loop ends when VIDIOC_DQBUF fails, which needs a non-blocking descriptor; a blocking
        // one would wait here for the next frame.
        while (ioctl(VIDIOC_DQBUF, &newer) == 0) {
            if (!requeue(buffer)) {
                return false;
            }
            buffer = newer;
        }
    }
    if (buffer.index >= buffers_.size()) {
        failWith(statusFromErrno(EIO));
        return false;
    }
    // A frame the driver marks as damaged (incomplete transfer) is skipped.
    if ((buffer.flags & V4L2_BUF_FLAG_ERROR) == 0) {
        const v4l2::Mapping& mapping = buffers_[buffer.index];
        // Clamped, so that the span cannot reach past the mapping whatever byte count the driver
        // reports.
        const std::size_t used = std::min<std::size_t>(buffer.bytesused, mapping.length());
        // Only monotonic timestamps are passed on, since values of another clock could not be
        // compared with them; others become 0, as in readFrame.
        const bool monotonic =
            (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        deliverBuffer({mapping.data(), used},
                      monotonic ? v4l2::timestampTicks(buffer.timestamp) : 0);
    }
    // Queued again only after the callback has returned, because the driver may overwrite the
    // memory from then on. The callback must therefore copy what it wants to keep, and a slow one
    // withholds this buffer from the driver.
    return requeue(buffer);
}

// One read() counts as one frame, and it brings no timestamp, hence the 0. EAGAIN and EINTR only
// mean nothing was read this time, so serve goes back to polling.
bool V4l2SourceReader::readFrame() {
    const ssize_t got = device_->calls->read(fd(), readBuffer_.data(), readBuffer_.size());
    if (got > 0) {
        deliverBuffer({readBuffer_.data(), static_cast<std::size_t>(got)}, 0);
        return true;
    }
    if (got == 0) {
        endOfStream();
        return false;
    }
    if (errno == EAGAIN || errno == EINTR) {
        return true;
    }
    failWith(v4l2::lastErrnoStatus());
    return false;
}

void V4l2SourceReader::deliverBuffer(std::span<const std::uint8_t> buffer,
                                     std::uint64_t timestamp) {
    // Drivers may pad rows; samples travel with packed rows. A short padded frame cannot be
    // unpadded: skipped like a damaged one.
    const std::optional<std::span<const std::uint8_t>> bytes =
        v4l2::packedSample(subtype_, width_, height_, bytesPerLine_, buffer, packed_);
    if (bytes) {
        deliver(SampleView{*bytes, timestamp});
    }
}

}  // namespace

V4l2ReaderPlan planFor(const SourceReaderSettings& settings) {
    V4l2ReaderPlan plan;
    plan.recordPriority = settings.lowLatency;
    // With two buffers the driver can fill one while the callback holds the other; four leave more
    // slack for a slow callback.
    plan.bufferCount = settings.lowLatency ? 2 : 4;
    plan.newestOnly = settings.lowLatency;
    plan.allowReadIo = !settings.disableConverters;
    return plan;
}

std::unique_ptr<SourceReader> createV4l2Reader(std::shared_ptr<v4l2::Device> device,
                                               const SourceReaderSettings& settings,
                                               std::shared_ptr<SourceReaderCallback> callback,
                                               MediaStatus& status) {
    // A statement of its own, because the order in which arguments are evaluated is unspecified:
    // inside the call below, device could already be moved from when its descriptor is read.
    std::vector<v4l2::V4l2NativeType> types = v4l2::enumerateNativeTypes(device->fd.get());
    return createV4l2Reader(std::move(device), std::move(types), settings, std::move(callback),
                            status);
}

std::unique_ptr<SourceReader> createV4l2Reader(std::shared_ptr<v4l2::Device> device,
                                               std::vector<v4l2::V4l2NativeType> types,
                                               const SourceReaderSettings& settings,
                                               std::shared_ptr<SourceReaderCallback> callback,
                                               MediaStatus& status) {
    auto reader = std::make_unique<V4l2SourceReader>(std::move(device), std::move(types),
                                                     planFor(settings), std::move(callback));
    status = reader->prepare();
    // Returning here destroys the reader, so the caller gets null and finds the failed step in
    // status.
    if (status.failed()) {
        return nullptr;
    }
    return reader;
}

}  // namespace lumenfold
