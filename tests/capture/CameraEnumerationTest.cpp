/*
 * Checks how cameras and their video modes are listed, named and recommended, using a scripted
 * directory in place of real devices. Enumeration opens the camera behind a link, walks its native
 * types, drops the unusable ones and duplicates, sorts the rest and shuts the source down again,
 * also after a failure. recommendModeIndex then picks an entry of that sorted list. The directory
 * counts opened sources, shut down sources and live readers, so each scenario can also show that
 * nothing stays open. Failures arrive as exceptions whose text names the step and the code.
 */
#include "capture/CameraEnumeration.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/CaptureStatus.h"
#include "tests/capture/ScriptedCameraDirectory.h"

namespace lumenfold {
namespace {

using test::ScriptedCameraDirectory;
using test::videoType;

// The four characters are stored with the first in the lowest byte: 0x48 is 'H' and 0x34 is '4'.
constexpr VideoSubtype kH264 = 0x34363248u;  // 'H264', offered by some cameras, not converted

std::vector<std::string> labels(const std::vector<VideoMode>& modes) {
    std::vector<std::string> out;
    for (const VideoMode& mode : modes) {
        out.push_back(modeLabel(mode));
    }
    return out;
}

// Catches only the given exception type; another type escapes and fails the test. If nothing is
// thrown, the placeholder text fails the caller's comparison.
template <typename Exception>
std::string thrownText(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

TEST(VideoMode, NamesLabelsAndKeys) {
    struct Case {
        VideoMode mode;
        const char* label;
        const char* key;
    };
    // The label rounds the rate to one decimal for people, while the key keeps three and adds the
    // subtype in hex. 30000/1001 is 29.97003, so the label says 30.0 and the key 29.970. RGB32 and
    // ARGB32 share a label but not a key. A zero denominator gives the rate 0 instead of a
    // division by zero.
    const Case cases[] = {
        {{1920, 1080, 30, 1, kSubtypeMjpeg, 0},
         "1920x1080@30.0 MJPEG",
         "1920x1080@30.000-47504A4D"},
        {{1280, 720, 30000, 1001, kSubtypeYuy2, 3},
         "1280x720@30.0 YUY2",
         "1280x720@29.970-32595559"},
        {{640, 480, 15, 2, kSubtypeNv12, 0}, "640x480@7.5 NV12", "640x480@7.500-3231564E"},
        {{640, 480, 30, 0, kSubtypeRgb32, 0}, "640x480@0.0 RGB32", "640x480@0.000-00000016"},
        {{640, 480, 30, 1, kSubtypeArgb32, 0}, "640x480@30.0 RGB32", "640x480@30.000-00000015"},
        {{640, 480, 30, 1, kH264, 0}, "640x480@30.0 其他", "640x480@30.000-34363248"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(modeLabel(c.mode), c.label);
        EXPECT_EQ(modeKey(c.mode), c.key);
    }
    EXPECT_FALSE(isAcceptedSubtype(kH264));
    EXPECT_TRUE(isAcceptedSubtype(kSubtypeArgb32));
}

TEST(EnumerateCameras, NamelessNamedAndLinklessLeftOut) {
    ScriptedCameraDirectory directory;
    // The entry without a name stays and gets a substitute name. The one with an empty link is
    // dropped, although it has a name.
    directory.devices = {{"USB Camera", "/dev/v4l/by-id/usb-cam-video-index0", {}},
                         {std::nullopt, "/dev/video2", {}},
                         {"Broken", "", {}}};
    const std::vector<CameraInfo> cameras = enumerateCameras(directory);
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].name, "USB Camera");
    EXPECT_EQ(cameras[0].symbolicLink, "/dev/v4l/by-id/usb-cam-video-index0");
    EXPECT_EQ(cameras[1].name, "未命名摄像头");
    EXPECT_EQ(cameras[1].symbolicLink, "/dev/video2");

    // A failed scan throws instead of returning an empty list, so it cannot be mistaken for having
    // no cameras. EACCES is 13, hence 0x8007000D.
    directory.listFailure =
        MediaStatus::failure("Scan video device nodes", statusFromErrno(EACCES));
    EXPECT_EQ(thrownText<std::runtime_error>([&] { enumerateCameras(directory); }),
              "Scan video device nodes failed: 0x8007000D");
}

TEST(EnumerateModes, SortsFiltersDeduplicatesAndRecommends) {
    struct Case {
        const char* what;
        std::vector<NativeType> natives;
        std::vector<std::string> expectedLabels;
        std::size_t recommended;
    };
    // The three unusable types are larger than everything else in their scenario, so one that
    // slipped through would sort to the front and show up in the labels.
    NativeType notVideo = videoType(kSubtypeMjpeg, 4096, 2160, 30);
    notVideo.isVideo = false;
    NativeType noRate = videoType(kSubtypeMjpeg, 4096, 2160, 30);
    noRate.hasFrameRate = false;
    NativeType noSize = videoType(kSubtypeMjpeg, 4096, 2160, 30);
    noSize.hasFrameSize = false;
    // Modes sort by size first and then by rate, both descending, and recommended is an index into
    // that sorted list. In the duplicate scenario 30/1 and 60/2 both give the key rate 30.000, so
    // the second is dropped. 30000/1001 gives 29.970 and stays, which is why the same label
    // appears twice.
    const Case cases[] = {
        {"60 fps MJPEG first and recommended (rule 2)",
         {videoType(kSubtypeMjpeg, 1920, 1080, 30), videoType(kSubtypeMjpeg, 1920, 1080, 60),
          videoType(kSubtypeYuy2, 1920, 1080, 5)},
         {"1920x1080@60.0 MJPEG", "1920x1080@30.0 MJPEG", "1920x1080@5.0 YUY2"},
         0},
        {"4K MJPEG at 30 (rule 1)",
         {videoType(kSubtypeMjpeg, 1920, 1080, 30), videoType(kSubtypeMjpeg, 3840, 2160, 30)},
         {"3840x2160@30.0 MJPEG", "1920x1080@30.0 MJPEG"},
         0},
        {"slow 4K, 1440p at 30 (rule 3)",
         {videoType(kSubtypeMjpeg, 3840, 2160, 10), videoType(kSubtypeMjpeg, 2560, 1440, 30)},
         {"3840x2160@10.0 MJPEG", "2560x1440@30.0 MJPEG"},
         1},
        {"YUY2 only (rule 7)",
         {videoType(kSubtypeYuy2, 640, 480, 30), videoType(kSubtypeYuy2, 1280, 720, 10)},
         {"1280x720@10.0 YUY2", "640x480@30.0 YUY2"},
         0},
        {"same key twice: the first native type wins",
         {videoType(kSubtypeMjpeg, 1280, 720, 30), videoType(kSubtypeMjpeg, 1280, 720, 60, 2),
          videoType(kSubtypeMjpeg, 1280, 720, 30000, 1001)},
         {"1280x720@30.0 MJPEG", "1280x720@30.0 MJPEG"},
         0},
        {"types that cannot be used are left out",
         {notVideo, noRate, noSize, videoType(kH264, 4096, 2160, 30),
          videoType(kSubtypeNv12, 640, 480, 30)},
         {"640x480@30.0 NV12"},
         0},
        {"a zero denominator fails every rate bound",
         {videoType(kSubtypeMjpeg, 1920, 1080, 30, 0), videoType(kSubtypeMjpeg, 1280, 720, 30)},
         {"1920x1080@0.0 MJPEG", "1280x720@30.0 MJPEG"},
         1},
        {"raw 720p at 25 before larger raw (rule 6), RGB32 and ARGB32 both kept",
         {videoType(kSubtypeRgb32, 1280, 720, 25), videoType(kSubtypeArgb32, 1280, 720, 25),
          videoType(kSubtypeYuy2, 2560, 1440, 30)},
         {"2560x1440@30.0 YUY2", "1280x720@25.0 RGB32", "1280x720@25.0 RGB32"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedCameraDirectory directory;
        directory.devices = {{"cam", "cam-link", c.natives}};
        const std::vector<VideoMode> modes = enumerateModes(directory, {"cam", "cam-link"});
        EXPECT_EQ(labels(modes), c.expectedLabels);
        ASSERT_FALSE(modes.empty());
        // The first mode is not always the choice: 3840x2160 at 10 fps sorts first, yet index 1,
        // 2560x1440 at 30 fps, is recommended.
        EXPECT_EQ(recommendModeIndex(modes), c.recommended);
        // Every mode points back at the native type it came from.
        for (const VideoMode& mode : modes) {
            // nativeIndex counts in the camera's own list, before filtering and sorting. In the
            // scenario with the unusable types, the one remaining NV12 mode must carry index 4,
            // not 0.
            ASSERT_LT(mode.nativeIndex, c.natives.size());
            const NativeType& native = c.natives[mode.nativeIndex];
            EXPECT_EQ(native.subtype, mode.subtype);
            EXPECT_EQ(native.width, mode.width);
            EXPECT_EQ(native.rateNumerator, mode.rateNumerator);
            EXPECT_EQ(native.rateDenominator, mode.rateDenominator);
        }
        // One enumeration opens the camera once and has released it by the time it returns.
        EXPECT_EQ(directory.sourcesOpened(), 1);
        EXPECT_EQ(directory.sourcesShutDown(), 1);
        EXPECT_EQ(directory.liveReaders(), 0);
    }
}

TEST(EnumerateModes, NtscRateIsADifferentModeFromThirty) {
    ScriptedCameraDirectory directory;
    directory.devices = {{"cam",
                          "cam-link",
                          {videoType(kSubtypeYuy2, 1280, 720, 30000, 1001),
                           videoType(kSubtypeYuy2, 1280, 720, 30)}}};
    const std::vector<VideoMode> modes = enumerateModes(directory, {"cam", "cam-link"});
    ASSERT_EQ(modes.size(), 2u);
    // The camera offers 29.970 first, but the faster 30.000 moves to the front. Only the keys tell
    // the two apart, as both labels say 30.0.
    EXPECT_EQ(modeKey(modes[0]), "1280x720@30.000-32595559");
    EXPECT_EQ(modeKey(modes[1]), "1280x720@29.970-32595559");
    EXPECT_EQ(modeLabel(modes[1]), "1280x720@30.0 YUY2");
}

TEST(EnumerateModes, FailuresNameTheStepAndShutTheSourceDown) {
    struct Case {
        const char* what;
        std::function<void(ScriptedCameraDirectory&)> script;
        std::string link;
        std::string expected;
        int sourcesOpened;
    };
    // A camera that could not be opened leaves nothing to shut down, so two of the rows expect 0
    // sources. The walk fails after the source was opened, so that row expects 1. Its scripted
    // failure has no step name, and the enumeration supplies its own, "Get native media type".
    const Case cases[] = {
        {"device cannot be opened",
         [](auto& d) {
             d.openFailure = MediaStatus::failure("open video device", statusFromErrno(EBUSY));
         },
         "cam-link", "open video device failed: 0x80070010", 0},
        {"walk fails",
         [](auto& d) {
             d.walkFailureAt = 1;
             d.walkFailure = MediaStatus::failure("", statusFromErrno(EIO));
         },
         "cam-link", "Get native media type failed: 0x80070005", 1},
        {"unknown link", [](auto&) {}, "other", "open device failed: 0x80070002", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedCameraDirectory directory;
        directory.devices = {
            {"cam",
             "cam-link",
             {videoType(kSubtypeMjpeg, 640, 480, 30), videoType(kSubtypeMjpeg, 320, 240, 30)}}};
        c.script(directory);
        EXPECT_EQ(
            thrownText<std::runtime_error>([&] { enumerateModes(directory, {"cam", c.link}); }),
            c.expected);
        EXPECT_EQ(directory.sourcesOpened(), c.sourcesOpened);
        // As many sources are shut down as were opened, also when an exception leaves the
        // function.
        EXPECT_EQ(directory.sourcesShutDown(), c.sourcesOpened);
        EXPECT_EQ(directory.liveReaders(), 0);
    }
    ScriptedCameraDirectory directory;
    // An empty link is a mistake of the caller, so it throws invalid_argument, not the
    // runtime_error used for device failures.
    EXPECT_EQ(thrownText<std::invalid_argument>([&] { enumerateModes(directory, {"cam", ""}); }),
              "camera symbolic link is empty");
}

TEST(RecommendModeIndex, EmptyListIsAnError) {
    // With no modes there is no valid index to return, so callers must check for an empty list
    // first.
    EXPECT_EQ(thrownText<std::invalid_argument>([] { recommendModeIndex({}); }), "no camera modes");
}

TEST(HresultText, OwnTextsSystemTextsOrTheCode) {
    EXPECT_EQ(hresultText(statusFromErrno(ENODEV)), "No such device");
    EXPECT_EQ(hresultText(kStatusEndOfStream), "The end of the stream has been reached.");
    EXPECT_FALSE(hresultText(kStatusBadImage).empty());
    // A code without any known text is shown as its number, so the message is not empty.
    EXPECT_EQ(hresultText(static_cast<StatusCode>(0x8123ABCDu)), "HRESULT 0x8123ABCD");
    // EINVAL is 22, or 0x16.
    EXPECT_EQ(stepFailureText("VIDIOC_S_FMT", statusFromErrno(EINVAL)),
              "VIDIOC_S_FMT failed: 0x80070016");
}

}  // namespace
}  // namespace lumenfold
