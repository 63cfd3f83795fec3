#include "platform/linux/V4l2SourceReader.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/CaptureStatus.h"
#include "platform/linux/RequestSlot.h"
#include "platform/linux/V4l2Device.h"
#include "platform/linux/V4l2Formats.h"
#include "platform/linux/V4l2Helpers.h"

namespace lumenfold {
namespace {

using v4l2::xioctl;

enum class Io { None, Mmap, Read };

class V4l2SourceReader final : public SourceReader {
  public:
    V4l2SourceReader(std::shared_ptr<v4l2::Device> device, V4l2ReaderPlan plan,
                     std::shared_ptr<SourceReaderCallback> callback)
        : device_(std::move(device)), plan_(plan), callback_(std::move(callback)) {}

    ~V4l2SourceReader() override;

    MediaStatus prepare();
    MediaStatus nativeType(std::uint32_t index, NativeType& type) override;
    MediaStatus setCurrentType(std::uint32_t index) override;
    StatusCode readSample() override;
    void flush() override { slot_.flush(); }

  private:
    int fd() const { return device_->fd.get(); }
    MediaStatus claimQueue();
    StatusCode startStreaming();
    void releaseBuffers();
    void loop();
    bool takeBuffer(short revents);
    bool readFrame();
    void deliver(const std::uint8_t* data, std::size_t size, std::uint64_t timestamp);
    void failWith(StatusCode status);
    void endOfStream();
    bool requeue(v4l2_buffer& buffer);

    std::shared_ptr<v4l2::Device> device_;
    V4l2ReaderPlan plan_;
    std::shared_ptr<SourceReaderCallback> callback_;
    std::vector<v4l2::V4l2NativeType> types_;

    // Set up before streaming starts (caller's thread), read by the reader thread after.
    Io io_ = Io::None;
    bool hasCurrent_ = false;
    VideoSubtype subtype_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t bytesPerLine_ = 0;
    std::uint32_t sizeImage_ = 0;

    std::mutex startMutex_;  // guards started_ and the buffers while they are set up
    bool started_ = false;
    bool queueRequested_ = false;
    bool streaming_ = false;
    std::vector<v4l2::Mapping> buffers_;

    // Reader thread only.
    std::vector<std::uint8_t> readBuffer_;
    std::vector<std::uint8_t> packed_;

    RequestSlot slot_;
    v4l2::UniqueFd wakeFd_;
    std::atomic<StatusCode> failed_{kStatusOk};
    std::thread thread_;
};

V4l2SourceReader::~V4l2SourceReader() {
    slot_.stop();
    if (wakeFd_.valid()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_.get(), &one, sizeof one);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard lock(startMutex_);
    releaseBuffers();
}

MediaStatus V4l2SourceReader::prepare() {
    types_ = v4l2::enumerateNativeTypes(fd());
    if (!callback_) {
        return MediaStatus::ok();
    }
    wakeFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd_.valid()) {
        return MediaStatus::failure("eventfd", v4l2::lastErrnoStatus());
    }
    if (plan_.recordPriority) {
        v4l2_priority priority = V4L2_PRIORITY_RECORD;
        // Drivers without priorities answer ENOTTY or EINVAL; only a holder elsewhere counts.
        if (xioctl(fd(), VIDIOC_S_PRIORITY, &priority) != 0 && errno != ENOTTY && errno != EINVAL) {
            return MediaStatus::failure("VIDIOC_S_PRIORITY", v4l2::lastErrnoStatus());
        }
    }
    return claimQueue();
}

MediaStatus V4l2SourceReader::claimQueue() {
    const bool canStream = (device_->capabilities & V4L2_CAP_STREAMING) != 0;
    const bool canRead = plan_.allowReadIo && (device_->capabilities & V4L2_CAP_READWRITE) != 0;
    if (canStream) {
        v4l2_requestbuffers request{};
        request.count = 0;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd(), VIDIOC_REQBUFS, &request) == 0) {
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
    std::lock_guard lock(startMutex_);
    if (started_) {
        return MediaStatus::failure("VIDIOC_S_FMT", statusFromErrno(EBUSY));
    }
    const v4l2::V4l2NativeType& chosen = types_[index];
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.pixelformat = chosen.pixelFormat;
    format.fmt.pix.width = chosen.type.width;
    format.fmt.pix.height = chosen.type.height;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    if (xioctl(fd(), VIDIOC_S_FMT, &format) != 0) {
        return MediaStatus::failure("VIDIOC_S_FMT", v4l2::lastErrnoStatus());
    }
    // Samples must arrive exactly in the listed type; a driver that adjusts it has not taken
    // the mode.
    if (format.fmt.pix.pixelformat != chosen.pixelFormat ||
        format.fmt.pix.width != chosen.type.width || format.fmt.pix.height != chosen.type.height) {
        return MediaStatus::failure("VIDIOC_S_FMT", statusFromErrno(EINVAL));
    }
    if (chosen.type.hasFrameRate) {
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd(), VIDIOC_G_PARM, &parm) == 0 &&
            (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) != 0) {
            parm.parm.capture.timeperframe.numerator = chosen.type.rateDenominator;
            parm.parm.capture.timeperframe.denominator = chosen.type.rateNumerator;
            if (xioctl(fd(), VIDIOC_S_PARM, &parm) != 0) {
                return MediaStatus::failure("VIDIOC_S_PARM", v4l2::lastErrnoStatus());
            }
        }
    }
    subtype_ = chosen.type.subtype;
    width_ = format.fmt.pix.width;
    height_ = format.fmt.pix.height;
    bytesPerLine_ = format.fmt.pix.bytesperline;
    sizeImage_ = format.fmt.pix.sizeimage;
    hasCurrent_ = true;
    return MediaStatus::ok();
}

StatusCode V4l2SourceReader::readSample() {
    if (!callback_) {
        return kStatusUnexpected;
    }
    if (const StatusCode failed = failed_.load(); isFailure(failed)) {
        return failed;
    }
    {
        std::lock_guard lock(startMutex_);
        if (!started_) {
            if (!hasCurrent_) {
                return kStatusInvalidMediaType;
            }
            const StatusCode started = startStreaming();
            if (isFailure(started)) {
                return started;
            }
            thread_ = std::thread([this] { loop(); });
            started_ = true;
        }
    }
    return slot_.request() ? kStatusOk : kStatusUnexpected;
}

StatusCode V4l2SourceReader::startStreaming() {
    if (io_ == Io::Read) {
        try {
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
    if (xioctl(fd(), VIDIOC_REQBUFS, &request) != 0) {
        return v4l2::lastErrnoStatus();
    }
    queueRequested_ = true;
    if (request.count == 0) {
        releaseBuffers();
        return statusFromErrno(ENOMEM);
    }
    for (std::uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (xioctl(fd(), VIDIOC_QUERYBUF, &buffer) != 0) {
            const StatusCode code = v4l2::lastErrnoStatus();
            releaseBuffers();
            return code;
        }
        void* address = ::mmap(nullptr, buffer.length, PROT_READ, MAP_SHARED, fd(),
                               static_cast<off_t>(buffer.m.offset));
        if (address == MAP_FAILED) {
            const StatusCode code = v4l2::lastErrnoStatus();
            releaseBuffers();
            return code;
        }
        buffers_.emplace_back(address, buffer.length);
    }
    for (std::uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (xioctl(fd(), VIDIOC_QBUF, &buffer) != 0) {
            const StatusCode code = v4l2::lastErrnoStatus();
            releaseBuffers();
            return code;
        }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd(), VIDIOC_STREAMON, &type) != 0) {
        const StatusCode code = v4l2::lastErrnoStatus();
        releaseBuffers();
        return code;
    }
    streaming_ = true;
    return kStatusOk;
}

void V4l2SourceReader::releaseBuffers() {
    if (streaming_) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(fd(), VIDIOC_STREAMOFF, &type);
        streaming_ = false;
    }
    buffers_.clear();  // unmaps
    if (queueRequested_) {
        v4l2_requestbuffers request{};
        request.count = 0;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        xioctl(fd(), VIDIOC_REQBUFS, &request);
        queueRequested_ = false;
    }
}

void V4l2SourceReader::loop() {
    pthread_setname_np(pthread_self(), "v4l2-reader");
    while (slot_.waitForRequest()) {
        pollfd fds[2] = {{fd(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
        // The timeout only bounds how long a stop could go unnoticed.
        const int ready = ::poll(fds, 2, 1000);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            failWith(v4l2::lastErrnoStatus());
            return;
        }
        if (ready == 0) {
            continue;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(wakeFd_.get(), &count, sizeof count);
            continue;
        }
        const bool keepGoing = io_ == Io::Mmap ? takeBuffer(fds[0].revents) : readFrame();
        if (!keepGoing) {
            return;
        }
    }
}

bool V4l2SourceReader::requeue(v4l2_buffer& buffer) {
    if (xioctl(fd(), VIDIOC_QBUF, &buffer) != 0) {
        failWith(v4l2::lastErrnoStatus());
        return false;
    }
    return true;
}

bool V4l2SourceReader::takeBuffer(short revents) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd(), VIDIOC_DQBUF, &buffer) != 0) {
        const int error = errno;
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
        while (xioctl(fd(), VIDIOC_DQBUF, &newer) == 0) {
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
        const std::size_t used = std::min<std::size_t>(buffer.bytesused, mapping.length());
        const bool monotonic =
            (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        deliver(mapping.data(), used, monotonic ? v4l2::timestampTicks(buffer.timestamp) : 0);
    }
    return requeue(buffer);
}

bool V4l2SourceReader::readFrame() {
    const ssize_t got = ::read(fd(), readBuffer_.data(), readBuffer_.size());
    if (got > 0) {
        deliver(readBuffer_.data(), static_cast<std::size_t>(got), 0);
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

void V4l2SourceReader::deliver(const std::uint8_t* data, std::size_t size,
                               std::uint64_t timestamp) {
    std::span<const std::uint8_t> bytes(data, size);
    // Drivers may pad rows; samples travel with packed rows.
    const auto rowBytes = v4l2::packedRowBytes(subtype_, width_);
    const bool padded = rowBytes && bytesPerLine_ > *rowBytes;
    const std::size_t rows = subtype_ == kSubtypeNv12 ? height_ + height_ / 2 : height_;
    if (padded &&
        (rows == 0 || size < static_cast<std::size_t>(bytesPerLine_) * (rows - 1) + *rowBytes)) {
        return;  // a short padded frame cannot be unpadded: skipped like a damaged one
    }
    if (!slot_.claim()) {
        return;
    }
    if (padded) {
        packed_.resize(*rowBytes * rows);
        for (std::size_t row = 0; row < rows; ++row) {
            std::memcpy(packed_.data() + row * *rowBytes, data + row * bytesPerLine_, *rowBytes);
        }
        bytes = packed_;
    }
    const SampleView view{bytes, timestamp};
    callback_->onReadSample(kStatusOk, 0, &view);
}

void V4l2SourceReader::failWith(StatusCode status) {
    failed_ = status;
    if (slot_.claim()) {
        callback_->onReadSample(status, 0, nullptr);
    }
}

void V4l2SourceReader::endOfStream() {
    failed_ = kStatusEndOfStream;
    if (slot_.claim()) {
        callback_->onReadSample(kStatusOk, kReadFlagEndOfStream, nullptr);
    }
}

}  // namespace

V4l2ReaderPlan planFor(const SourceReaderSettings& settings) {
    V4l2ReaderPlan plan;
    plan.recordPriority = settings.lowLatency;
    plan.bufferCount = settings.lowLatency ? 2 : 4;
    plan.newestOnly = settings.lowLatency;
    plan.allowReadIo = !settings.disableConverters;
    return plan;
}

std::unique_ptr<SourceReader> createV4l2Reader(std::shared_ptr<v4l2::Device> device,
                                               const SourceReaderSettings& settings,
                                               std::shared_ptr<SourceReaderCallback> callback,
                                               MediaStatus& status) {
    auto reader = std::make_unique<V4l2SourceReader>(std::move(device), planFor(settings),
                                                     std::move(callback));
    status = reader->prepare();
    if (status.failed()) {
        return nullptr;
    }
    return reader;
}

}  // namespace lumenfold
