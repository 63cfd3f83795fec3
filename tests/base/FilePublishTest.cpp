/*
 * Checks how finished files reach their final names: content is written to a temporary file beside
 * the target and then renamed onto it, so a reader sees a whole file or none. A StagingFile owns
 * its temporary file from creation until publish or destruction, and remembers the first failure,
 * which later calls return again. Most scenarios put the object in a block of its own, so that its
 * destructor has run before the folder is listed. Each rename exists in a variant that refuses a
 * taken name with EEXIST and one that replaces it.
 */
#include "base/FilePublish.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/PathText.h"
#include "base/ProcessId.h"
#include "tests/support/TempDirectory.h"

namespace lumenfold {
namespace {

namespace fs = std::filesystem;

TEST(RenameWithoutReplacing, MovesOntoAFreeNameOnly) {
    test::TempDirectory temp;
    const auto staged = temp.write("a/.staged.tmp", "new video");
    const auto finished = temp.write("a/finished.mp4", "finished evidence");

    // The refusal has to come from the rename itself and leave both files as they were, so that
    // the caller can still retry under another name.
    EXPECT_EQ(renameWithoutReplacing(staged, finished), statusFromErrno(EEXIST));
    EXPECT_EQ(test::readFile(finished), "finished evidence");
    EXPECT_EQ(test::readFile(staged), "new video");

    const auto free = temp / "a" / "free.mp4";
    EXPECT_EQ(renameWithoutReplacing(staged, free), kStatusOk);
    EXPECT_EQ(test::readFile(free), "new video");
    EXPECT_FALSE(std::filesystem::exists(staged));

    // The target name is free here, so the error can only concern the missing source.
    EXPECT_EQ(renameWithoutReplacing(temp / "a" / "missing", temp / "a" / "other.mp4"),
              statusFromErrno(ENOENT));
    EXPECT_EQ(syncFile(free), kStatusOk);
    EXPECT_EQ(syncDirectory(temp / "a"), kStatusOk);
    EXPECT_EQ(syncFile(temp / "a" / "missing"), statusFromErrno(ENOENT));
}

TEST(Publish, TheReplacingAndTheNonReplacingVariant) {
    test::TempDirectory temp;
    const fs::path target = temp.write("a/settings.ini", "old");
    const fs::path first = temp.write("a/first.tmp", "new");
    EXPECT_EQ(publishWithoutReplacing(first, target), statusFromErrno(EEXIST));
    EXPECT_EQ(test::readFile(target), "old");
    EXPECT_EQ(test::readFile(first), "new");  // stays where it was

    // The same source that was refused above now wins: the old content is gone and the temporary
    // name no longer exists.
    EXPECT_EQ(publishReplacing(first, target), kStatusOk);
    EXPECT_EQ(test::readFile(target), "new");
    EXPECT_FALSE(fs::exists(first));

    const fs::path second = temp.write("a/second.tmp", "other");
    EXPECT_EQ(publishWithoutReplacing(second, temp / "a" / "fresh.ini"), kStatusOk);
    EXPECT_EQ(test::readFile(temp / "a" / "fresh.ini"), "other");
    // A missing source is reported as ENOENT even though replacing the target would be allowed.
    EXPECT_EQ(publishReplacing(temp / "a" / "gone.tmp", target), statusFromErrno(ENOENT));
}

TEST(StagingFile, HiddenBesideItsTargetAndUniqueInTheProcess) {
    const fs::path target = "/data/photos/2024-06-01/SF1/20240601-100000-000_SF1.png";
    const fs::path a = stagingPathFor(target);
    const fs::path b = stagingPathFor(target);
    // Two writers heading for the same target must not share a temporary file, so two calls with
    // equal input give different paths.
    EXPECT_NE(a, b);
    for (const fs::path& staging : {a, b}) {
        // The same folder means the same file system, which a rename needs to be a single step.
        EXPECT_EQ(staging.parent_path(), target.parent_path());
        const std::string name = staging.filename().string();
        // The leading dot hides the file on Unix. The process id keeps apart processes that work
        // in the same folder, and what follows the hyphen tells apart the calls within one
        // process.
        EXPECT_TRUE(name.starts_with(".20240601-100000-000_SF1.png." +
                                     std::to_string(currentProcessId()) + "-"))
            << name;
        EXPECT_TRUE(name.ends_with(".tmp")) << name;
    }
}

TEST(StagingFile, PublishesWholeOrLeavesNothing) {
    test::TempDirectory temp;
    const fs::path folder = temp.makeDirectory("photos");
    const fs::path target = folder / "photo.png";
    {
        StagingFile file = StagingFile::besideTarget(target);
        ASSERT_EQ(file.status(), kStatusOk);
        EXPECT_TRUE(fs::exists(file.path()));
        EXPECT_EQ(file.write("part one, "), kStatusOk);
        EXPECT_FALSE(fs::exists(target));  // nothing under the final name while it is written
        EXPECT_EQ(file.write(std::string("part two")), kStatusOk);
        EXPECT_EQ(file.publish(target), kStatusOk);
    }
    EXPECT_EQ(test::readFile(target), "part one, part two");
    // The folder holds the target alone, so publishing left no temporary name behind.
    EXPECT_EQ(test::entryNames(folder), std::vector<std::string>{"photo.png"});

    // A taken name: refused, the temporary file removed, the existing file untouched.
    {
        StagingFile file = StagingFile::besideTarget(target);
        file.write("a second photo");
        // The write succeeded, so EEXIST comes from the publishing step. The destructor then
        // removes the temporary file that could not be moved.
        EXPECT_EQ(file.publish(target), statusFromErrno(EEXIST));
    }
    EXPECT_EQ(test::readFile(target), "part one, part two");
    EXPECT_EQ(test::entryNames(folder), std::vector<std::string>{"photo.png"});

    // The replacing variant.
    {
        StagingFile file = StagingFile::besideTarget(target);
        file.write("replaced");
        EXPECT_EQ(file.publishReplacing(target), kStatusOk);
    }
    EXPECT_EQ(test::readFile(target), "replaced");
    EXPECT_EQ(test::entryNames(folder), std::vector<std::string>{"photo.png"});

    // Dropped without publishing (an error path): removed.
    {
        StagingFile file = StagingFile::besideTarget(target);
        file.write("abandoned");
        // Ownership of the temporary file moves along. Both objects are alive at the next check,
        // and both destructors run at the end of the block, where the file must disappear.
        StagingFile moved = std::move(file);
        EXPECT_TRUE(fs::exists(moved.path()));
    }
    EXPECT_EQ(test::entryNames(folder), std::vector<std::string>{"photo.png"});
}

TEST(StagingFile, AnExistingNameIsNeitherOpenedNorRemoved) {
    test::TempDirectory temp;
    const fs::path taken = temp.write("desktop/{GUID}.tmp", "someone else's file");
    {
        // The file is created only if the name is free. The failed creation is kept as the status,
        // and write and publish return that EEXIST instead of touching the disk.
        StagingFile file = StagingFile::at(taken, 0755);
        EXPECT_EQ(file.status(), statusFromErrno(EEXIST));
        EXPECT_EQ(file.descriptor(), -1);
        EXPECT_EQ(file.write("x"), statusFromErrno(EEXIST));
        EXPECT_EQ(file.publish(temp / "desktop/Lumenfold.desktop"), statusFromErrno(EEXIST));
    }
    // The destructor removes only a file that the object created itself, so this one survives with
    // its content.
    EXPECT_EQ(test::readFile(taken), "someone else's file");
    EXPECT_FALSE(fs::exists(temp / "desktop/Lumenfold.desktop"));

#if !defined(_WIN32)
    // The mode asked for (before the umask) reaches the published file.
    const mode_t mask = ::umask(022);
    {
        StagingFile file = StagingFile::at(temp / "desktop/launcher.tmp", 0755);
        file.write("[Desktop Entry]\n");
        EXPECT_EQ(file.publish(temp / "desktop/Lumenfold.desktop"), kStatusOk);
    }
    ::umask(mask);
    struct stat info{};
    ASSERT_EQ(::stat((temp / "desktop/Lumenfold.desktop").c_str(), &info), 0);
    // The umask 022 clears the write bits of group and others, which 0755 does not have, so 0755 &
    // ~022 stays 0755. The mask 0777 drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
#endif
}

// Folder and file names in Chinese: UTF-8 text in, the same names on the disk and back.
TEST(Publish, ChineseNamesReachTheDiskAsWritten) {
    test::TempDirectory temp;
    const std::string folder = "\xE8\xAF\x81\xE6\x8D\xAE";        // 证据
    const std::string name = "\xE8\xBF\x90\xE5\x8D\x95-SF1.mp4";  // 运单-SF1.mp4
    // The names go through pathFromUtf8 because a path built straight from a narrow string is read
    // in the native encoding, which on Windows need not be UTF-8.
    const fs::path target = temp.path() / pathFromUtf8(folder) / pathFromUtf8(name);
    fs::create_directories(target.parent_path());
    StagingFile file = StagingFile::besideTarget(target);
    ASSERT_EQ(file.status(), kStatusOk);
    EXPECT_EQ(utf8FromPath(file.path().parent_path().filename()), folder);
    file.write("video");
    ASSERT_EQ(file.publish(target), kStatusOk);
    EXPECT_EQ(test::entryNames(temp.path()), std::vector<std::string>{folder});
    EXPECT_EQ(test::entryNames(target.parent_path()), std::vector<std::string>{name});
    EXPECT_EQ(test::readFile(target), "video");
    // Published again without replacing: the name is taken.
    StagingFile second = StagingFile::besideTarget(target);
    second.write("other");
    EXPECT_EQ(second.publish(target), statusFromErrno(EEXIST));
    EXPECT_EQ(test::readFile(target), "video");
}

#if !defined(_WIN32)
// The size limit and the signal setting apply to a whole process, and a lowered hard limit cannot
// be raised again without privilege. They are therefore set in a child process, and the other
// tests keep their own limits.
TEST(StagingFile, AFailedWriteRemovesTheTemporaryFileAndPublishesNothing) {
    test::TempDirectory temp;
    const fs::path target = temp / "photos" / "big.png";
    fs::create_directories(target.parent_path());
    const auto result = test::runInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return false;
        }
        StagingFile file = StagingFile::besideTarget(target);
        // 64 KiB against a limit of 4096 bytes: the kernel may accept the first 4096 bytes and
        // fail only on the next attempt, so a short write must not count as success.
        const StatusCode written = file.write(std::string(64 * 1024, 'p'));
        // Publishing returns the earlier write error, so a truncated file does not get the final
        // name.
        const StatusCode published = file.publish(target);
        return written == statusFromErrno(EFBIG) && published == statusFromErrno(EFBIG);
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
    // Neither the target nor the temporary file is left in the folder.
    EXPECT_TRUE(test::entryNames(target.parent_path()).empty());
}
#endif

}  // namespace
}  // namespace lumenfold
