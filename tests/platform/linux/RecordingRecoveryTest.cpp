// The start-up recovery on real temporary recordings: written by the FFmpeg writer, cut off
// by SIGKILL or cut short byte by byte, finished with FFmpeg, found by the evidence search.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <format>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "evidence/EvidenceSearch.h"
#include "platform/ffmpeg/FfmpegLeftoverMedia.h"
#include "platform/linux/ProcessProbe.h"
#include "platform/linux/RecordingServices.h"
#include "tests/platform/ffmpeg/MediaProbe.h"
#include "tests/platform/ffmpeg/RecordingRig.h"

namespace lumenfold {
namespace {

namespace fs = std::filesystem;
using test::Bgra;
using test::kRigStart;
using test::RecordingRig;

constexpr Ticks kFrame20 = kTicksPerSecond / 20;
// The rig's recordings start 2024-05-06 10:11:12.122 local time; the file keeps whole seconds.
const char* const kRecoveredName = "20240506-101112-000_SF1234567890-中断.mp4";

// A picture that changes from frame to frame, so that every frame costs the encoder something.
FramePtr movingFrame(int index) {
    return test::makeFrame(320, 240, kRigStart + index * kFrame20, [index](int x, int y) {
        return Bgra{static_cast<std::uint8_t>(x + index * 3), static_cast<std::uint8_t>(y * 2),
                    static_cast<std::uint8_t>((x ^ y) + index), 255};
    });
}

// Records frames through the real writer without finalising: for `frames` frames, then it
// waits to be killed. Runs in a forked child; never returns.
[[noreturn]] void recordUntilKilled(RecordingRig& rig, int frames) {
    auto writer = rig.makeWriter();
    std::string error;
    if (!writer->open(rig.request(320, 240), error)) {
        ::_exit(3);
    }
    for (int i = 0; i < frames; ++i) {
        if (!writer->writeFrame(movingFrame(i), error)) {
            ::_exit(4);
        }
    }
    for (;;) {
        ::pause();
    }
}

// How many fragment indexes ("moof" boxes) the file holds so far.
int fragmentCount(const fs::path& file) {
    const std::string bytes = test::readFile(file);
    int count = 0;
    for (std::size_t at = bytes.find("moof"); at != std::string::npos;
         at = bytes.find("moof", at + 4)) {
        ++count;
    }
    return count;
}

// The one temporary file in tmp/ once it holds `fragments` whole fragments (one more has begun
// after them); empty when the child ended first.
fs::path waitForFragments(const fs::path& tmp, pid_t child, int fragments) {
    for (;;) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(tmp, ec)) {
            if (entry.path().extension() == ".mp4" && fragmentCount(entry.path()) > fragments) {
                return entry.path();
            }
        }
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void killAndReap(pid_t child) {
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

// A PID that belongs to no process: a child that has ended and been reaped.
long long deadPid() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(RecordingRecovery, AKilledRecordingBecomesPlayableEvidenceUnderItsNumber) {
    RecordingRig rig;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        recordUntilKilled(rig, 20 * 20);  // 20 s of frames: fragments every 2 s
    }
    const fs::path part = waitForFragments(rig.temp / "tmp", child, 2);
    ASSERT_FALSE(part.empty()) << "the recording child ended early";

    // While its writer lives the file is not touched.
    const RecordingRecovery recover = makeRecordingRecovery();
    const std::vector<RecoveryResult> whileRunning = recover(rig.temp.path());
    ASSERT_EQ(whileRunning.size(), 1u);
    EXPECT_EQ(whileRunning[0].action, RecoveryAction::InUse);
    EXPECT_TRUE(fs::exists(part));
    EXPECT_FALSE(fs::exists(rig.temp / "videos"));

    killAndReap(child);
    // What a player gets from the temporary file itself.
    const int inPart = test::decodeVideo(part).frames;
    const std::vector<RecoveryResult> results = recover(rig.temp.path());
    ASSERT_EQ(results.size(), 1u);
    const RecoveryResult& result = results[0];
    ASSERT_EQ(result.action, RecoveryAction::Recovered) << result.detail;
    const fs::path expected = rig.videoFolder() / kRecoveredName;
    EXPECT_EQ(result.result, expected);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_TRUE(test::entryNames(rig.temp / "tmp").empty());

    // A regular MP4 with its index in front, the number and start in its tags, every frame of
    // the whole fragments decodable.
    const test::ProbedFile file = test::probeFile(expected);
    ASSERT_TRUE(file.opened);
    ASSERT_EQ(file.streams.size(), 1u);
    EXPECT_EQ(file.streams[0].codec, "h264");
    EXPECT_EQ(file.tags.at("title"), "SF1234567890");
    EXPECT_TRUE(file.tags.at("creation_time").starts_with("2024-05-0"))
        << file.tags.at("creation_time");
    const std::vector<std::string>& boxes = file.topLevelBoxes;
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    EXPECT_LT(moov, mdat);
    EXPECT_EQ(std::find(boxes.begin(), boxes.end(), "moof"), boxes.end());
    const int decoded = test::decodeVideo(expected).frames;
    EXPECT_EQ(static_cast<std::uint64_t>(decoded), result.videoFrames);
    EXPECT_GE(decoded, inPart);
    EXPECT_GE(decoded, 40);  // at least the first whole fragment of 2 s
    EXPECT_LE(decoded, 20 * 20);
    EXPECT_NEAR(file.streams[0].endSeconds, decoded / 20.0, 0.06);

    // The query finds it by number and by tail.
    for (const char* query : {"SF1234567890", "67890"}) {
        const std::vector<EvidenceRecord> found = searchEvidence(rig.temp.path(), query, {}, 0);
        ASSERT_EQ(found.size(), 1u) << query;
        EXPECT_EQ(found[0].path, expected.string());
        EXPECT_EQ(found[0].kind, "视频");
        EXPECT_NE(found[0].durationText, "--") << query;
    }
}

// One top-level box of an MP4 file.
struct Box {
    std::string type;
    std::size_t offset = 0;
    std::size_t size = 0;
};

std::vector<Box> topLevelBoxes(const std::string& bytes) {
    std::vector<Box> boxes;
    std::size_t at = 0;
    while (at + 8 <= bytes.size()) {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
        const std::size_t size = (std::size_t{byte(0)} << 24) | (std::size_t{byte(1)} << 16) |
                                 (std::size_t{byte(2)} << 8) | byte(3);
        if (size < 8) {
            break;
        }
        boxes.push_back({bytes.substr(at + 4, 4), at, size});
        at += size;
    }
    return boxes;
}

TEST(RecordingRecovery, AFileCutAnywhereKeepsEveryWholeFrameBeforeTheCut) {
    // A temporary file whose writer went away without finishing: 10 s of frames, whole
    // fragments only (the one in progress died with the writer).
    RecordingRig rig;
    fs::path part;
    {
        auto writer = rig.makeWriter();
        std::string error;
        ASSERT_TRUE(writer->open(rig.request(320, 240), error)) << error;
        for (int i = 0; i < 200; ++i) {
            ASSERT_TRUE(writer->writeFrame(movingFrame(i), error)) << error;
        }
        part = writer->temporaryPath();
    }
    const std::string bytes = test::readFile(part);
    const std::vector<Box> boxes = topLevelBoxes(bytes);
    std::vector<const Box*> moofs;
    const Box* moov = nullptr;
    for (const Box& box : boxes) {
        if (box.type == "moof") {
            moofs.push_back(&box);
        } else if (box.type == "moov") {
            moov = &box;
        }
    }
    ASSERT_NE(moov, nullptr);
    ASSERT_GE(moofs.size(), 3u);
    const Box& lastMoof = *moofs.back();
    const Box& lastMdat = boxes.back();
    ASSERT_EQ(lastMdat.type, "mdat");
    ASSERT_EQ(lastMdat.offset + lastMdat.size, bytes.size());

    // Frames of the file cut exactly before a fragment, as a player reads them.
    const auto framesBefore = [&](std::size_t end) {
        test::TempDirectory scratch;
        const fs::path cut = scratch / "cut.mp4";
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, end);
        return test::decodeVideo(cut).frames;
    };
    const int all = test::decodeVideo(part).frames;
    const int beforeLast = framesBefore(lastMoof.offset);
    ASSERT_GT(beforeLast, 0);
    ASSERT_LT(beforeLast, all);

    struct Case {
        const char* name;
        std::size_t length;
        RecoveryAction action;
        int minFrames;
        int maxFrames;
    };
    const Case cases[] = {
        {"killed before the header", 0, RecoveryAction::RemovedEmpty, 0, 0},
        {"cut inside the header", moov->offset + moov->size / 2, RecoveryAction::SetAside, 0, 0},
        {"header only", moov->offset + moov->size, RecoveryAction::RemovedEmpty, 0, 0},
        {"cut inside the first fragment's index", moofs[0]->offset + 20,
         RecoveryAction::RemovedEmpty, 0, 0},
        {"cut inside the last fragment's index", lastMoof.offset + lastMoof.size / 2,
         RecoveryAction::Recovered, beforeLast, beforeLast},
        {"cut inside the last fragment's frames", lastMdat.offset + lastMdat.size / 2,
         RecoveryAction::Recovered, beforeLast, all - 1},
        {"a byte short of the end", bytes.size() - 1, RecoveryAction::Recovered, all - 1, all - 1},
        {"whole", bytes.size(), RecoveryAction::Recovered, all, all},
    };
    const long long pid = deadPid();
    const RecordingRecovery recover = makeRecordingRecovery();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDirectory data;
        const fs::path leftover =
            data / "tmp" / std::format("recording-20240506-101112-123-{}-1.part.mp4", pid);
        test::writeFile(leftover, std::string_view(bytes).substr(0, c.length));
        const std::vector<RecoveryResult> results = recover(data.path());
        ASSERT_EQ(results.size(), 1u);
        const RecoveryResult& result = results[0];
        EXPECT_EQ(result.action, c.action) << result.detail;
        EXPECT_FALSE(fs::exists(leftover));
        if (c.action == RecoveryAction::SetAside) {
            EXPECT_EQ(test::readFile(result.result), bytes.substr(0, c.length));
        }
        if (c.action != RecoveryAction::Recovered) {
            EXPECT_FALSE(
                fs::exists(data / "videos" / "2024-05-06" / "SF1234567890" / kRecoveredName));
            continue;
        }
        const int decoded = test::decodeVideo(result.result).frames;
        EXPECT_EQ(static_cast<std::uint64_t>(decoded), result.videoFrames);
        EXPECT_GE(decoded, c.minFrames);
        EXPECT_LE(decoded, c.maxFrames);
        const test::ProbedFile file = test::probeFile(result.result);
        ASSERT_EQ(file.streams.size(), 1u);
        // The last frame lasts one frame interval, also where the cut lost the ones after it.
        EXPECT_NEAR(file.streams[0].endSeconds, decoded / 20.0, 0.06);
    }
}

TEST(ProcessProbe, ALivePidCountsOnlyForFilesWrittenSinceItsStart) {
    const auto now = std::chrono::system_clock::now();
    const pid_t live = ::fork();
    ASSERT_GE(live, 0);
    if (live == 0) {
        for (;;) {
            ::pause();
        }
    }
    EXPECT_TRUE(processMayHaveWritten(live, now + std::chrono::seconds(1)));
    EXPECT_TRUE(processMayHaveWritten(::getpid(), std::chrono::system_clock::now()));
    // A file last written before the process started was written by an earlier process with
    // the same PID (after a reboot, typically).
    EXPECT_FALSE(processMayHaveWritten(live, now - std::chrono::hours(1)));
    EXPECT_FALSE(processMayHaveWritten(::getpid(), now - std::chrono::hours(24 * 365)));
    killAndReap(live);
    EXPECT_FALSE(processMayHaveWritten(live, now + std::chrono::seconds(1)));

    // Ended but not yet reaped: it writes nothing any more.
    const pid_t zombie = ::fork();
    ASSERT_GE(zombie, 0);
    if (zombie == 0) {
        ::_exit(0);
    }
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(processMayHaveWritten(zombie, std::chrono::system_clock::now()));
    int status = 0;
    ::waitpid(zombie, &status, 0);

    EXPECT_FALSE(processMayHaveWritten(0, now));
    EXPECT_FALSE(processMayHaveWritten(-5, now));
}

}  // namespace
}  // namespace lumenfold
