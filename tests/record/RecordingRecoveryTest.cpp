/*
 * Tests how recordings left in the data directory's tmp folder after an interruption are turned
 * into evidence videos, removed, set aside or left in place. A fixture writes leftovers as
 * one-line text files into a temporary directory, and a fake media layer parses that text instead
 * of real MP4 data. The tests then run recovery and check the returned results against the files
 * on disk. The fake media and the set of running writers are shared with the recovery services, so
 * a test can change them between two runs. Each further run over the same directory stands for
 * another program start.
 */
#include "record/RecordingRecovery.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <format>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "evidence/EvidenceSearch.h"
#include "tests/support/TempDirectory.h"

namespace lumenfold {
namespace {

namespace fs = std::filesystem;
using test::localTime;

// A temporary recording as the fake media reads it: "LEFTOVER title=T created=S frames=N",
// S in seconds since 1970 (0: no creation time). Anything else has no readable header.
std::string leftoverText(const std::string& title, std::int64_t created, int frames) {
    return std::format("LEFTOVER title={} created={} frames={}", title, created, frames);
}

// Drops fractions of a second, so only a time on a whole second survives the trip through the
// leftover text and back unchanged. The comparison of the copied creation time with the original
// relies on that.
std::int64_t secondsOf(std::chrono::system_clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

// Reads the text above; the copy is the text behind "COPY ", claimed like the real one.
class FakeMedia final : public LeftoverMedia {
  public:
    std::optional<LeftoverTags> readTags(const fs::path& file) override {
        // Counted before parsing, so a file without a readable header counts as a read too.
        ++tagReads;
        const auto fields = parse(file);
        if (!fields) {
            return std::nullopt;
        }
        LeftoverTags tags;
        tags.title = fields->at("title");
        // A value of 0 leaves creationTime as LeftoverTags initialises it, which is how a test
        // gets a leftover without a creation time.
        if (const std::int64_t created = std::stoll(fields->at("created")); created != 0) {
            tags.creationTime =
                std::chrono::system_clock::time_point(std::chrono::seconds(created));
        }
        return tags;
    }

    StatusCode salvageToFastStart(const fs::path& from, const fs::path& to, const Mp4Tags& tags,
                                  std::uint64_t& videoFrames) override {
        // Reset first, so every failure return below reports zero frames.
        videoFrames = 0;
        // Claims the name as the real copy does: never over an existing file.
        if (fs::exists(fs::symlink_status(to))) {
            return statusFromErrno(EEXIST);
        }
        // Opening the stream creates an empty file, and the temporary closes it at once. From here
        // on the name is taken, even when the configured failure is returned next.
        if (!std::ofstream(to, std::ios::binary)) {
            return statusFromErrno(EACCES);
        }
        if (isFailure(salvageFailure)) {
            return salvageFailure;  // the claimed name is left for the caller, as documented
        }
        const auto fields = parse(from);
        // The copy holds both the source text and the title passed in, so one comparison shows
        // which file was copied and under which title.
        test::writeFile(to, "COPY " + test::readFile(from) + " as " + tags.title);
        videoFrames = static_cast<std::uint64_t>(std::stoi(fields->at("frames")));
        // Reached only on success, so a failed copy adds no entry here.
        copiedTags.push_back(tags);
        return kStatusOk;
    }

    int tagReads = 0;
    StatusCode salvageFailure = kStatusOk;
    std::vector<Mp4Tags> copiedTags;

  private:
    // Splits on whitespace, so a title in the test text must not contain blanks. For "LEFTOVER
    // title=SF1 created=0 frames=5" the map is title to SF1, created to 0 and frames to 5. A file
    // whose first word is not LEFTOVER, or that has no word at all, gives nullopt.
    static std::optional<std::map<std::string, std::string>> parse(const fs::path& file) {
        std::istringstream in(test::readFile(file));
        std::string word;
        if (!(in >> word) || word != "LEFTOVER") {
            return std::nullopt;
        }
        std::map<std::string, std::string> fields;
        while (in >> word) {
            const std::size_t equals = word.find('=');
            fields[word.substr(0, equals)] = word.substr(equals + 1);
        }
        return fields;
    }
};

class RecordingRecoveryTest : public ::testing::Test {
  protected:
    RecordingRecoveryTest() {
        services.media = media;
        // Looks the pid up in runningWriters at call time, so a test may add or clear pids after
        // the fixture is built. The time argument is ignored.
        services.writerMayBeRunning = [this](long long pid, std::chrono::system_clock::time_point) {
            return runningWriters.contains(pid);
        };
    }

    // A temporary recording of process pid, last written at lastWrite.
    fs::path leftover(const std::string& stamp, long long pid, const std::string& content,
                      std::chrono::system_clock::time_point lastWrite = localTime(2024, 5, 6, 10,
                                                                                  15)) {
        const fs::path path =
            temp.write(std::format("tmp/recording-{}-{}-1.part.mp4", stamp, pid), content);
        // Must come after the write, which would otherwise leave the current time as the last
        // write time.
        test::setLastWrite(path, lastWrite);
        return path;
    }

    std::vector<RecoveryResult> recover() {
        return recoverInterruptedRecordings(temp.path(), services);
    }

    test::TempDirectory temp;
    std::shared_ptr<FakeMedia> media = std::make_shared<FakeMedia>();
    std::set<long long> runningWriters;
    RecoveryServices services;
};

TEST_F(RecordingRecoveryTest, FilesTheFramesUnderTheNumberAsAnInterruptedVideo) {
    // The start falls on second 12 exactly while the temporary name ends in 456 milliseconds, so
    // the expected stamp 101112-000 can only come from the start time in the file.
    const auto started = localTime(2024, 5, 6, 10, 11, 12);
    const auto cutOff = localTime(2024, 5, 6, 10, 13, 40);
    const std::string content = leftoverText("SF1234567890", secondsOf(started), 57);
    const fs::path part = leftover("20240506-101112-456", 4242, content, cutOff);

    const std::vector<RecoveryResult> results = recover();
    ASSERT_EQ(results.size(), 1u);
    const RecoveryResult& result = results[0];
    EXPECT_EQ(result.action, RecoveryAction::Recovered) << result.detail;
    EXPECT_EQ(result.leftover, part);
    // Date and stamp from the start the file carries, not from the temporary name.
    const fs::path expected =
        temp / "videos/2024-05-06/SF1234567890/20240506-101112-000_SF1234567890-中断.mp4";
    EXPECT_EQ(result.result, expected);
    EXPECT_EQ(result.videoFrames, 57u);
    EXPECT_EQ(test::readFile(expected), "COPY " + content + " as SF1234567890");
    ASSERT_EQ(media->copiedTags.size(), 1u);
    EXPECT_EQ(media->copiedTags[0].creationTime, started);
    // The time the recording was cut off, which retention and the query go by.
    EXPECT_EQ(test::lastWriteSeconds(expected), std::chrono::floor<std::chrono::seconds>(cutOff));
    EXPECT_FALSE(fs::exists(part));
    // Only the video in its folder: no temporary copy beside it.
    EXPECT_EQ(test::entryNames(expected.parent_path()),
              std::vector<std::string>{expected.filename().string()});

    // Searches by the last five digits of SF1234567890, which shows that the recovered video can
    // be found like other evidence.
    const std::vector<EvidenceRecord> found = searchEvidence(temp.path(), "67890", {}, 0);
    ASSERT_EQ(found.size(), 1u);
    // The same file, whichever separators the expectation was spelt with.
    EXPECT_EQ(fs::path(found[0].path).lexically_normal(), expected.lexically_normal());
    EXPECT_EQ(found[0].trackingNumber, "SF1234567890");

    // Nothing left: a second start has nothing to do.
    EXPECT_TRUE(recover().empty());
}

TEST_F(RecordingRecoveryTest, EachLeftoverGetsItsOwnOutcome) {
    const auto started = secondsOf(localTime(2024, 5, 6, 9, 0, 0));
    // When keptInTmp and setAside are both false, the leftover must be gone from both places.
    struct Case {
        const char* name;
        std::string content;
        RecoveryAction action;
        bool keptInTmp;
        bool setAside;
    };
    // The title becomes a folder name: "../SF1" under videos/2024-05-06 would lead to videos/SF1,
    // outside the day's folder, so such a file is set aside instead.
    const Case cases[] = {
        {"no complete frame", leftoverText("SF1", started, 0), RecoveryAction::RemovedEmpty, false,
         false},
        {"killed before the header", "", RecoveryAction::RemovedEmpty, false, false},
        {"header cannot be read", "\x01garbage", RecoveryAction::SetAside, false, true},
        {"no title", leftoverText("", started, 5), RecoveryAction::SetAside, false, true},
        {"title cannot name a folder", leftoverText("../SF1", started, 5), RecoveryAction::SetAside,
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path part = leftover("20240506-090000-000", 77, c.content);
        const std::vector<RecoveryResult> results = recover();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].action, c.action) << results[0].detail;
        EXPECT_EQ(fs::exists(part), c.keptInTmp);
        const fs::path aside = temp / "tmp/unreadable" / part.filename();
        EXPECT_EQ(fs::exists(aside), c.setAside);
        if (c.setAside) {
            EXPECT_EQ(results[0].result, aside);
            EXPECT_EQ(test::readFile(aside), c.content);  // moved, never changed or deleted
            // Every case uses the same file name, so the name under unreadable has to be free
            // again before the next one.
            fs::remove(aside);
        }
        EXPECT_TRUE(searchEvidence(temp.path(), "", {}, 0).empty());
    }
}

// Only the file with a recording name directly in tmp yields a result. The differently named
// notes.part.mp4 and the file already under unreadable are not reported at all.
TEST_F(RecordingRecoveryTest, RunningWritersAndOtherFilesAreLeftAlone) {
    const std::string content = leftoverText("SF1", secondsOf(localTime(2024, 5, 6, 9)), 5);
    runningWriters.insert(1001);
    const fs::path running = leftover("20240506-090000-000", 1001, content);
    const fs::path notOurs = temp.write("tmp/notes.part.mp4", content);
    const fs::path asideEarlier =
        temp.write("tmp/unreadable/recording-20240101-000000-000-5-1.part.mp4", "garbage");

    const std::vector<RecoveryResult> results = recover();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].action, RecoveryAction::InUse);
    EXPECT_EQ(media->tagReads, 0) << "a running recording's file is not even read";
    for (const fs::path& path : {running, notOurs, asideEarlier}) {
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    // Not even the folders for a later video are created while the writer may still be running.
    EXPECT_FALSE(fs::exists(temp / "videos"));

    // Once its writer is gone, the next start finishes it.
    runningWriters.clear();
    ASSERT_EQ(recover().at(0).action, RecoveryAction::Recovered);
    EXPECT_FALSE(fs::exists(running));
}

// Both failures use the same leftover, and their order matters: a full disk (ENOSPC) keeps it in
// tmp for the second run, while EINVAL moves it away. Neither may leave a claimed name in the
// video folder.
TEST_F(RecordingRecoveryTest, AFailedCopyKeepsTheFileForTheNextStartUnlessItsDataIsBad) {
    const std::string content = leftoverText("SF1", secondsOf(localTime(2024, 5, 6, 9)), 5);
    const fs::path part = leftover("20240506-090000-000", 88, content);
    const fs::path folder = temp / "videos/2024-05-06/SF1";

    media->salvageFailure = statusFromErrno(ENOSPC);
    ASSERT_EQ(recover().at(0).action, RecoveryAction::Failed);
    EXPECT_EQ(test::readFile(part), content);
    EXPECT_TRUE(test::entryNames(folder).empty()) << "the claimed copy is removed";

    // Damaged frames: the file is moved aside, not tried again at every start.
    media->salvageFailure = statusFromErrno(EINVAL);
    const RecoveryResult aside = recover().at(0);
    EXPECT_EQ(aside.action, RecoveryAction::SetAside);
    EXPECT_EQ(test::readFile(aside.result), content);
    EXPECT_TRUE(test::entryNames(folder).empty());
}

// The start 09:30:00 gives the stamp 093000-000, whose name already exists, so the new video gets
// "-2" before the extension and the earlier one keeps its content.
TEST_F(RecordingRecoveryTest, NamesTakenAndRemnantsOfAnEarlierAttempt) {
    const auto started = localTime(2024, 5, 6, 9, 30, 0);
    const std::string content = leftoverText("SF1", secondsOf(started), 5);
    const fs::path part = leftover("20240506-093000-250", 99, content);
    const fs::path folder = temp / "videos/2024-05-06/SF1";
    const fs::path taken = temp.write("videos/2024-05-06/SF1/20240506-093000-000_SF1-中断.mp4",
                                      "an earlier recovered video");
    // A copy an earlier start made before it was killed.
    temp.write("videos/2024-05-06/SF1/." + part.filename().string() + ".tmp", "cut-off copy");

    const RecoveryResult result = recover().at(0);
    EXPECT_EQ(result.action, RecoveryAction::Recovered) << result.detail;
    EXPECT_EQ(result.result, folder / "20240506-093000-000_SF1-中断-2.mp4");
    EXPECT_EQ(test::readFile(taken), "an earlier recovered video");
    // The exact list also shows that the hidden remnant,
    // .recording-20240506-093000-250-99-1.part.mp4.tmp, is gone. The "-2" name stands first
    // because '-' sorts before '.'.
    EXPECT_EQ(test::entryNames(folder),
              (std::vector<std::string>{"20240506-093000-000_SF1-中断-2.mp4",
                                        "20240506-093000-000_SF1-中断.mp4"}));
}

// The default last write time is on 2024-05-06, so the folder 2024-05-07 and the stamp 235959-871,
// milliseconds included, can only come from the temporary name.
TEST_F(RecordingRecoveryTest, WithoutACreationTimeTheTemporaryNameGivesTheStamp) {
    const fs::path part = leftover("20240507-235959-871", 5, leftoverText("YT77", 0, 3));
    const RecoveryResult result = recover().at(0);
    EXPECT_EQ(result.action, RecoveryAction::Recovered) << result.detail;
    EXPECT_EQ(result.result, temp / "videos/2024-05-07/YT77/20240507-235959-871_YT77-中断.mp4");
    EXPECT_FALSE(fs::exists(part));
}

TEST_F(RecordingRecoveryTest, NothingHappensWithoutAnAbsoluteDataDirectoryOrATmpFolder) {
    // The temporary directory is still empty here, so an absolute path without a tmp folder is the
    // first case.
    EXPECT_TRUE(recover().empty());
    EXPECT_TRUE(recoverInterruptedRecordings("relative/data", services).empty());
    EXPECT_TRUE(recoverInterruptedRecordings("", services).empty());
    // Recovery must not create tmp or videos itself when it finds nothing to do.
    EXPECT_TRUE(test::entryNames(temp.path()).empty());
}

}  // namespace
}  // namespace lumenfold
