/*
 * Checks how a camera frame becomes a photo on disk, through savePhotoPng, which is given a path,
 * and takePhoto, which builds the path from a clock reading and the tracking number. A fake
 * encoder stores the raw pixels behind a text tag, so file contents and sizes can be predicted
 * exactly. Refusals are checked by their message and by what they leave on disk. The tests that
 * limit file size do so in a child process, because the limit and the signal it raises would
 * otherwise hit the test runner itself.
 */
#include "record/PhotoCapture.h"

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <format>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "evidence/EvidenceSearch.h"
#include "tests/support/TempDirectory.h"

namespace lumenfold {
namespace {

namespace fs = std::filesystem;

// Stands in for the image library: "encodes" by copying the pixels behind a tag, or fails.
class CopyEncoder final : public PngEncoder {
  public:
    explicit CopyEncoder(bool fail = false) : fail_(fail) {}
    bool encodeBgra(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                    std::size_t stride, std::vector<std::uint8_t>& png) override {
        if (fail_) {
            return false;
        }
        // The tag carries the size and stride the encoder was given, so a 4 by 4 frame gives
        // "FAKEPNG 4x4/16" and a wrong argument shows up in the file.
        const std::string tag = std::format("FAKEPNG {}x{}/{}\n", width, height, stride);
        png.assign(tag.begin(), tag.end());
        // Reads stride * height bytes, row padding included, so a buffer shorter than that must be
        // refused before the encoder is called.
        png.insert(png.end(), pixels, pixels + stride * height);
        return true;
    }

  private:
    bool fail_;
};

// Captures the flag by value, so the factory stays valid after this call returns and makes a new
// encoder each time it runs.
PngEncoderFactory copyEncoder(bool fail = false) {
    return [fail] { return std::make_unique<CopyEncoder>(fail); };
}

std::shared_ptr<DecodedFrame> frameOf(int width, int height) {
    auto frame = makeBgraFrame(width, height);
    for (std::size_t i = 0; i < frame->pixels.size(); ++i) {
        // Wraps modulo 256. As 7 is odd, 256 neighbouring bytes all differ, so shifted or swapped
        // pixels would not compare equal.
        frame->pixels[i] = static_cast<std::uint8_t>(i * 7);
    }
    return frame;
}

TEST(PhotoCapture, RefusesFramesItCannotRead) {
    test::TempDirectory dir;
    struct Case {
        const char* name;
        int width;
        int height;
        int stride;
        std::size_t bytes;
        bool usable;
    };
    // A frame is usable when both sides are positive, the stride is at least width * 4 and the
    // buffer holds height * stride bytes. Padded rows of 20 need 60 bytes, so 56 is refused
    // although the visible pixels would fit. The last width times 4 is 2^32, which wraps to 0 in
    // 32 bits and would then pass the stride check.
    const Case cases[] = {
        {"packed", 4, 3, 16, 48, true},
        {"padded rows", 4, 3, 20, 60, true},
        {"zero width", 0, 3, 16, 48, false},
        {"zero height", 4, 0, 16, 48, false},
        {"negative height", 4, -3, 16, 48, false},
        {"stride below width x 4", 4, 3, 15, 48, false},
        {"pixels shorter than height x stride", 4, 3, 16, 47, false},
        {"padded rows without the last padding", 4, 3, 20, 56, false},
        {"width above 0x3FFFFFFF", 0x40000000, 1, 16, 48, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedFrame frame;
        frame.width = c.width;
        frame.height = c.height;
        frame.stride = c.stride;
        frame.pixels.assign(c.bytes, 0x5A);
        // A folder of its own for each case lets the check below tell whether this very call
        // created it.
        const fs::path path = dir / c.name / "photo.png";
        // Starts with text in it, so a successful save has to clear the message and not merely
        // leave it alone.
        std::string error = "left over";
        EXPECT_EQ(savePhotoPng(frame, path, error, copyEncoder()), c.usable);
        EXPECT_EQ(error, c.usable ? "" : "当前没有可保存的摄像头画面");
        EXPECT_EQ(fs::exists(path), c.usable);
        if (!c.usable) {
            EXPECT_FALSE(fs::exists(path.parent_path()));  // checked before any folder is made
        }
    }
}

TEST(PhotoCapture, NeverReplacesAnExistingFile) {
    test::TempDirectory dir;
    const auto frame = frameOf(4, 4);
    const fs::path taken = dir.write("photos/a.png", "earlier photo");
    std::string error;
    EXPECT_FALSE(savePhotoPng(*frame, taken, error, copyEncoder()));
    EXPECT_EQ(error, "照片文件已存在，请重新拍照");
    EXPECT_EQ(test::readFile(taken), "earlier photo");

#if !defined(_WIN32)  // Wine and this C++ library make no symbolic links
    // A link to nowhere is something too: writing through it would create its target.
    const fs::path link = dir / "photos/b.png";
    // std::filesystem::exists follows links and reports false for this one, so a test for a taken
    // name that used nothing else would miss it.
    fs::create_symlink(dir / "elsewhere.png", link);
    EXPECT_FALSE(savePhotoPng(*frame, link, error, copyEncoder()));
    EXPECT_EQ(error, "照片文件已存在，请重新拍照");
    EXPECT_FALSE(fs::exists(dir / "elsewhere.png"));
#endif
}

TEST(PhotoCapture, FolderAndEncoderFailures) {
    test::TempDirectory dir;
    const auto frame = frameOf(4, 4);
    std::string error;

    // A plain file where the date folder belongs makes folder creation fail whatever the user's
    // permissions are.
    const fs::path blocker = dir.write("photos/2024-01-02", "a file where a folder goes");
    EXPECT_FALSE(savePhotoPng(*frame, blocker / "SF1/x.png", error, copyEncoder()));
    EXPECT_EQ(error, "无法创建照片目录");

    const fs::path path = dir / "photos/2024-01-03/SF1/x.png";
    // The encoder is asked for after the folder is made, which is why the folder exists although
    // the factory returned null.
    EXPECT_FALSE(savePhotoPng(*frame, path, error, [] { return std::unique_ptr<PngEncoder>(); }));
    EXPECT_EQ(error, "无法初始化照片编码器");
    EXPECT_TRUE(fs::is_directory(path.parent_path()));  // the folder stays
    EXPECT_FALSE(fs::exists(path));

    // The same path is used again after each failure: a leftover file would make the last save
    // fail as already existing.
    EXPECT_FALSE(savePhotoPng(*frame, path, error, copyEncoder(/*fail=*/true)));
    EXPECT_EQ(error, "照片保存失败");
    EXPECT_FALSE(fs::exists(path));

    EXPECT_TRUE(savePhotoPng(*frame, path, error, copyEncoder()));
    EXPECT_EQ(error, "");
    EXPECT_EQ(test::readFile(path),
              "FAKEPNG 4x4/16\n" + std::string(frame->pixels.begin(), frame->pixels.end()));
}

#if !defined(_WIN32)  // file size limits and a killed child (POSIX)
TEST(PhotoCapture, FullDiskLeavesNoPartialFile) {
    test::TempDirectory dir;
    const auto frame = frameOf(256, 256);  // 256 KiB of pixels
    const fs::path path = dir / "photos/d/SF1/full.png";
    std::string error;
    const auto result = test::runInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
        // 64 KiB is a quarter of the pixel data, so the write fails part way through and there is
        // something to clean up.
        const rlimit limit{64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return false;
        }
        // The message is compared inside the child, since what a child process stores in its
        // variables does not reach the parent.
        return !savePhotoPng(*frame, path, error, copyEncoder()) && error == "照片保存失败";
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_directory(path.parent_path()));
}
#endif

#if !defined(_WIN32)  // file size limits and a killed child (POSIX)
TEST(PhotoCapture, AProcessKilledMidWriteLeavesNoPhotoUnderItsEvidenceName) {
    test::TempDirectory dir;
    const auto frame = frameOf(256, 256);  // 256 KiB of pixels
    // A fixed clock tells the parent which name the child was writing, and gives the later photo
    // that same name.
    const WallClock clock = [] { return test::localTime(2024, 1, 2, 10, 0, 0, 5); };
    const fs::path photo = dir / "photos/2024-01-02/SF1/20240102-100000-005_SF1.png";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Past 64 KiB the kernel kills the process in the middle of its write, as a kill -9
        // or a power cut would.
        const rlimit noCore{0, 0};
        const rlimit limit{64 * 1024, 64 * 1024};
        // An ignored signal stays ignored across fork, and the write would then fail with an error
        // instead of killing the child.
        std::signal(SIGXFSZ, SIG_DFL);
        if (::setrlimit(RLIMIT_CORE, &noCore) != 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(3);
        }
        takePhoto(frame, dir.path(), "SF1", copyEncoder(), clock);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that exits by itself was not killed: status 3 means the limits could not be set, 0
    // that the photo was finished.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

    EXPECT_FALSE(fs::exists(photo));
    // What the kill left is a hidden file being written, which the query does not list.
    for (const std::string& name : test::entryNames(photo.parent_path())) {
        EXPECT_TRUE(name.starts_with('.')) << name;
    }
    EXPECT_TRUE(searchEvidence(dir.path(), "SF1", {}, 0).empty());

    // The next photo of that moment is saved whole.
    const PhotoOutcome next = takePhoto(frame, dir.path(), "SF1", copyEncoder(), clock);
    EXPECT_TRUE(next.saved) << next.error;
    // The tag has 21 bytes and the pixels 262144, so a whole file has 262165.
    EXPECT_EQ(test::readFile(photo).size(),
              std::string("FAKEPNG 256x256/1024\n").size() + frame->pixels.size());
}
#endif

TEST(PhotoCapture, PhotoMomentNamesFromOneClockReading) {
    test::TempDirectory dir;
    const auto frame = frameOf(8, 6);
    // A second reading after midnight would move the stamp into the next day.
    const WallClock clock = test::sequenceClock(
        {test::localTime(2024, 1, 1, 23, 59, 59, 999), test::localTime(2024, 1, 2, 0, 0, 0, 5)});
    const PhotoOutcome first = takePhoto(frame, dir.path(), "SF1", copyEncoder(), clock);
    EXPECT_TRUE(first.saved);
    EXPECT_EQ(first.path, dir / "photos/2024-01-01/SF1/20240101-235959-999_SF1.png");
    EXPECT_TRUE(fs::is_regular_file(first.path));
    EXPECT_EQ(first.error, "");
    EXPECT_EQ(first.statusText, "拍照完成：SF1");

    // Two photos in the same millisecond: the second is refused, the first kept.
    const WallClock same = [] { return test::localTime(2024, 1, 1, 23, 59, 59, 999); };
    // A 2 by 2 frame would give a file of 30 bytes, against 207 for the first photo, so the size
    // check below would notice a replacement.
    const PhotoOutcome second = takePhoto(frameOf(2, 2), dir.path(), "SF1", copyEncoder(), same);
    EXPECT_FALSE(second.saved);
    EXPECT_EQ(second.statusText, "照片保存失败：照片文件已存在，请重新拍照");
    EXPECT_EQ(test::readFile(first.path).size(),
              std::string("FAKEPNG 8x6/32\n").size() + 8 * 6 * 4);

    // The number becomes a folder name, so one that climbs out of the date folder is refused with
    // the folder message.
    const PhotoOutcome unsafe = takePhoto(frame, dir.path(), "../SF1", copyEncoder(), same);
    EXPECT_FALSE(unsafe.saved);
    EXPECT_EQ(unsafe.statusText, "照片保存失败：无法创建照片目录");

    // Uses a new number because the folder of SF1 already exists and could not show that a null
    // frame is refused before any folder is made.
    const PhotoOutcome noFrame = takePhoto(nullptr, dir.path(), "SF2", copyEncoder(), same);
    EXPECT_FALSE(noFrame.saved);
    EXPECT_EQ(noFrame.statusText, "照片保存失败：当前没有可保存的摄像头画面");
    EXPECT_FALSE(fs::exists(dir / "photos/2024-01-01/SF2"));
}

}  // namespace
}  // namespace lumenfold
