/*
 * Checks the V4L2 capture code with temporary directories and fixed tables in place of real
 * devices. The directory tests build fake device nodes and links on disk, then follow them through
 * listing, opening and a full capture start, comparing status codes and the number of open
 * descriptors. The remaining tests feed V4L2 formats, sizes, intervals, reader settings and
 * timestamps to the mapping functions and compare the results with expected rows. One test also
 * looks at the real /dev, so what it checks depends on the machine it runs on.
 */
#include <linux/videodev2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "capture/CameraEnumeration.h"
#include "capture/CaptureStatus.h"
#include "capture/NativeCapture.h"
#include "platform/linux/TurboJpegDecoder.h"
#include "platform/linux/V4l2CameraDirectory.h"
#include "platform/linux/V4l2Formats.h"
#include "platform/linux/V4l2Helpers.h"
#include "platform/linux/V4l2SourceReader.h"
#include "tests/platform/linux/TestMedia.h"
#include "tests/support/TempDirectory.h"

// What can be checked of the V4L2 stand-in on a machine without cameras: the directory
// scan, the refusal of nodes that are no capture devices (without leaking descriptors),
// and the tables that map V4L2 onto the capture types.
namespace lumenfold {
namespace {

namespace fs = std::filesystem;
using v4l2::FrameInterval;
using v4l2::FrameSize;

// Keeps the order of the paths and drops their directories, so a comparison checks the sorting
// without depending on where the temporary directory lies.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) {
        out.push_back(path.filename().string());
    }
    return out;
}

TEST(V4l2CameraDirectory, VideoNodesInNumberOrder) {
    test::TempDirectory dir;
    // Sorted as text these would come out as video0, video10, video2, so the expected order holds
    // only if the numbers are compared as numbers. A name counts when nothing but digits follow
    // "video"; videox, video and video1a fall out, as does media0.
    for (const char* name :
         {"video10", "video2", "video0", "videox", "video", "video1a", "media0"}) {
        dir.write(name);
    }
    std::error_code error;
    EXPECT_EQ(names(videoNodes(dir.path(), error)),
              (std::vector<std::string>{"video0", "video2", "video10"}));
    EXPECT_FALSE(error);
    // A directory that can't be read is reported through the error code and not by an exception.
    videoNodes(dir / "missing", error);
    EXPECT_TRUE(error);
}

TEST(V4l2CameraDirectory, NodesThatAreNoCaptureDevicesAreSkippedWithoutLeaks) {
    test::TempDirectory dir;
    dir.write("video0", "not a device");
    fs::create_symlink("/dev/null", dir / "video1");
    // No process writes to this FIFO, so a blocking read-only open would hang the test. The row
    // for video2 below expects the open to return and the capability query to fail.
    ASSERT_EQ(::mkfifo((dir / "video2").c_str(), 0600), 0);
    dir.makeDirectory("video3");
    fs::create_symlink(dir / "gone", dir / "video4");

    // The baseline is taken after the nodes exist and before the directory object does, so a
    // descriptor kept by listing, by a refused open or by the failed capture shows up in the two
    // comparisons.
    const int descriptors = test::openDescriptors();
    V4l2CameraDirectory directory({dir.path(), dir / "by-id"});
    std::vector<DeviceEntry> devices;
    // Unusable nodes are no failure of the scan: it succeeds with an empty list.
    EXPECT_FALSE(directory.listDevices(devices).failed());
    EXPECT_TRUE(devices.empty());
    EXPECT_TRUE(enumerateCameras(directory).empty());
    EXPECT_EQ(test::openDescriptors(), descriptors);

    struct Case {
        fs::path link;
        const char* step;
        StatusCode code;
    };
    // The first three can be opened but don't know the ioctl, which gives ENOTTY. The last two
    // fail earlier, in the open itself: a directory refuses opening for writing with EISDIR, and
    // the dangling link gives ENOENT. The step text tells the two stages apart.
    const Case cases[] = {
        {dir / "video0", "VIDIOC_QUERYCAP", statusFromErrno(ENOTTY)},
        {"/dev/null", "VIDIOC_QUERYCAP", statusFromErrno(ENOTTY)},
        {dir / "video2", "VIDIOC_QUERYCAP", statusFromErrno(ENOTTY)},
        {dir / "video3", "open video device", statusFromErrno(EISDIR)},
        {dir / "video4", "open video device", statusFromErrno(ENOENT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.string());
        std::unique_ptr<MediaSource> source;
        const MediaStatus status = directory.openSource(c.link.string(), source);
        EXPECT_EQ(status.step, c.step);
        EXPECT_EQ(status.code, c.code);
        // A refused node must leave the caller's pointer null, not a half-opened source.
        EXPECT_EQ(source, nullptr);
    }
    NativeCapture capture(directory, turboJpegDecoderFactory());
    try {
        capture.open({"null", "/dev/null"}, VideoMode{640, 480, 30, 1, kSubtypeMjpeg, 0});
        ADD_FAILURE() << "opened /dev/null";
    } catch (const std::runtime_error& error) {
        // The message joins the failed step and its code. ENOTTY is 25 on Linux, 0x19 in hex, and
        // it appears in the low bits of 0x80070019.
        EXPECT_STREQ(error.what(), "VIDIOC_QUERYCAP failed: 0x80070019");
    }
    // A failed open leaves the capture stopped, and the descriptor count is compared while the
    // capture object is still alive, so its destructor can't hide a leak.
    EXPECT_FALSE(capture.isRunning());
    EXPECT_EQ(test::openDescriptors(), descriptors);
}

TEST(V4l2CameraDirectory, MachineWithoutCamerasListsNone) {
    // The build machines have no /dev/video* at all; a machine with cameras lists only
    // entries that carry an identifier.
    V4l2CameraDirectory directory;
    const std::vector<CameraInfo> cameras = enumerateCameras(directory);
    for (const CameraInfo& camera : cameras) {
        EXPECT_FALSE(camera.symbolicLink.empty());
    }
    std::error_code error;
    // The empty camera list can be demanded only where /dev has no video nodes; elsewhere the loop
    // above is the whole check.
    if (videoNodes("/dev", error).empty()) {
        EXPECT_TRUE(cameras.empty());
    }
    V4l2CameraDirectory missing({"/nonexistent-dev", "/nonexistent-dev/v4l/by-id"});
    // A device directory that doesn't exist is an error and throws, unlike an existing directory
    // without cameras, which gives an empty list.
    EXPECT_THROW(enumerateCameras(missing), std::runtime_error);
}

TEST(V4l2CameraDirectory, StableLinkPointingAtTheNodeIsTheIdentifier) {
    test::TempDirectory dir;
    const fs::path node = dir.write("video0");
    const fs::path other = dir.write("video1");
    const fs::path byId = dir.makeDirectory("by-id");
    // The links are relative to by-id, so "../video1" must be resolved from there to match the
    // node. Cam_A sorts first but leads to video1, so taking the first link for video0 would give
    // the wrong camera.
    fs::create_symlink("../video1", byId / "usb-Acme_Cam_A-video-index0");
    fs::create_symlink("../video0", byId / "usb-Acme_Cam_B-video-index0");
    fs::create_symlink("../video0", byId / "usb-Acme_Cam_B-video-index1");
    // Two links lead to video0. The index0 one is expected whatever order the file system lists
    // them in, which keeps the identifier the same from run to run.
    EXPECT_EQ(stableIdentifier(node, byId), (byId / "usb-Acme_Cam_B-video-index0").string());
    EXPECT_EQ(stableIdentifier(other, byId), (byId / "usb-Acme_Cam_A-video-index0").string());
    // Without a link directory the path of the node itself serves as the identifier.
    EXPECT_EQ(stableIdentifier(node, dir / "none"), node.string());
}

TEST(V4l2Formats, PixelFormatsMapOntoCaptureSubtypes) {
    struct Case {
        std::uint32_t pixelFormat;
        VideoSubtype subtype;
        bool accepted;
    };
    const Case cases[] = {
        {V4L2_PIX_FMT_MJPEG, kSubtypeMjpeg, true},
        {V4L2_PIX_FMT_JPEG, kSubtypeMjpeg, true},
        {V4L2_PIX_FMT_YUYV, kSubtypeYuy2, true},
        {V4L2_PIX_FMT_NV12, kSubtypeNv12, true},
        {V4L2_PIX_FMT_XBGR32, kSubtypeRgb32, true},
        {V4L2_PIX_FMT_BGR32, kSubtypeRgb32, true},
        {V4L2_PIX_FMT_ABGR32, kSubtypeArgb32, true},
        // Other byte orders and formats keep their own code, which is never accepted.
        {V4L2_PIX_FMT_RGB32, V4L2_PIX_FMT_RGB32, false},
        {V4L2_PIX_FMT_UYVY, V4L2_PIX_FMT_UYVY, false},
        {V4L2_PIX_FMT_H264, V4L2_PIX_FMT_H264, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(v4l2::subtypeForPixelFormat(c.pixelFormat), c.subtype) << c.pixelFormat;
        EXPECT_EQ(isAcceptedSubtype(v4l2::subtypeForPixelFormat(c.pixelFormat)), c.accepted)
            << c.pixelFormat;
    }
    // Bytes in one row without padding, at 640 pixels: YUY2 takes 2 bytes a pixel (1280), RGB32
    // takes 4 (2560), and NV12 counts its luma plane with 1 (640). MJPEG is compressed and has no
    // fixed row length, hence no value.
    EXPECT_EQ(v4l2::packedRowBytes(kSubtypeYuy2, 640), 1280u);
    EXPECT_EQ(v4l2::packedRowBytes(kSubtypeNv12, 640), 640u);
    EXPECT_EQ(v4l2::packedRowBytes(kSubtypeRgb32, 640), 2560u);
    EXPECT_EQ(v4l2::packedRowBytes(kSubtypeMjpeg, 640), std::nullopt);
}

TEST(V4l2Formats, IntervalsBecomeRates) {
    // V4L2 gives the seconds per frame, the capture types frames per second, so the fraction is
    // turned over: 1001/30000 becomes 30000/1001, about 29.970.
    const NativeType ntsc =
        v4l2::nativeTypeOf(V4L2_PIX_FMT_YUYV, {1280, 720}, FrameInterval{1001, 30000});
    EXPECT_EQ(ntsc.subtype, kSubtypeYuy2);
    EXPECT_TRUE(ntsc.hasFrameSize && ntsc.hasFrameRate);
    const VideoMode mode{ntsc.width,           ntsc.height,  ntsc.rateNumerator,
                         ntsc.rateDenominator, ntsc.subtype, 0};
    // The key keeps three decimals and the subtype in hex, where 32595559 is the character code of
    // YUY2 read as a little-endian number. The label rounds to one decimal, so 29.970 shows as
    // 30.0.
    EXPECT_EQ(modeKey(mode), "1280x720@29.970-32595559");
    EXPECT_EQ(modeLabel(mode), "1280x720@30.0 YUY2");
    const NativeType unknownRate = v4l2::nativeTypeOf(V4L2_PIX_FMT_MJPEG, {640, 480}, std::nullopt);
    EXPECT_FALSE(unknownRate.hasFrameRate);  // left out of the mode list
}

TEST(V4l2Formats, SteppedRangesOfferTheLargestAndTheCommonSizes) {
    struct Case {
        FrameSize smallest, largest, step;
        std::vector<FrameSize> expected;
    };
    // The largest size comes first and isn't repeated among the common ones. In the second row
    // 640x480 is one step above the smallest, while 800x600 lies one and a half steps above it and
    // drops out, and 1280x960 is too high. A zero step with equal ends gives that one size, and a
    // smallest size above the largest gives none.
    const Case cases[] = {
        {{160, 120},
         {1920, 1080},
         {1, 1},
         {{1920, 1080}, {320, 240}, {640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1280, 960}}},
        {{320, 240}, {1280, 720}, {320, 240}, {{1280, 720}, {320, 240}, {640, 480}}},
        {{640, 480}, {640, 480}, {0, 0}, {{640, 480}}},
        {{640, 480}, {320, 240}, {1, 1}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<FrameSize>& expected = c.expected;
        const auto got = v4l2::sizesInRange(c.smallest, c.largest, c.step);
        // Sizes are compared first, and a mismatch ends the test, so the loop below can't index
        // past the expected list.
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i], expected[i]) << i;
        }
    }
}

TEST(V4l2Formats, SteppedIntervalsOfferTheFastestAndTheCommonRates) {
    struct Case {
        FrameInterval shortest, longest, step;
        std::vector<std::uint32_t> rates;  // 1/interval, fastest first
    };
    // A zero step lets through the common rates between the two ends. With steps of 1/30, 1/15 is
    // one step past the shortest interval and 1/5 is five, so both stay. The longest interval
    // isn't added by itself: that row ends at 5 although 1/1 is allowed.
    const Case cases[] = {
        {{1, 60}, {1, 5}, {0, 1}, {60, 30, 25, 20, 15, 10, 5}},
        {{1, 30}, {1, 1}, {1, 30}, {30, 15, 10, 5}},  // 1/25 and 1/20 are not on 1/30 steps
        {{1, 30}, {1, 10}, {0, 1}, {30, 25, 20, 15, 10}},
        {{1, 10}, {1, 30}, {0, 1}, {}},  // inverted range
    };
    for (const Case& c : cases) {
        const auto got = v4l2::intervalsInRange(c.shortest, c.longest, c.step);
        std::vector<std::uint32_t> rates;
        for (const FrameInterval& interval : got) {
            // The denominator equals the rate only while the numerator is 1, so this must hold
            // before it is stored.
            ASSERT_EQ(interval.numerator, 1u);
            rates.push_back(interval.denominator);
        }
        EXPECT_EQ(rates, c.rates);
    }
}

TEST(V4l2SourceReader, ReaderConfigurationsMapOntoV4l2) {
    struct Case {
        const char* configuration;
        bool recordPriority;
        unsigned buffers;
        bool newestOnly;
        bool readIo;
    };
    const Case cases[] = {
        {"低延迟原生", true, 2, true, false},
        {"原生兼容", false, 4, false, false},
        {"驱动兼容", false, 4, false, true},
    };
    for (const Case& c : cases) {
        const auto configuration =
            std::find_if(kReaderConfigurations.begin(), kReaderConfigurations.end(),
                         [&](const ReaderConfiguration& entry) {
                             // Building a std::string makes the comparison look at the text; two
                             // plain character pointers would be compared by address.
                             return std::string(entry.name) == c.configuration;
                         });
        // Stops the test when the name is not in the table, since the end iterator must not be
        // dereferenced below.
        ASSERT_NE(configuration, kReaderConfigurations.end());
        const V4l2ReaderPlan plan = planFor(configuration->settings);
        EXPECT_EQ(plan.recordPriority, c.recordPriority) << c.configuration;
        EXPECT_EQ(plan.bufferCount, c.buffers) << c.configuration;
        EXPECT_EQ(plan.newestOnly, c.newestOnly) << c.configuration;
        EXPECT_EQ(plan.allowReadIo, c.readIo) << c.configuration;
    }
}

TEST(V4l2Helpers, TimestampsInTicks) {
    timeval time{};
    time.tv_sec = 12;
    time.tv_usec = 345678;
    // Ticks are 100 ns: 12 s give 120,000,000 and 345,678 µs give 3,456,780, together 123,456,780.
    EXPECT_EQ(v4l2::timestampTicks(time), 123'456'780u);
}

}  // namespace
}  // namespace lumenfold
