/*
 * Pins down how a typed folder becomes the data directory: a volume root gains a Lumenfold
 * subfolder unless it is already the current directory or holds videos, and other text passes
 * through as typed. Root detection and textual comparison are tested first, chooseDataDirectory
 * after them. It takes the root test as a callable, so a temporary folder can stand for a volume
 * without a real mount.
 */
#include "settings/DataDirectoryChoice.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDirectory.h"

namespace lumenfold {
namespace {

namespace fs = std::filesystem;

TEST(DataDirectoryChoiceTest, RootAndMountPoints) {
    EXPECT_TRUE(isVolumeRoot("/"));
    test::TempDirectory directory;
    EXPECT_FALSE(isVolumeRoot(directory.makeDirectory("plain")));
    EXPECT_FALSE(isVolumeRoot(directory / "missing"));
    EXPECT_FALSE(isVolumeRoot("relative"));
    // /proc is its own file system wherever these tests run.
    EXPECT_TRUE(isVolumeRoot("/proc"));
}

TEST(DataDirectoryChoiceTest, SameText) {
    EXPECT_TRUE(sameDataDirectoryText("/", "//"));
    EXPECT_TRUE(sameDataDirectoryText("/mnt//usb/", "/mnt/usb"));
    // Text alone decides, case included: "/mnt/usb/." names the same directory on disk as
    // "/mnt/usb" and still counts as different.
    EXPECT_FALSE(sameDataDirectoryText("/mnt/usb", "/mnt/USB"));
    EXPECT_FALSE(sameDataDirectoryText("/mnt/usb", "/mnt/usb/."));
}

TEST(DataDirectoryChoiceTest, VolumeRootGetsAStoreFolderUnlessItIsOneAlready) {
    test::TempDirectory directory;
    const fs::path volume = directory.makeDirectory("volume");
    const std::string v = volume.string();
    // The temporary folder plays a mounted volume.
    const VolumeRootTest isRoot = [&](const fs::path& path) {
        // fs::path compares element by element, so a path with a trailing separator is not equal
        // to volume. The case typed as v + "/" therefore needs the separator gone before this test
        // is asked.
        return path == "/" || path == volume;
    };
    struct Case {
        const char* name;
        std::string text;
        std::string current;
        bool holdsVideos;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"an ordinary folder is taken as typed", v + "/store", "/data", false, v + "/store"},
        {"a relative text is taken as typed", "data", "/data", false, "data"},
        {"a new volume root gets Lumenfold", v, "/data", false, v + "/Lumenfold"},
        {"also typed with a trailing separator", v + "/", "/data", false, v + "/Lumenfold"},
        {"the current data directory stays", v, v, false, v},
        {"the current data directory, written differently", v + "//", v + "/", false, v + "//"},
        {"a volume that holds videos is a store", v, "/data", true, v},
        {"a dotted path is not the root by name", v + "/.", "/data", false, v + "/."},
        {"the root of everything", "/", "/data", false, "/Lumenfold"},
        {"the root as the current data directory", "/", "/", false, "/"},
        {"the root written twice", "//", "/", false, "//"},
    };
    for (const Case& c : cases) {
        // The cases share one folder; a videos entry left by an earlier one would make the next
        // look like a store.
        fs::remove_all(volume / "videos");
        if (c.holdsVideos) {
            fs::create_directory(volume / "videos");
        }
        EXPECT_EQ(chooseDataDirectory(c.text, c.current, isRoot), c.expected) << c.name;
    }
    // Any entry named videos counts, a file too.
    fs::remove_all(volume / "videos");
    directory.write("volume/videos", "");
    EXPECT_EQ(chooseDataDirectory(v, "/data", isRoot), v);
}

TEST(DataDirectoryChoiceTest, UndeterminableVideosEntryKeepsTheRoot) {
    test::TempDirectory directory;
    const fs::path volume = directory.makeDirectory("volume");
    // With no permissions on the volume, looking up videos inside it fails instead of answering
    // "not there". The typed root must then be kept, as the volume may be a store.
    directory.restrict("volume", fs::perms::none);
    directory.makeDirectory("probe");
    directory.restrict("probe", fs::perms::none);
    std::string chosen;
    const bool ran = test::runWithPermissionChecks(directory / "probe", [&] {
        chosen = chooseDataDirectory(volume.string(), "/data",
                                     [&](const fs::path& path) { return path == volume; });
    });
    if (!ran) {
        GTEST_SKIP() << "permission checks cannot be enforced here";
    }
    EXPECT_EQ(chosen, volume.string());
}

}  // namespace
}  // namespace lumenfold
