// scanbench: drives the real scan engine over still images or a clip of frames, as the main
// window would, and prints what it confirmed.
//
//   scanbench stills [--timeout-ms N] [--fps F] IMAGE...
//       one line per image: path<TAB>text<TAB>label<TAB>ms
//   scanbench clip [--fps F] DIR
//       one line per confirmed number change: frameIndex<TAB>text<TAB>label<TAB>ms-since-start
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/MemoryReuse.h"
#include "engine/ScanCascade.h"
#include "engine/ScanEngine.h"
#include "tools/scanbench/ScanDriver.h"

namespace {

using namespace lumenfold;

int usage() {
    std::cerr << "usage: scanbench stills [--timeout-ms N] [--fps F] IMAGE...\n"
                 "       scanbench clip [--fps F] DIR\n";
    // Exit code 2 means bad usage; the run functions return 1 when input could not be read.
    return 2;
}

bool loadBgra(const std::string& path, cv::Mat& bgra) {
    // IMREAD_COLOR yields three channels even for grey files or files with alpha, which the BGR to
    // BGRA conversion below requires.
    const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    if (image.empty()) {
        std::cerr << "scanbench: cannot read " << path << '\n';
        return false;
    }
    cv::cvtColor(image, bgra, cv::COLOR_BGR2BGRA);
    return true;
}

struct Options {
    std::int64_t timeoutMs = 2000;
    double fps = 30.0;
    std::vector<std::string> paths;
};

// Starts at index 2 because argv[1] is the mode. An option that lacks its value, such as a
// trailing "--fps", fails the i + 1 test and falls through to the "--" branch, so it is rejected
// and not taken for a path.
bool parse(int argc, char** argv, Options& options) {
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        try {
            if (arg == "--timeout-ms" && i + 1 < argc) {
                options.timeoutMs = std::stoll(argv[++i]);
            } else if (arg == "--fps" && i + 1 < argc) {
                options.fps = std::stod(argv[++i]);
            } else if (arg.starts_with("--")) {
                return false;
            } else {
                options.paths.push_back(arg);
            }
        } catch (const std::exception&) {
            return false;
        }
    }
    // Both run functions divide by fps to get the frame interval, so zero must not get past this
    // point.
    return options.timeoutMs > 0 && options.fps > 0 && !options.paths.empty();
}

// One engine serves all the images, and readStill resets its results before each. Only an
// unreadable image makes the exit code 1; an image without a confirmed read still gets its line,
// with empty text and the timeout as its time.
int runStills(const Options& options) {
    ScanEngine engine(makeScanCascade);
    engine.startScanning();
    ScanDriver driver(engine, options.fps);
    int failures = 0;
    for (const std::string& path : options.paths) {
        cv::Mat bgra;
        if (!loadBgra(path, bgra)) {
            ++failures;
            continue;
        }
        const StillRead read = driver.readStill(bgra, options.timeoutMs);
        std::cout << path << '\t' << read.text << '\t' << read.label << '\t' << read.milliseconds
                  << '\n'
                  << std::flush;
    }
    engine.stopScanning();
    return failures == 0 ? 0 : 1;
}

int runClip(const Options& options) {
    if (options.paths.size() != 1) {
        return usage();
    }
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // With the error_code overload, a directory that cannot be opened gives an end iterator, so
    // the loop is skipped and the check below reports it.
    for (const auto& entry : std::filesystem::directory_iterator(options.paths[0], error)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    if (error) {
        std::cerr << "scanbench: cannot list " << options.paths[0] << ": " << error.message()
                  << '\n';
        return 1;
    }
    // Directory order is unspecified, so sorting sets the playing order. It compares text:
    // "10.png" comes before "2.png" unless the numbers are zero-padded.
    std::sort(files.begin(), files.end());
    std::vector<cv::Mat> frames;
    for (const auto& file : files) {
        cv::Mat bgra;
        // An unreadable file is skipped, so the printed frame index counts loaded images, not
        // directory entries. Everything is decoded before the clock starts, which keeps decoding
        // time out of the frame schedule.
        if (loadBgra(file.string(), bgra)) {
            frames.push_back(std::move(bgra));
        }
    }

    ScanEngine engine(makeScanCascade);
    engine.startScanning();
    engine.resetResults();
    const Ticks interval = static_cast<Ticks>(kTicksPerSecond / options.fps);
    const Ticks poll = millisecondsToTicks(16);
    // With 90 frames at 30 fps the loop runs for about 3 s of frames plus the extra second, 4 s in
    // all.
    const Ticks start = nowTicks();
    // After the last frame, give the engine a moment to finish what it holds.
    const Ticks end =
        start + interval * static_cast<Ticks>(frames.size()) + millisecondsToTicks(1000);
    std::size_t next = 0;
    Ticks nextFrame = start;
    Ticks nextPoll = start + poll;
    std::string lastText;
    while (nowTicks() < end) {
        if (next < frames.size() && nowTicks() >= nextFrame) {
            // Sequences are the frame index plus one, leaving 0 to mean no frame yet; the output
            // subtracts the one again.
            engine.submitFrame(makeFrame(frames[next], next + 1));
            ++next;
            nextFrame += interval;
        }
        if (nowTicks() >= nextPoll) {
            nextPoll += poll;
            const ScanSnapshot s = engine.readSnapshot();
            // lastText changes only on a confirmed, non-empty text, so a number that drops out and
            // returns is not printed twice, while A, B, A gives three lines.
            if (s.frameSequence != 0 && s.confirmed && !s.text.empty() && s.text != lastText) {
                lastText = s.text;
                std::cout << (s.frameSequence - 1) << '\t' << s.text << '\t' << s.label << '\t'
                          << ticksToMilliseconds(nowTicks() - start) << '\n'
                          << std::flush;
            }
        }
        // Once the frames run out, nextFrame lies in the past and would keep the loop spinning
        // without sleep, so end takes its place.
        const Ticks wake = std::min(next < frames.size() ? nextFrame : end, nextPoll);
        const Ticks now = nowTicks();
        if (wake > now) {
            std::this_thread::sleep_for(std::chrono::microseconds((wake - now) / 10));
        }
    }
    engine.stopScanning();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    lumenfold::keepFreedMemoryForReuse();
    // Each mode needs at least one path after it; this also guarantees that argv[1] exists.
    if (argc < 3) {
        return usage();
    }
    const std::string mode = argv[1];
    Options options;
    if (!parse(argc, argv, options)) {
        return usage();
    }
    if (mode == "stills") {
        return runStills(options);
    }
    if (mode == "clip") {
        return runClip(options);
    }
    return usage();
}
