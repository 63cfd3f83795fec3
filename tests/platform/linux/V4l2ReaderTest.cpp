/*
 * Tests row unpacking with a table of buffers, and the reader's streaming loop against a scripted
 * driver. A Rig joins the two ends: FakeDriver answers the reader's device calls, and Callback
 * records what the reader hands over. A buffer index moves from queued_ to done_ when a test
 * finishes a frame, leaves through DQBUF and returns through QBUF. A test therefore calls
 * readSample, finishes frames into the queued buffers and waits for the callback. Driver and
 * callback each guard their state with a mutex, because the reader works while the test waits.
 */
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "capture/CaptureStatus.h"
#include "platform/linux/V4l2Device.h"
#include "platform/linux/V4l2Formats.h"
#include "platform/linux/V4l2Helpers.h"
#include "platform/linux/V4l2SourceReader.h"

// The V4L2 reader without a camera: the row unpacking as a pure function, and the reader's
// streaming loop against a stand-in for the driver's calls (buffers finishing, the newest-only
// drain, the ways a stream ends).
namespace lumenfold {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kPatience = 20s;  // safety net only

// 0, 1, 2, ... as many bytes as asked.
Bytes counting(std::size_t size) {
    Bytes bytes(size);
    // Every byte equals its offset, so a row copied from the wrong place shows in the values. They
    // would wrap after 255, but the buffers here hold at most 24 bytes.
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

// Rows of rowBytes taken every stride bytes of counting bytes.
Bytes rowsOf(std::size_t rows, std::size_t rowBytes, std::size_t stride) {
    Bytes out;
    // rowsOf(2, 6, 8) gives 0 to 5 and then 8 to 13: bytes 6 and 7 are the padding left out.
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t k = 0; k < rowBytes; ++k) {
            out.push_back(static_cast<std::uint8_t>(r * stride + k));
        }
    }
    return out;
}

TEST(V4l2Unpacking, PaddedRowsArePackedAndPackedBuffersPassAsTheyAre) {
    struct Case {
        const char* name;
        VideoSubtype subtype;
        std::uint32_t width;
        std::uint32_t height;
        std::uint32_t bytesPerLine;
        std::size_t bufferSize;
        std::optional<Bytes> expected;  // nothing: the frame is skipped
        bool sameBuffer;                // passed without a copy
    };
    // The last row may lack its padding: 3 YUY2 pixels take 6 bytes, so two rows at a stride of 8
    // need 8 + 6 = 14 bytes, and 13 are too few. NV12 adds half as many chroma rows, rounded down:
    // height 3 gives 3 + 1 = 4 rows. A row length of 0 counts as packed, and MJPEG passes whatever
    // its row length says.
    const Case cases[] = {
        {"YUY2 packed", kSubtypeYuy2, 4, 2, 8, 16, counting(16), true},
        {"YUY2 odd width, padded", kSubtypeYuy2, 3, 2, 8, 16, rowsOf(2, 6, 8), false},
        {"YUY2 last row without its padding", kSubtypeYuy2, 3, 2, 8, 14, rowsOf(2, 6, 8), false},
        {"YUY2 padded but short", kSubtypeYuy2, 3, 2, 8, 13, std::nullopt, false},
        {"NV12 padded: luma rows, then half as many chroma rows", kSubtypeNv12, 4, 2, 8, 24,
         rowsOf(3, 4, 8), false},
        {"NV12 odd height", kSubtypeNv12, 4, 3, 6, 24, rowsOf(4, 4, 6), false},
        {"NV12 packed", kSubtypeNv12, 4, 2, 4, 12, counting(12), true},
        {"RGB32 padded", kSubtypeRgb32, 2, 2, 12, 24, rowsOf(2, 8, 12), false},
        {"ARGB32 odd width, padded", kSubtypeArgb32, 3, 2, 16, 32, rowsOf(2, 12, 16), false},
        {"RGB32 packed with a longer buffer", kSubtypeRgb32, 2, 2, 8, 20, counting(20), true},
        {"driver reports no row length", kSubtypeYuy2, 4, 2, 0, 16, counting(16), true},
        {"padded, no rows", kSubtypeYuy2, 4, 0, 16, 16, std::nullopt, false},
        {"MJPEG as it is", kSubtypeMjpeg, 640, 480, 1280, 7, counting(7), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes buffer = counting(c.bufferSize);
        Bytes packed = {0xEE};  // stale content of the reader's buffer
        const std::optional<std::span<const std::uint8_t>> sample =
            v4l2::packedSample(c.subtype, c.width, c.height, c.bytesPerLine, buffer, packed);
        ASSERT_EQ(sample.has_value(), c.expected.has_value());
        if (!sample) {
            continue;
        }
        EXPECT_EQ(Bytes(sample->begin(), sample->end()), *c.expected);
        // Comparing addresses tells a view of the driver's buffer from a copy that merely has
        // equal content.
        EXPECT_EQ(sample->data() == buffer.data(), c.sameBuffer);
    }
}

// A stand-in for a capture driver with memory-mapped buffers: the test finishes frames into
// buffers the reader queued; DQBUF hands them out oldest first, or fails as scripted.
class FakeDriver final : public v4l2::DeviceCalls {
  public:
    static constexpr std::uint32_t kWidth = 4;
    static constexpr std::uint32_t kHeight = 2;
    static constexpr std::uint32_t kBytesPerLine = 8;  // YUY2 rows of 8 bytes: packed
    // Both the length of a mapping and the distance between offsets: buffer 2 is announced at
    // offset 8192, which map divides back into index 2. A frame given to finish must fit into it.
    static constexpr std::size_t kBufferBytes = 4096;

    // The reader's Mappings unmap the buffers the driver maps.
    explicit FakeDriver(std::uint32_t buffersGranted) : granted_(buffersGranted) {}

    // Keeps the contract of the system call: 0 for success, -1 with errno set for failure.
    int ioctl(int /*fd*/, unsigned long request, void* argument) override {
        std::lock_guard lock(mutex_);
        switch (request) {
            case VIDIOC_S_PRIORITY:
            case VIDIOC_STREAMON:
            case VIDIOC_STREAMOFF:
                return 0;
            case VIDIOC_G_PARM:
                // ENOTTY is how V4L2 reports a request the driver does not implement, so no frame
                // interval can be learned here.
                return fail(ENOTTY);
            case VIDIOC_S_FMT: {
                auto* format = static_cast<v4l2_format*>(argument);
                // Width, height and pixel format stay as the reader asked. Only the layout is
                // filled in: rows of 8 bytes, 16 bytes for a picture.
                format->fmt.pix.bytesperline = kBytesPerLine;
                format->fmt.pix.sizeimage = kBytesPerLine * kHeight;
                return 0;
            }
            case VIDIOC_REQBUFS: {
                auto* buffers = static_cast<v4l2_requestbuffers*>(argument);
                // A count of 0 means releasing the buffers and is left alone. Any other request is
                // answered with the number the test chose, whatever the reader wanted.
                if (buffers->count != 0) {
                    buffers->count = granted_;
                }
                return 0;
            }
            case VIDIOC_QUERYBUF: {
                auto* buffer = static_cast<v4l2_buffer*>(argument);
                buffer->length = kBufferBytes;
                buffer->m.offset = buffer->index * kBufferBytes;
                return 0;
            }
            case VIDIOC_QBUF:
                // Recorded twice: queued_ is used up by finish, while requeues_ keeps the order of
                // returns until takeRequeues clears it.
                queued_.push_back(static_cast<v4l2_buffer*>(argument)->index);
                requeues_.push_back(static_cast<v4l2_buffer*>(argument)->index);
                changed_.notify_all();
                return 0;
            case VIDIOC_DQBUF: {
                // A scripted error comes before finished frames, so anything still in done_ is no
                // longer handed out.
                if (dequeueErrno_ != 0) {
                    return fail(dequeueErrno_);
                }
                if (done_.empty()) {
                    // The answer of a non-blocking device with nothing ready. It tells a reader
                    // that is draining buffers to stop.
                    return fail(EAGAIN);
                }
                *static_cast<v4l2_buffer*>(argument) = done_.front();
                done_.pop_front();
                return 0;
            }
            default:
                return fail(ENOTTY);
        }
    }

    int poll(pollfd* fds, nfds_t count, int /*timeoutMs*/) override {
        {
            // Held only for this check. The real poll below runs without the lock, so a test can
            // finish frames meanwhile, and it returns after 2 ms so that a new poll can notice
            // them.
            std::lock_guard lock(mutex_);
            fds[0].revents = 0;
            if (!done_.empty() || dequeueErrno_ != 0 || revents_ != 0) {
                // Scripted events replace the normal POLLIN, which is how a hang-up or a poll
                // error is played.
                fds[0].revents = static_cast<short>(revents_ != 0 ? revents_ : POLLIN);
                // The real poll is not called on this path, so old results on the other
                // descriptors have to be cleared or they would look like a wake-up.
                for (nfds_t i = 1; i < count; ++i) {
                    fds[i].revents = 0;
                }
                return 1;
            }
        }
        // Nothing finished: only the reader's own wake-up descriptor can end the wait.
        return ::poll(fds + 1, count - 1, 2);
    }

    void* map(int /*fd*/, std::size_t length, off_t offset) override {
        // Anonymous memory stands for the device's buffers: finish writes into the same pages the
        // reader sees.
        void* memory =
            ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        std::lock_guard lock(mutex_);
        // Relies on buffers being mapped in ascending index order, since resizing for a lower
        // index would drop the entries above it.
        memory_.resize(static_cast<std::size_t>(offset) / kBufferBytes + 1);
        memory_[static_cast<std::size_t>(offset) / kBufferBytes] = memory;
        return memory;
    }

    ssize_t read(int /*fd*/, void* /*buffer*/, std::size_t /*size*/) override {
        // Frames come only through mapped buffers, so reading from the descriptor is refused.
        errno = EINVAL;
        return -1;
    }

    // Frames finished at once, each into the oldest queued buffer; false when too few are
    // queued.
    bool finish(const std::vector<Bytes>& frames, std::uint32_t flags = 0) {
        std::lock_guard lock(mutex_);
        // All or nothing: with too few buffers queued, no frame is finished and the state is
        // unchanged.
        if (frames.size() > queued_.size()) {
            return false;
        }
        for (const Bytes& frame : frames) {
            // Frames take buffers in queueing order. With 0, 1 and 2 queued, the first frame lands
            // in buffer 0 and the third in buffer 2.
            const std::uint32_t index = queued_.front();
            queued_.pop_front();
            std::memcpy(memory_[index], frame.data(), frame.size());
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = index;
            buffer.bytesused = static_cast<std::uint32_t>(frame.size());
            buffer.flags = flags;
            done_.push_back(buffer);
        }
        return true;
    }

    // From now on DQBUF fails with error, poll reporting revents.
    void failDequeue(int error, short revents = POLLIN) {
        std::lock_guard lock(mutex_);
        // Both values change under one lock, so poll and DQBUF cannot see half of the script. They
        // stay in force for the rest of the driver's life.
        dequeueErrno_ = error;
        revents_ = revents;
    }

    // The indexes given back by QBUF since the last call (the first queueing included).
    std::vector<std::uint32_t> takeRequeues() {
        std::lock_guard lock(mutex_);
        std::vector<std::uint32_t> out(requeues_.begin(), requeues_.end());
        requeues_.clear();
        return out;
    }

    // Waits until count buffers are queued (the reader gave back what it took).
    bool waitQueued(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Counts only buffers waiting for a frame; finished ones and those the reader holds are
        // not included. False means that the patience ran out.
        return changed_.wait_for(lock, kPatience, [&] { return queued_.size() >= count; });
    }

  private:
    static int fail(int error) {
        // errno belongs to the calling thread, so it is set here, on the thread that made the
        // device call.
        errno = error;
        return -1;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint32_t granted_;
    // Address of each mapping by buffer index, where finish writes its frames.
    std::vector<void*> memory_;
    std::deque<std::uint32_t> queued_;
    // Finished buffers, oldest first, until DQBUF hands them out.
    std::deque<v4l2_buffer> done_;
    std::vector<std::uint32_t> requeues_;
    int dequeueErrno_ = 0;
    short revents_ = 0;
};

// The capture session's side: keeps what the reader hands over; asks only when told.
class Callback final : public SourceReaderCallback {
  public:
    struct Call {
        StatusCode status;
        std::uint32_t flags;
        // Empty when the reader reported only a status or a flag, without a sample.
        std::optional<Bytes> bytes;
    };

    void onReadSample(StatusCode status, std::uint32_t flags, const SampleView* sample) override {
        {
            std::lock_guard lock(mutex_);
            // The bytes are copied because the view does not own them, and a driver buffer may be
            // refilled by a later finish.
            calls_.push_back(
                {status, flags,
                 sample ? std::optional<Bytes>(Bytes(sample->bytes.begin(), sample->bytes.end()))
                        : std::nullopt});
        }
        changed_.notify_all();
    }

    // The calls once there are count of them.
    std::vector<Call> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        // When the patience runs out, the calls so far are returned, so tests check the size
        // before they look at an element.
        changed_.wait_for(lock, kPatience, [&] { return calls_.size() >= count; });
        return calls_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
};

Bytes frame(std::uint8_t fill) {
    // 16 bytes of one value, a full picture for the driver's format, so a single number identifies
    // the frame.
    return Bytes(FakeDriver::kBytesPerLine * FakeDriver::kHeight, fill);
}

// A complete reader on a fake device. Members are destroyed in reverse order, so the reader goes
// first, while the test's driver and callback still exist.
struct Rig {
    std::shared_ptr<FakeDriver> driver;
    std::shared_ptr<Callback> callback = std::make_shared<Callback>();
    std::unique_ptr<SourceReader> reader;

    // A reader with its type set (setType false: none yet).
    Rig(bool lowLatency, std::uint32_t buffersGranted, bool setType = true)
        : driver(std::make_shared<FakeDriver>(buffersGranted)) {
        auto device = std::make_shared<v4l2::Device>();
        device->path = "/dev/video-fake";
        device->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        device->calls = driver;
        // The only native type offered, so index 0 is valid and index 1 is out of range.
        v4l2::V4l2NativeType yuyv;
        yuyv.pixelFormat = V4L2_PIX_FMT_YUYV;
        yuyv.type.subtype = kSubtypeYuy2;
        yuyv.type.width = FakeDriver::kWidth;
        yuyv.type.height = FakeDriver::kHeight;
        SourceReaderSettings settings;
        settings.lowLatency = lowLatency;
        MediaStatus status;
        reader = createV4l2Reader(device, {yuyv}, settings, callback, status);
        if (!reader || status.failed() || (setType && reader->setCurrentType(0).failed())) {
            // Throws because GoogleTest's ASSERT macros cannot be used in a constructor; the
            // exception fails the test instead.
            throw std::runtime_error("the reader did not open");
        }
    }
};

TEST(V4l2SourceReader, StreamsOnlyWithATypeAndKeepsItWhileStreaming) {
    Rig rig(/*lowLatency=*/true, /*buffersGranted=*/2, /*setType=*/false);
    EXPECT_EQ(rig.reader->readSample(), kStatusInvalidMediaType);
    EXPECT_EQ(rig.reader->setCurrentType(1).code, kStatusInvalidArgument);
    ASSERT_FALSE(rig.reader->setCurrentType(0).failed());
    ASSERT_EQ(rig.reader->readSample(), kStatusOk);
    // The type is valid but the stream is already running, so the reader refuses as a busy driver
    // would and names the step.
    const MediaStatus again = rig.reader->setCurrentType(0);
    EXPECT_EQ(again.step, "VIDIOC_S_FMT");
    EXPECT_EQ(again.code, statusFromErrno(EBUSY));
    // One request at a time.
    EXPECT_EQ(rig.reader->readSample(), kStatusUnexpected);
    // Drops the request still outstanding. Without it, the next readSample would be refused like
    // the one above.
    rig.reader->flush();
    EXPECT_EQ(rig.reader->readSample(), kStatusOk);
}

TEST(V4l2SourceReader, LowLatencyDeliversOnlyTheNewestFinishedBuffer) {
    Rig rig(/*lowLatency=*/true, /*buffersGranted=*/3);
    ASSERT_EQ(rig.reader->readSample(), kStatusOk);
    // The first request queues every granted buffer. Taking the list here also clears it, so the
    // later check sees only the buffers that came back.
    EXPECT_EQ(rig.driver->takeRequeues(), (std::vector<std::uint32_t>{0, 1, 2}));
    // Finished under one lock, so the reader cannot find frame 1 alone and deliver it before the
    // newer ones exist.
    ASSERT_TRUE(rig.driver->finish({frame(1), frame(2), frame(3)}));
    auto calls = rig.callback->waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].status, kStatusOk);
    EXPECT_EQ(calls[0].bytes, frame(3));
    // The stale buffers went back to the driver unseen, then the delivered one.
    ASSERT_TRUE(rig.driver->waitQueued(3));
    EXPECT_EQ(rig.driver->takeRequeues(), (std::vector<std::uint32_t>{0, 1, 2}));

    // One request, one sample: nothing more arrives until the next request.
    ASSERT_TRUE(rig.driver->finish({frame(4), frame(5)}));
    // Frames 4 and 5 were finished before this request, yet it brings only 5: old frames are
    // dropped even when they waited for the request.
    ASSERT_EQ(rig.reader->readSample(), kStatusOk);
    calls = rig.callback->waitFor(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].bytes, frame(5));
}

TEST(V4l2SourceReader, WithoutLowLatencyEveryBufferIsDeliveredInOrder) {
    Rig rig(/*lowLatency=*/false, /*buffersGranted=*/4);
    ASSERT_EQ(rig.reader->readSample(), kStatusOk);
    ASSERT_TRUE(rig.driver->finish({frame(1), frame(2), frame(3)}));
    // Each request brings one frame, so the next one is asked for only after the previous has
    // arrived. After frame 3 nothing is left to ask for.
    for (std::uint8_t k = 1; k <= 3; ++k) {
        const auto calls = rig.callback->waitFor(k);
        ASSERT_EQ(calls.size(), k);
        EXPECT_EQ(calls.back().bytes, frame(k));
        if (k < 3) {
            ASSERT_EQ(rig.reader->readSample(), kStatusOk);
        }
    }
}

TEST(V4l2SourceReader, DamagedFramesAreSkipped) {
    Rig rig(/*lowLatency=*/false, /*buffersGranted=*/4);
    ASSERT_EQ(rig.reader->readSample(), kStatusOk);
    // The driver marks this buffer's content as damaged. No second readSample follows, so the same
    // request has to stay open until the good frame answers it.
    ASSERT_TRUE(rig.driver->finish({frame(1)}, V4L2_BUF_FLAG_ERROR));
    ASSERT_TRUE(rig.driver->finish({frame(2)}));
    const auto calls = rig.callback->waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].bytes, frame(2));
}

TEST(V4l2SourceReader, AnUnpluggedCameraFailsABrokenStreamEnds) {
    struct Case {
        const char* name;
        int dequeueErrno;
        short revents;
        StatusCode callbackStatus;
        std::uint32_t callbackFlags;
        StatusCode laterReadSample;
    };
    // With EAGAIN, DQBUF only says that nothing is ready, so in the last two cases the poll event
    // decides. EPIPE and POLLHUP count as a regular end: status OK with the end-of-stream flag.
    // POLLERR carries no errno of its own and is reported as EIO.
    const Case cases[] = {
        {"unplugged", ENODEV, POLLIN, statusFromErrno(ENODEV), 0, statusFromErrno(ENODEV)},
        {"stream broken", EIO, POLLIN, statusFromErrno(EIO), 0, statusFromErrno(EIO)},
        {"end of stream", EPIPE, POLLIN, kStatusOk, kReadFlagEndOfStream, kStatusEndOfStream},
        {"hung up", EAGAIN, POLLHUP, kStatusOk, kReadFlagEndOfStream, kStatusEndOfStream},
        {"poll error", EAGAIN, POLLERR, statusFromErrno(EIO), 0, statusFromErrno(EIO)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(/*lowLatency=*/true, /*buffersGranted=*/2);
        ASSERT_EQ(rig.reader->readSample(), kStatusOk);
        // One good frame first, so that the failure hits a stream that is already running.
        ASSERT_TRUE(rig.driver->finish({frame(1)}));
        ASSERT_EQ(rig.callback->waitFor(1).size(), 1u);
        // Waits until the delivered buffer is back, so its return cannot overlap with the scripted
        // failure.
        ASSERT_TRUE(rig.driver->waitQueued(2));

        rig.driver->failDequeue(c.dequeueErrno, c.revents);
        // Still accepted: the failure reaches the caller through the callback, and only the
        // request after that returns it directly.
        ASSERT_EQ(rig.reader->readSample(), kStatusOk);
        const auto calls = rig.callback->waitFor(2);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].status, c.callbackStatus);
        EXPECT_EQ(calls[1].flags, c.callbackFlags);
        EXPECT_FALSE(calls[1].bytes.has_value());
        EXPECT_EQ(rig.reader->readSample(), c.laterReadSample);
    }
}

}  // namespace
}  // namespace lumenfold
