/*
 * Checks on real files that publishing a video never overwrites one already there, and that the
 * sync helpers report a missing file.
 */
#include "record/FilePublish.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "tests/support/TempDirectory.h"

namespace lumenfold {
namespace {

TEST(RenameWithoutReplacing, MovesOntoAFreeNameOnly) {
    test::TempDirectory temp;
    const auto staged = temp.write("a/.staged.tmp", "new video");
    const auto finished = temp.write("a/finished.mp4", "finished evidence");

    // On a refusal both files must keep their content, so that no evidence is lost and the staged
    // video can go to another name.
    EXPECT_EQ(renameWithoutReplacing(staged, finished), statusFromErrno(EEXIST));
    EXPECT_EQ(test::readFile(finished), "finished evidence");
    EXPECT_EQ(test::readFile(staged), "new video");

    const auto free = temp / "a" / "free.mp4";
    EXPECT_EQ(renameWithoutReplacing(staged, free), kStatusOk);
    EXPECT_EQ(test::readFile(free), "new video");
    EXPECT_FALSE(std::filesystem::exists(staged));

    // A missing source gives its own code, distinct from a taken name.
    EXPECT_EQ(renameWithoutReplacing(temp / "a" / "missing", temp / "a" / "other.mp4"),
              statusFromErrno(ENOENT));
    EXPECT_EQ(syncFile(free), kStatusOk);
    EXPECT_EQ(syncDirectory(temp / "a"), kStatusOk);
    EXPECT_EQ(syncFile(temp / "a" / "missing"), statusFromErrno(ENOENT));
}

}  // namespace
}  // namespace lumenfold
