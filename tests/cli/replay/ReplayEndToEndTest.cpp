// The replay on the bundled bench clip, as a user or CI runs it: the program, its output and
// the evidence tree it leaves.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <format>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/replay/ReplayWriters.h"
#include "engine/ScanCascade.h"
#include "evidence/EvidenceSearch.h"
#include "tests/support/TempDirectory.h"
#include "tools/samplegen/BenchClip.h"

namespace fs = std::filesystem;
using namespace lumenfold;
using namespace lumenfold::samplegen;
using lumenfold::test::TempDirectory;

namespace {

// The MP4 writer burns the tracking-number watermark into the top right corner; the clip keeps
// that corner plain bench, so white text there can only be the watermark.
constexpr bool kExpectWatermark = true;

struct ReplayRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the program with its standard output and error caught in files of scratch; asNobody
// drops root's power to write into read-only folders first; oneCore pins it to the first CPU
// (a cheap packing PC).
ReplayRun runReplay(const std::vector<std::string>& args, const fs::path& scratch,
                    bool asNobody = false, bool oneCore = false) {
    const fs::path out = scratch / "stdout.txt";
    const fs::path err = scratch / "stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        std::string program = LUMENFOLD_REPLAY_PROGRAM;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string& a : copies) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) {
            _exit(127);
        }
        if (asNobody) {
            test::dropFilePrivilegesInChild();
        }
        if (oneCore) {
            cpu_set_t cpus;
            CPU_ZERO(&cpus);
            CPU_SET(0, &cpus);
            if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) {
                _exit(126);
            }
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    ReplayRun run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = readAll(out);
    run.err = readAll(err);
    return run;
}

// The program started in the background, its output going to files in scratch.
struct RunningReplay {
    pid_t pid = -1;
    fs::path out;
    fs::path err;
};

RunningReplay startReplay(const std::vector<std::string>& args, const fs::path& scratch,
                          const std::string& name) {
    RunningReplay run{-1, scratch / (name + "-stdout.txt"), scratch / (name + "-stderr.txt")};
    run.pid = fork();
    if (run.pid == 0) {
        std::vector<char*> argv;
        std::string program = LUMENFOLD_REPLAY_PROGRAM;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string& a : copies) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (!std::freopen(run.out.c_str(), "w", stdout) ||
            !std::freopen(run.err.c_str(), "w", stderr)) {
            _exit(127);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return run;
}

// Polls until ready() holds; false when the program ended first.
bool waitUntil(const RunningReplay& run, const std::function<bool()>& ready) {
    for (;;) {
        if (ready()) {
            return true;
        }
        int status = 0;
        if (waitpid(run.pid, &status, WNOHANG) == run.pid) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The temporary recording of process pid once it holds at least `fragments` fragments;
// empty while there is none.
fs::path temporaryRecording(const fs::path& tmp, pid_t pid, int fragments) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tmp, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find(std::format("-{}-", pid)) == std::string::npos ||
            !name.ends_with(".part.mp4")) {
            continue;
        }
        const std::string bytes = readAll(entry.path());
        int count = 0;
        for (std::size_t at = bytes.find("moof"); at != std::string::npos;
             at = bytes.find("moof", at + 4)) {
            ++count;
        }
        if (count >= fragments) {
            return entry.path();
        }
    }
    return {};
}

struct Ended {
    bool exited = false;  ///< ended by exit(), not by a signal
    int code = -1;        ///< exit code, or the signal
};

Ended waitForEnd(const RunningReplay& run) {
    int status = 0;
    waitpid(run.pid, &status, 0);
    return WIFEXITED(status) ? Ended{true, WEXITSTATUS(status)} : Ended{false, WTERMSIG(status)};
}

// Runs lumenfold-evidence and returns its standard output.
std::string runEvidence(const std::vector<std::string>& args, const fs::path& scratch) {
    const fs::path out = scratch / "evidence-stdout.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        std::string program = LUMENFOLD_EVIDENCE_PROGRAM;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string& a : copies) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (!std::freopen(out.c_str(), "w", stdout)) {
            _exit(127);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return readAll(out);
}

struct Line {
    std::string kind;
    std::vector<std::string> fields;
};

std::vector<Line> parseLines(const std::string& out) {
    std::vector<Line> lines;
    std::istringstream in(out);
    std::string raw;
    while (std::getline(in, raw)) {
        Line line;
        std::istringstream fields(raw);
        std::string field;
        std::getline(fields, line.kind, '\t');
        while (std::getline(fields, field, '\t')) {
            line.fields.push_back(field);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// Every standard output line is one of the five events with its fields.
void expectOnlyEvents(const std::vector<Line>& lines) {
    for (const Line& line : lines) {
        if (line.kind == "read" || line.kind == "changed") {
            ASSERT_EQ(line.fields.size(), 2u) << line.kind;
            EXPECT_TRUE(std::regex_match(line.fields[0], std::regex("[0-9]+"))) << line.fields[0];
        } else if (line.kind == "saved" || line.kind == "failed" || line.kind == "recovered") {
            ASSERT_EQ(line.fields.size(), 1u) << line.kind;
        } else {
            ADD_FAILURE() << "unexpected output line kind: " << line.kind;
        }
    }
}

std::vector<fs::path> filesUnder(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// DATE/TRACKING/STAMP_TRACKING[-N].ext under the kind folder.
void expectStoreName(const fs::path& file, const fs::path& kindDir, const std::string& ext) {
    const fs::path relative = file.lexically_relative(kindDir);
    const std::regex pattern(
        "([0-9]{4}-[0-9]{2}-[0-9]{2})/([^/]+)/"
        "([0-9]{8}-[0-9]{6}-[0-9]{3})_([^/]+?)(-[2-9][0-9]*)?\\" +
        ext);
    std::smatch m;
    const std::string text = relative.string();
    ASSERT_TRUE(std::regex_match(text, m, pattern)) << text;
    EXPECT_EQ(m[2].str(), m[4].str()) << "folder and file name carry the same number: " << text;
    EXPECT_EQ(m[1].str().substr(0, 4) + m[1].str().substr(5, 2) + m[1].str().substr(8, 2),
              m[3].str().substr(0, 8))
        << text;
}

struct VideoFacts {
    bool opened = false;
    int width = 0;
    int height = 0;
    double fps = 0;             ///< average: frames over duration
    double medianInterval = 0;  ///< seconds between consecutive frames, the middle value
    double seconds = 0;
    int framesDecoded = 0;
    int decodeErrors = 0;
    int framesWithWatermark = 0;
};

// Opens and decodes the whole file, as a player would.
VideoFacts inspectVideo(const fs::path& path) {
    VideoFacts facts;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        return facts;
    }
    if (avformat_find_stream_info(format, nullptr) < 0) {
        avformat_close_input(&format);
        return facts;
    }
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        avformat_close_input(&format);
        return facts;
    }
    AVStream* stream = format->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, stream->codecpar);
    if (codec == nullptr || avcodec_open2(decoder, codec, nullptr) < 0) {
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
        return facts;
    }
    facts.opened = true;
    facts.width = stream->codecpar->width;
    facts.height = stream->codecpar->height;
    facts.fps = av_q2d(stream->avg_frame_rate);
    facts.seconds = format->duration > 0 ? static_cast<double>(format->duration) / AV_TIME_BASE
                                         : av_q2d(stream->time_base) * stream->duration;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<std::int64_t> times;
    auto drain = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            ++facts.framesDecoded;
            times.push_back(frame->best_effort_timestamp);
            // White watermark text in the top right band of the luma plane.
            int bright = 0;
            const int top = 4;
            const int bottom = std::min(frame->height / 12, frame->height);
            for (int y = top; y < bottom; ++y) {
                const std::uint8_t* row = frame->data[0] + y * frame->linesize[0];
                for (int x = frame->width / 2; x < frame->width - 4; ++x) {
                    bright += row[x] > 200 ? 1 : 0;
                }
            }
            facts.framesWithWatermark += bright > 50 ? 1 : 0;
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(decoder, packet) < 0) {
            ++facts.decodeErrors;
        }
        av_packet_unref(packet);
        drain();
    }
    avcodec_send_packet(decoder, nullptr);
    drain();
    std::sort(times.begin(), times.end());
    std::vector<double> intervals;
    for (std::size_t i = 1; i < times.size(); ++i) {
        intervals.push_back(static_cast<double>(times[i] - times[i - 1]) *
                            av_q2d(stream->time_base));
    }
    if (!intervals.empty()) {
        std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2,
                         intervals.end());
        facts.medianInterval = intervals[intervals.size() / 2];
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return facts;
}

class ReplayEndToEnd : public ::testing::Test {
  protected:
    TempDirectory scratch;
    fs::path data() const { return scratch.path() / "data"; }
};

struct Read {
    std::int64_t ms = 0;
    std::string number;
};

// The reads, saved files and failures of a run.
struct RunEvents {
    std::vector<Read> reads;
    std::vector<std::string> saved;
    std::vector<std::string> failed;
};

RunEvents eventsOf(const std::vector<Line>& lines) {
    RunEvents events;
    for (const Line& line : lines) {
        if (line.kind == "read") {
            events.reads.push_back({std::stoll(line.fields[0]), line.fields[1]});
        } else if (line.kind == "saved") {
            events.saved.push_back(line.fields[0]);
        } else if (line.kind == "failed") {
            events.failed.push_back(line.fields[0]);
        }
    }
    return events;
}

// The showing of the clip in which a read fell, or null.
const Showing* showingOf(const Read& read) {
    for (const Showing& showing : kShowings) {
        if (read.number == showing.number && read.ms >= showing.enter * 1000 &&
            read.ms < showing.leave * 1000) {
            return &showing;
        }
    }
    return nullptr;
}

// Every file playable as a packer's player would: one H.264 picture of the clip's size, frames
// at the clip's rate, the watermark in the frames.
void expectPlayableEvidence(const VideoFacts& facts) {
    ASSERT_TRUE(facts.opened);
    EXPECT_EQ(facts.decodeErrors, 0);
    EXPECT_EQ(facts.width, kClipWidth);
    EXPECT_EQ(facts.height, kClipHeight);
    EXPECT_GT(facts.framesDecoded, 0);
    // Frame times follow the camera's delivery, so the typical step is one frame interval
    // whatever a loaded machine did to single frames.
    EXPECT_NEAR(facts.medianInterval, 1.0 / kClipFps, 0.002);
    if (kExpectWatermark) {
        EXPECT_GE(facts.framesWithWatermark, facts.framesDecoded * 8 / 10);
    }
}

TEST_F(ReplayEndToEnd, RecordingModeFilesOneVideoPerParcelShowing) {
    // Real pace: the reads and the duplicate rules depend on time as a camera delivers it.
    const ReplayRun run = runReplay(
        {"--settings", LUMENFOLD_SAMPLE_SETTINGS, "--data", data().string(), LUMENFOLD_SAMPLE_CLIP},
        scratch.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<Line> lines = parseLines(run.out);
    expectOnlyEvents(lines);
    const RunEvents events = eventsOf(lines);
    EXPECT_EQ(events.failed, std::vector<std::string>{});

    // One read per showing that the duplicate rules let through, in the clip's order, each
    // while its parcel is in view.
    std::vector<const Showing*> showings;
    for (std::size_t i = 0; i < kShowings.size(); ++i) {
        if (kShowingGivesEvidence[i]) {
            showings.push_back(&kShowings[i]);
        }
    }
    ASSERT_EQ(events.reads.size(), showings.size()) << run.out;
    for (std::size_t i = 0; i < events.reads.size(); ++i) {
        EXPECT_EQ(showingOf(events.reads[i]), showings[i])
            << events.reads[i].number << " at " << events.reads[i].ms << " ms";
    }

    // The files: in videos/DATE/NUMBER/, nothing left in tmp, one per read, in read order.
    const std::vector<fs::path> videos = filesUnder(data() / "videos");
    ASSERT_EQ(videos.size(), static_cast<std::size_t>(kExpectedVideos)) << run.out;
    ASSERT_EQ(events.saved.size(), videos.size());
    EXPECT_TRUE(filesUnder(data() / "tmp").empty());
    EXPECT_TRUE(filesUnder(data() / "photos").empty());
    std::map<std::string, int> perNumber;
    for (const fs::path& video : videos) {
        expectStoreName(video, data() / "videos", ".mp4");
        ++perNumber[video.parent_path().filename().string()];
    }
    EXPECT_EQ(perNumber[std::string(kParcelA)], 2);
    EXPECT_EQ(perNumber[std::string(kParcelB)], 1);
    EXPECT_EQ(perNumber[std::string(kParcelC)], 1);
    for (std::size_t i = 0; i < events.saved.size(); ++i) {
        SCOPED_TRACE(events.saved[i]);
        EXPECT_EQ(fs::path(events.saved[i]).parent_path().filename().string(),
                  events.reads[i].number);
        expectPlayableEvidence(inspectVideo(events.saved[i]));
    }

    // Found again: by the full number and by its last five characters.
    for (std::string_view number : {kParcelA, kParcelB, kParcelC}) {
        const std::string full(number);
        const auto byNumber = searchEvidence(data(), full, {}, 50);
        EXPECT_EQ(static_cast<int>(byNumber.size()), perNumber[full]) << full;
        const auto bySuffix = searchEvidence(data(), full.substr(full.size() - 5), {}, 50);
        EXPECT_EQ(static_cast<int>(bySuffix.size()), perNumber[full]) << full;
        for (const EvidenceRecord& record : bySuffix) {
            EXPECT_EQ(record.trackingNumber, full);
            EXPECT_EQ(record.kind, "视频");
        }
    }
}

// How long each video is. A recording starts at its parcel's confirmed read, not at the
// waybill's first frame (nothing is recorded before a number is known), so a video shows its
// parcel's presence from the read on: until the next parcel's read switches the recording,
// the maximum length ends it, or the clip ends, whichever comes first. That span, from the
// read lines, is what each duration must match within one frame interval (the frame that
// carried a read may fall on either side of the switch).
//
// At camera pace a loaded machine delays single frames and a file still being opened keeps
// only the newest frame (the recorder's one-frame slot), so the span is checked on the fast
// replay: the same station and writer on the clip's own clock, each frame handed over tick by
// tick and taken by the recorder before the next one comes. Its reads may differ from the
// real-pace run's (the engine skips frames it cannot keep up with), so the spans come from
// this run's own read lines.
TEST_F(ReplayEndToEnd, RecordingModeVideosSpanTheirParcelsPresence) {
    const ReplayRun run = runReplay({"--fast", "--settings", LUMENFOLD_SAMPLE_SETTINGS, "--data",
                                     data().string(), LUMENFOLD_SAMPLE_CLIP},
                                    scratch.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<Line> lines = parseLines(run.out);
    expectOnlyEvents(lines);
    const RunEvents events = eventsOf(lines);
    EXPECT_EQ(events.failed, std::vector<std::string>{});
    ASSERT_FALSE(events.reads.empty()) << run.out;
    // Without pacing the clip's clock runs ahead while the engine works on one frame, so a read
    // may be reported after its waybill has left; it must still be a number that was shown.
    for (const Read& read : events.reads) {
        EXPECT_TRUE(std::any_of(kShowings.begin(), kShowings.end(),
                                [&read](const Showing& showing) {
                                    return read.number == showing.number &&
                                           read.ms >= showing.enter * 1000;
                                }))
            << read.number << " at " << read.ms << " ms";
    }
    ASSERT_EQ(events.saved.size(), events.reads.size()) << run.out;
    EXPECT_EQ(filesUnder(data() / "videos").size(), events.saved.size());

    const double frameSeconds = 1.0 / kClipFps;
    for (std::size_t i = 0; i < events.saved.size(); ++i) {
        SCOPED_TRACE(events.saved[i]);
        const Read& read = events.reads[i];
        EXPECT_EQ(fs::path(events.saved[i]).parent_path().filename().string(), read.number);
        const VideoFacts facts = inspectVideo(events.saved[i]);
        expectPlayableEvidence(facts);
        const double from = static_cast<double>(read.ms) / 1000;
        const double until = i + 1 < events.reads.size()
                                 ? static_cast<double>(events.reads[i + 1].ms) / 1000
                                 : kClipSeconds;
        const double span = std::min(until - from, static_cast<double>(kMaxRecordingSeconds));
        EXPECT_NEAR(facts.seconds, span, frameSeconds + 0.001);
        EXPECT_LE(facts.seconds, kMaxRecordingSeconds + 0.001);
        // Every frame of the span is in the file: the average rate is the clip's.
        EXPECT_NEAR(facts.fps, kClipFps, 0.01);
    }
}

// The engine's services for a scan outside the engine.
class StillContext final : public ScanContext {
  public:
    std::uint64_t currentGeneration() const override { return 1; }
    void publishOverlay(std::uint64_t, std::vector<CandidateBox>) override {}
};

// The number the product's scan engine finds in a photo (a PNG of a camera frame), or empty.
std::string numberInPhoto(const fs::path& png) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, png.c_str(), nullptr, nullptr) < 0) {
        return {};
    }
    std::string text;
    const AVCodec* codec = format->nb_streams == 1
                               ? avcodec_find_decoder(format->streams[0]->codecpar->codec_id)
                               : nullptr;
    AVCodecContext* decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (decoder && avcodec_parameters_to_context(decoder, format->streams[0]->codecpar) >= 0 &&
        avcodec_open2(decoder, codec, nullptr) >= 0 && av_read_frame(format, packet) >= 0 &&
        avcodec_send_packet(decoder, packet) >= 0 && avcodec_receive_frame(decoder, frame) >= 0 &&
        (frame->format == AV_PIX_FMT_RGBA || frame->format == AV_PIX_FMT_BGRA)) {
        auto decoded = std::make_shared<DecodedFrame>();
        decoded->width = frame->width;
        decoded->height = frame->height;
        decoded->stride = frame->width * 4;
        decoded->pixels.resize(static_cast<std::size_t>(decoded->stride) * frame->height);
        for (int y = 0; y < frame->height; ++y) {
            std::uint8_t* row =
                decoded->pixels.data() + static_cast<std::size_t>(y) * decoded->stride;
            std::copy_n(frame->data[0] + y * frame->linesize[0], decoded->stride, row);
            if (frame->format == AV_PIX_FMT_RGBA) {
                for (int x = 0; x < frame->width; ++x) {
                    std::swap(row[4 * x], row[4 * x + 2]);
                }
            }
        }
        // The product's whole cascade, as the engine reads a frame; a few frames of the same
        // picture, as a camera would give them, for the passes that take turns.
        std::unique_ptr<FrameScanner> scanner = makeScanCascade();
        StillContext context;
        for (int attempt = 0; attempt < 4 && text.empty(); ++attempt) {
            decoded->sequence = static_cast<std::uint64_t>(attempt) + 1;
            text = scanner->scanFrame(*decoded, 1, context).text;
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return text;
}

fs::path writePhotoSettings(const fs::path& scratch, int duplicateSeconds) {
    const fs::path settings = scratch / "photo.ini";
    std::ofstream out(settings);
    out << "[application]\nbusinessMode=photo\nduplicateScanSeconds=" << duplicateSeconds << '\n';
    return settings;
}

// Photo mode on the bench clip: one photo per showing that the duplicate rules let through
// (a parcel that stays in view after its photo closed the camera is not photographed again),
// each of its own label.
TEST_F(ReplayEndToEnd, PhotoModeSavesOnePngPerShowingOfItsOwnLabel) {
    const ReplayRun run =
        runReplay({"--settings", writePhotoSettings(scratch.path(), kDuplicateScanSeconds).string(),
                   "--data", data().string(), LUMENFOLD_SAMPLE_CLIP},
                  scratch.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<Line> lines = parseLines(run.out);
    expectOnlyEvents(lines);
    const RunEvents events = eventsOf(lines);
    EXPECT_EQ(events.failed, std::vector<std::string>{});
    std::vector<const Showing*> showings;
    for (std::size_t i = 0; i < kShowings.size(); ++i) {
        if (kShowingGivesEvidence[i]) {
            showings.push_back(&kShowings[i]);
        }
    }
    ASSERT_EQ(events.reads.size(), showings.size()) << run.out;
    for (std::size_t i = 0; i < events.reads.size(); ++i) {
        EXPECT_EQ(showingOf(events.reads[i]), showings[i])
            << events.reads[i].number << " at " << events.reads[i].ms << " ms";
    }
    const std::vector<fs::path> photos = filesUnder(data() / "photos");
    ASSERT_EQ(photos.size(), events.reads.size()) << run.out;
    ASSERT_EQ(events.saved.size(), events.reads.size());
    for (std::size_t i = 0; i < events.saved.size(); ++i) {
        SCOPED_TRACE(events.saved[i]);
        EXPECT_EQ(fs::path(events.saved[i]).parent_path().filename().string(),
                  events.reads[i].number);
        expectStoreName(events.saved[i], data() / "photos", ".png");
        EXPECT_EQ(numberInPhoto(events.saved[i]), events.reads[i].number);
    }
    EXPECT_TRUE(filesUnder(data() / "videos").empty());
    const auto found = searchEvidence(data(), std::string(kParcelC).substr(10), {}, 50);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().kind, "照片");
}

// The ways a station runs a clip: a camera's pace on a free machine and on one core, and the
// fast replay.
struct Pace {
    const char* name;
    bool fast;
    bool oneCore;
};
constexpr Pace kPaces[] = {
    {"camera pace", false, false},
    {"camera pace on one core", false, true},
    {"fast", true, false},
};

std::vector<std::string> replayArguments(const Pace& pace, const fs::path& settings,
                                         const fs::path& data) {
    std::vector<std::string> args;
    if (pace.fast) {
        args.emplace_back("--fast");
    }
    args.insert(args.end(), {"--settings", settings.string(), "--data", data.string(),
                             LUMENFOLD_BACK_TO_BACK_CLIP});
    return args;
}

// Parcels swapped at once, each in view longer than the recording limit: every parcel gets one
// video of its own, the same at every pace. A, B and C stay long enough for a whole video (the
// limit); D only two seconds, so its video runs until C's read switches to C.
TEST_F(ReplayEndToEnd, BackToBackParcelsGetTheSameVideosAtEveryPace) {
    const std::vector<std::string> order{std::string(kParcelA), std::string(kParcelB),
                                         std::string(kParcelD), std::string(kParcelC)};
    // A camera frame may be skipped at either end of a video on a loaded machine; a video cut
    // short by an old deadline would miss seconds.
    const double tolerance = 2.0 / kClipFps + 0.001;
    for (const Pace& pace : kPaces) {
        SCOPED_TRACE(pace.name);
        const fs::path data = scratch.path() / pace.name;
        const ReplayRun run =
            runReplay(replayArguments(pace, LUMENFOLD_BACK_TO_BACK_SETTINGS, data), scratch.path(),
                      false, pace.oneCore);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<Line> lines = parseLines(run.out);
        expectOnlyEvents(lines);
        const RunEvents events = eventsOf(lines);
        EXPECT_EQ(events.failed, std::vector<std::string>{});
        std::vector<std::string> readNumbers;
        for (const Read& read : events.reads) {
            readNumbers.push_back(read.number);
        }
        ASSERT_EQ(readNumbers, order) << run.out;
        for (std::size_t i = 0; i < events.reads.size(); ++i) {
            const Showing& showing = kBackToBackShowings[i];
            EXPECT_GE(events.reads[i].ms, showing.enter * 1000) << run.out;
            EXPECT_LT(events.reads[i].ms, showing.leave * 1000) << run.out;
        }
        ASSERT_EQ(events.saved.size(), order.size()) << run.out;
        EXPECT_TRUE(filesUnder(data / "tmp").empty());
        EXPECT_EQ(filesUnder(data / "videos").size(), order.size());
        for (std::size_t i = 0; i < events.saved.size(); ++i) {
            SCOPED_TRACE(events.saved[i]);
            EXPECT_EQ(fs::path(events.saved[i]).parent_path().filename().string(), order[i]);
            const VideoFacts facts = inspectVideo(events.saved[i]);
            expectPlayableEvidence(facts);
            if (order[i] == kParcelD) {
                // Until the next parcel's read switches the recording.
                const double until = static_cast<double>(events.reads[i + 1].ms) / 1000;
                EXPECT_NEAR(facts.seconds, until - events.reads[i].ms / 1000.0, tolerance);
            } else {
                EXPECT_NEAR(facts.seconds, kBackToBackClip.maxRecordingSeconds, tolerance);
            }
        }
    }
}

// Photo mode on the same clip: one photo per parcel, each of its own label, at every pace. D
// is swapped for C before its photo moment; its photo is taken then, from a frame that shows D.
TEST_F(ReplayEndToEnd, BackToBackParcelsGetOnePhotoOfTheirOwnLabelAtEveryPace) {
    const std::vector<std::string> order{std::string(kParcelA), std::string(kParcelB),
                                         std::string(kParcelD), std::string(kParcelC)};
    const fs::path settings = writePhotoSettings(scratch.path(), kDuplicateScanSeconds);
    for (const Pace& pace : kPaces) {
        SCOPED_TRACE(pace.name);
        const fs::path data = scratch.path() / pace.name;
        const ReplayRun run =
            runReplay(replayArguments(pace, settings, data), scratch.path(), false, pace.oneCore);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<Line> lines = parseLines(run.out);
        expectOnlyEvents(lines);
        const RunEvents events = eventsOf(lines);
        EXPECT_EQ(events.failed, std::vector<std::string>{});
        std::vector<std::string> readNumbers;
        for (const Read& read : events.reads) {
            readNumbers.push_back(read.number);
        }
        ASSERT_EQ(readNumbers, order) << run.out;
        ASSERT_EQ(events.saved.size(), order.size()) << run.out;
        EXPECT_EQ(filesUnder(data / "photos").size(), order.size());
        for (const std::string& saved : events.saved) {
            SCOPED_TRACE(saved);
            const std::string number = fs::path(saved).parent_path().filename().string();
            EXPECT_EQ(numberInPhoto(saved), number);
        }
    }
}

// A small JPEG of a plain grey picture, as a camera's MJPEG frame.
std::vector<std::uint8_t> greyJpeg(int width, int height, int shade) {
    std::vector<std::uint8_t> bytes;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* encoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    if (encoder && frame && packet) {
        encoder->width = width;
        encoder->height = height;
        encoder->time_base = AVRational{1, 25};
        encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
        frame->format = encoder->pix_fmt;
        frame->width = width;
        frame->height = height;
        if (avcodec_open2(encoder, codec, nullptr) >= 0 && av_frame_get_buffer(frame, 0) >= 0) {
            for (int plane = 0; plane < 3; ++plane) {
                const int rows = plane == 0 ? height : height / 2;
                for (int y = 0; y < rows; ++y) {
                    std::fill_n(frame->data[plane] + y * frame->linesize[plane],
                                plane == 0 ? width : width / 2, plane == 0 ? shade : 128);
                }
            }
            if (avcodec_send_frame(encoder, frame) >= 0 &&
                avcodec_receive_packet(encoder, packet) >= 0) {
                bytes.assign(packet->data, packet->data + packet->size);
            }
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    return bytes;
}

// One truncated JPEG in an image folder is skipped, at camera pace and in the fast replay: the
// replay plays the rest and ends.
TEST_F(ReplayEndToEnd, ATruncatedImageInAFolderIsSkippedAtEveryPace) {
    const fs::path folder = scratch.path() / "frames";
    fs::create_directories(folder);
    for (int i = 0; i < 12; ++i) {
        std::vector<std::uint8_t> jpeg = greyJpeg(320, 240, 60 + 10 * i);
        ASSERT_FALSE(jpeg.empty());
        if (i == 5) {
            jpeg.resize(jpeg.size() / 3);  // cut off in the middle of the picture
        }
        std::ofstream(folder / std::format("frame-{:02}.jpg", i), std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()),
                   static_cast<std::streamsize>(jpeg.size()));
    }
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "camera pace");
        std::vector<std::string> args;
        if (fast) {
            args.emplace_back("--fast");
        }
        args.insert(args.end(),
                    {"--stats", "--fps", "10", "--data",
                     (scratch.path() / (fast ? "fast" : "paced")).string(), folder.string()});
        const ReplayRun run = runReplay(args, scratch.path());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "");
        // The summary counts the frames that were shown: all but the truncated one.
        EXPECT_NE(run.err.find("11 frames"), std::string::npos) << run.err;
    }
}

// A run killed with SIGKILL in the middle of a recording leaves its temporary file; the next
// run on the same data directory files it under its number as an interrupted video, which the
// query and lumenfold-evidence find. That next run, ended by SIGTERM while it records, saves
// its own recording normally and exits with 128 + 15.
TEST_F(ReplayEndToEnd, AKilledRunIsRecoveredAndATerminatedRunSavesItsRecording) {
    const std::vector<std::string> args = {"--settings", LUMENFOLD_SAMPLE_SETTINGS, "--data",
                                           data().string(), LUMENFOLD_SAMPLE_CLIP};
    const RunningReplay killed = startReplay(args, scratch.path(), "killed");
    fs::path part;
    // Two fragment indexes: the first fragment (2 s of video) is whole on the disk.
    ASSERT_TRUE(waitUntil(killed, [&] {
        part = temporaryRecording(data() / "tmp", killed.pid, 2);
        return !part.empty();
    })) << readAll(killed.err);
    kill(killed.pid, SIGKILL);
    const Ended killedEnd = waitForEnd(killed);
    ASSERT_FALSE(killedEnd.exited);
    ASSERT_TRUE(fs::exists(part));
    EXPECT_TRUE(filesUnder(data() / "videos").empty()) << "the recording was cut off";

    const RunningReplay terminated = startReplay(args, scratch.path(), "terminated");
    ASSERT_TRUE(waitUntil(terminated, [&] {
        return readAll(terminated.out).find("recovered\t") != std::string::npos &&
               !temporaryRecording(data() / "tmp", terminated.pid, 1).empty();
    })) << readAll(terminated.err);
    kill(terminated.pid, SIGTERM);
    const Ended terminatedEnd = waitForEnd(terminated);
    EXPECT_TRUE(terminatedEnd.exited);
    EXPECT_EQ(terminatedEnd.code, 128 + SIGTERM) << readAll(terminated.err);

    const std::vector<Line> lines = parseLines(readAll(terminated.out));
    expectOnlyEvents(lines);
    std::vector<std::string> recovered;
    std::vector<std::string> saved;
    for (const Line& line : lines) {
        if (line.kind == "recovered") {
            recovered.push_back(line.fields[0]);
        } else if (line.kind == "saved") {
            saved.push_back(line.fields[0]);
        } else if (line.kind == "failed") {
            ADD_FAILURE() << line.fields[0];
        }
    }
    // The first run's video, under the number it was recording and its start.
    ASSERT_EQ(recovered.size(), 1u);
    const fs::path video = recovered[0];
    const std::string number(kParcelA);
    EXPECT_EQ(video.parent_path().filename().string(), number);
    EXPECT_TRUE(
        std::regex_match(video.filename().string(),
                         std::regex("[0-9]{8}-[0-9]{6}-[0-9]{3}_" + number + "-中断\\.mp4")))
        << video;
    EXPECT_EQ(video.parent_path().parent_path().parent_path(), data() / "videos");
    const VideoFacts facts = inspectVideo(video);
    ASSERT_TRUE(facts.opened);
    EXPECT_EQ(facts.decodeErrors, 0);
    EXPECT_EQ(facts.width, kClipWidth);
    EXPECT_EQ(facts.height, kClipHeight);
    EXPECT_GE(facts.framesDecoded, kClipFps);  // the first whole fragment holds two seconds
    EXPECT_FALSE(fs::exists(part));

    // The terminated run's own recording: finished normally, under a normal name.
    ASSERT_EQ(saved.size(), 1u);
    expectStoreName(saved[0], data() / "videos", ".mp4");
    expectPlayableEvidence(inspectVideo(saved[0]));
    EXPECT_TRUE(filesUnder(data() / "tmp").empty());

    // Both are found by the number, by the query and by lumenfold-evidence.
    const std::string listed = runEvidence({data().string(), number}, scratch.path());
    EXPECT_NE(listed.find(video.string()), std::string::npos) << listed;
    std::set<std::string> foundPaths;
    for (const EvidenceRecord& record : searchEvidence(data(), number.substr(10), {}, 0)) {
        foundPaths.insert(record.path);
        EXPECT_EQ(record.trackingNumber, number);
    }
    EXPECT_TRUE(foundPaths.contains(video.string()));
    if (fs::path(saved[0]).parent_path().filename() == number) {
        EXPECT_TRUE(foundPaths.contains(saved[0]));
        EXPECT_NE(listed.find(saved[0]), std::string::npos) << listed;
    }
}

struct BadInput {
    const char* name;
    // Prepares the scratch folder; returns the arguments.
    std::vector<std::string> (*prepare)(const fs::path& scratch);
    const char* errorText;  // part of the standard error
};

std::vector<std::string> missingInput(const fs::path& scratch) {
    return {"--data", (scratch / "data").string(), (scratch / "no-such-clip.mp4").string()};
}

std::vector<std::string> textNamedMp4(const fs::path& scratch) {
    std::ofstream(scratch / "notes.mp4") << "this is not a video\n";
    return {"--data", (scratch / "data").string(), (scratch / "notes.mp4").string()};
}

std::vector<std::string> dataIsAFile(const fs::path& scratch) {
    std::ofstream(scratch / "data") << "a file where the data directory should be\n";
    return {"--data", (scratch / "data").string(), LUMENFOLD_SAMPLE_CLIP};
}

std::vector<std::string> garbledSettings(const fs::path& scratch) {
    std::ofstream(scratch / "bad.ini", std::ios::binary) << std::string("\x89\x01\xff\xfe[app", 9);
    return {"--settings", (scratch / "bad.ini").string(), "--data", (scratch / "data").string(),
            LUMENFOLD_SAMPLE_CLIP};
}

std::vector<std::string> unknownSettingsKey(const fs::path& scratch) {
    std::ofstream(scratch / "typo.ini") << "[application]\nmaxRecordingSecnds=10\n";
    return {"--settings", (scratch / "typo.ini").string(), "--data", (scratch / "data").string(),
            LUMENFOLD_SAMPLE_CLIP};
}

class ReplayBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(ReplayBadInput, FailsClearlyAndLeavesNoVideos) {
    TempDirectory scratch;
    const BadInput& c = GetParam();
    const ReplayRun run = runReplay(c.prepare(scratch.path()), scratch.path());
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.errorText), std::string::npos) << run.err;
    EXPECT_TRUE(filesUnder(scratch.path() / "data" / "videos").empty());
    EXPECT_FALSE(fs::exists(scratch.path() / "data" / "videos"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayBadInput,
    ::testing::Values(BadInput{"MissingFile", missingInput, "input not found"},
                      BadInput{"TextFileNamedMp4", textNamedMp4, "cannot "},
                      BadInput{"DataDirectoryIsAFile", dataIsAFile, "data directory"},
                      BadInput{"GarbledSettings", garbledSettings, "bad settings file"},
                      BadInput{"UnknownSettingsKey", unknownSettingsKey, "unknown key"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ReplayUnwritableData, FailsClearlyWhenTheDataDirectoryCannotBeWritten) {
    TempDirectory scratch;
    const fs::path data = scratch.path() / "data";
    fs::create_directories(data);
    fs::permissions(scratch.path(), fs::perms::all);  // the output files, for any user
    fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    const ReplayRun run =
        runReplay({"--data", data.string(), LUMENFOLD_SAMPLE_CLIP}, scratch.path(),
                  /*asNobody=*/true);
    fs::permissions(data, fs::perms::owner_all);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("not writable"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(data / "videos"));
}

}  // namespace
