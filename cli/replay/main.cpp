// lumenfold-replay: the packing station's main job on a recorded clip, without camera or
// display. The clip plays through the file camera as a camera would deliver it; the station
// runs the main window's poll tick every 16 ms; every read, vote change, finished file and
// failure becomes one line on standard output. At start, as the window does, the recordings
// an earlier run left unfinished in the data directory's tmp/ (a killed run) are filed under
// their numbers ("recovered" lines).
//
//   lumenfold-replay [--fps F] [--settings FILE] [--fast] [--stats] --data DIR INPUT
//
// Exit codes: 0 the input was played to its end (recording or photo failures are reported as
// "failed" lines, not as an exit code); 1 the pipeline failed while running; 2 bad arguments,
// input, settings or data directory; 128 + the signal's number (130 SIGINT, 143 SIGTERM,
// 129 SIGHUP) when a signal ended the run early, after the running recording was saved.

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <format>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/CommandLine.h"
#include "base/MemoryReuse.h"
#include "base/PathText.h"
#include "capture/CaptureStatus.h"
#include "cli/replay/HandOverClock.h"
#include "cli/replay/ReplayWriters.h"
#include "platform/ffmpeg/FileCamera.h"
#include "settings/AppSettings.h"
#include "station/PackingStation.h"

namespace fs = std::filesystem;
using namespace lumenfold;

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(16);
// Safety net of the fast mode: a frame the recorder has not taken after this long is let go.
constexpr auto kFastRecorderWait = std::chrono::seconds(5);
// How far the fast mode lets the clip run ahead of the last frame the scan engine finished.
// At camera pace the engine takes the newest frame each time it is done, which on any
// machine that keeps its scan budgets (a few hundred milliseconds) is at most about this old;
// without the bound a fast recorder would let whole parcels pass between two scanned frames,
// and the outcome would depend on how fast the machine encodes.
constexpr Ticks kFastEngineLeadTicks = millisecondsToTicks(500);

constexpr int kExitOk = 0;
constexpr int kExitPipeline = 1;
constexpr int kExitUsage = 2;

struct Arguments {
    std::optional<double> fps;
    std::optional<fs::path> settings;
    fs::path data;
    fs::path input;
    bool fast = false;
    bool stats = false;
};

void usage() {
    std::cerr << "usage: lumenfold-replay [--fps F] [--settings FILE] [--fast] [--stats] --data "
                 "DIR INPUT\n"
                 "  INPUT     a video file or a folder of images (name order)\n"
                 "  --data    the evidence directory (videos/, photos/, tmp/ go there)\n"
                 "  --fps     deliver the input at F frames per second instead of its own rate\n"
                 "  --settings  settings file (defaults otherwise); its dataDirectory is ignored\n"
                 "  --fast    no real-time pacing (frames still one poll tick at a time)\n"
                 "  --stats   the closing summary on standard error even when it is no terminal\n";
    std::cerr << "Output lines: read<TAB>ms<TAB>number, changed<TAB>ms<TAB>number,\n"
                 "saved<TAB>path, recovered<TAB>path (a recording an earlier run left in tmp/),\n"
                 "failed<TAB>text. Exit status: 0 played to the end, 1 the pipeline failed,\n"
                 "2 bad arguments, 128+N ended by signal N (SIGINT, SIGTERM, SIGHUP) after\n"
                 "saving the running recording.\n";
}

std::optional<Arguments> parseArguments(const std::vector<std::string>& argv, std::string& error) {
    const int argc = static_cast<int>(argv.size());
    Arguments args;
    bool haveData = false;
    bool haveInput = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&](std::string_view name) -> std::optional<std::string> {
            if (i + 1 >= argc) {
                error = std::format("{} needs a value", name);
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        if (arg == "--fps") {
            const auto text = value(arg);
            if (!text) {
                return std::nullopt;
            }
            char* end = nullptr;
            const double fps = std::strtod(text->c_str(), &end);
            if (end == text->c_str() || *end != '\0' || !(fps >= 1.0 && fps <= 240.0)) {
                error = std::format("--fps wants a rate from 1 to 240, not \"{}\"", *text);
                return std::nullopt;
            }
            args.fps = fps;
        } else if (arg == "--settings") {
            const auto text = value(arg);
            if (!text) {
                return std::nullopt;
            }
            args.settings = pathFromUtf8(*text);
        } else if (arg == "--data") {
            const auto text = value(arg);
            if (!text) {
                return std::nullopt;
            }
            args.data = pathFromUtf8(*text);
            haveData = true;
        } else if (arg == "--fast") {
            args.fast = true;
        } else if (arg == "--stats") {
            args.stats = true;
        } else if (arg == "--help" || arg == "-h") {
            usage();
            std::exit(kExitOk);
        } else if (arg.starts_with("--")) {
            error = std::format("unknown option {}", arg);
            return std::nullopt;
        } else if (haveInput) {
            error = "only one INPUT is taken";
            return std::nullopt;
        } else {
            args.input = pathFromUtf8(arg);
            haveInput = true;
        }
    }
    if (!haveData || args.data.empty()) {
        error = "--data DIR is required";
        return std::nullopt;
    }
    if (!haveInput) {
        error = "INPUT is required";
        return std::nullopt;
    }
    return args;
}

// Access lists decide on Windows, where only opening tells; the open reports it there.
bool mayWriteIn(const fs::path& dir) {
#if defined(_WIN32)
    static_cast<void>(dir);
    return true;
#else
    return ::access(dir.c_str(), W_OK | X_OK) == 0;
#endif
}

bool mayRead(const fs::path& input, bool folder) {
#if defined(_WIN32)
    static_cast<void>(input);
    static_cast<void>(folder);
    return true;
#else
    return ::access(input.c_str(), folder ? (R_OK | X_OK) : R_OK) == 0;
#endif
}

// The data directory must exist (it is created) and take new folders and files. The check
// leaves nothing behind.
bool checkDataDirectory(const fs::path& data, std::string& error) {
    std::error_code ec;
    fs::create_directories(data, ec);
    if (ec || !fs::is_directory(data)) {
        error = std::format("the data directory cannot be created: {}{}", utf8FromPath(data),
                            ec ? " (" + ec.message() + ")" : std::string());
        return false;
    }
    for (const char* sub : {"", "videos", "photos", "tmp"}) {
        const fs::path dir = *sub ? data / sub : data;
        if (fs::exists(dir, ec) && !mayWriteIn(dir)) {
            error = std::format("the data directory is not writable: {}", utf8FromPath(dir));
            return false;
        }
    }
    return true;
}

bool checkInput(const fs::path& input, std::string& error) {
    std::error_code ec;
    const fs::file_status status = fs::status(input, ec);
    if (ec || !fs::exists(status)) {
        error = std::format("input not found: {}", utf8FromPath(input));
        return false;
    }
    if (!fs::is_regular_file(status) && !fs::is_directory(status)) {
        error = std::format("input is neither a file nor a folder: {}", utf8FromPath(input));
        return false;
    }
    if (!mayRead(input, fs::is_directory(status))) {
        error = std::format("input cannot be read: {}", utf8FromPath(input));
        return false;
    }
    return true;
}

bool stderrIsTerminal() {
#if defined(_WIN32)
    return ::_isatty(::_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) == 1;
#endif
}

// The signal that asked the run to end, 0 while none has.
std::atomic<int> interruptedBy{0};

void onSignal(int signal) {
    interruptedBy = signal;
}

// Progress on standard error, about once a second, only for a person watching.
class Progress {
  public:
    Progress(bool enabled, bool summary) : enabled_(enabled), summary_(enabled || summary) {}

    void update(std::uint64_t frames, std::uint64_t reads, double clipSeconds) {
        if (!enabled_) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::seconds(1)) {
            return;
        }
        const double elapsed = std::chrono::duration<double>(now - started_).count();
        std::fprintf(stderr, "\r%6.1f s clip  %6llu frames  %5.1f fps  %3llu reads", clipSeconds,
                     static_cast<unsigned long long>(frames),
                     elapsed > 0 ? static_cast<double>(frames) / elapsed : 0.0,
                     static_cast<unsigned long long>(reads));
        std::fflush(stderr);
        last_ = now;
        shown_ = true;
    }

    // The run in one line: how much of the clip took how long, and how many frames the engine
    // scanned (the rest it skipped, being busy).
    void finish(std::uint64_t frames, std::uint64_t scanned, double clipSeconds) {
        if (!summary_) {
            return;
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        std::fprintf(stderr, "%s%llu frames (%llu scanned) in %.1f s for %.1f s of clip (%.2f)\n",
                     shown_ ? "\n" : "", static_cast<unsigned long long>(frames),
                     static_cast<unsigned long long>(scanned), elapsed, clipSeconds,
                     clipSeconds > 0 ? elapsed / clipSeconds : 0.0);
    }

  private:
    bool enabled_;
    bool summary_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_ = started_;
};

// Removes whatever a run left in videos/ that is not a finished file: nothing is written
// there but by the final move, so only folders created for a file that never arrived remain.
void removeEmptyFolders(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        return;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
        if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
            removeEmptyFolders(entry.path());
            fs::remove(entry.path(), ec);  // only succeeds when empty
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    keepFreedMemoryForReuse();
    std::string error;
    const std::vector<std::string> arguments = utf8Arguments(argc, argv);
    const std::optional<Arguments> parsed = parseArguments(arguments, error);
    if (!parsed) {
        std::cerr << "lumenfold-replay: " << error << '\n';
        usage();
        return kExitUsage;
    }
    const Arguments& args = *parsed;

    AppSettings settings;
    if (args.settings) {
        // Unlike the application, which falls back to the defaults for anything it cannot
        // use, the replay refuses a settings file it cannot trust.
        std::optional<AppSettings> loaded = parseSettingsFile(*args.settings, error);
        if (!loaded) {
            std::cerr << "lumenfold-replay: " << error << '\n';
            return kExitUsage;
        }
        settings = std::move(*loaded);
    }
    if (!checkInput(args.input, error)) {
        std::cerr << "lumenfold-replay: " << error << '\n';
        return kExitUsage;
    }
    std::error_code ec;
    const fs::path data = fs::absolute(args.data, ec).lexically_normal();
    if (ec || !checkDataDirectory(data, error)) {
        std::cerr << "lumenfold-replay: " << (error.empty() ? ec.message() : error) << '\n';
        return kExitUsage;
    }
    settings.dataDirectory = utf8FromPath(data);
    // A clip has neither a scan gun, a microphone nor a user who could be idle.
    if (settings.scanMode != kScanModeCamera) {
        std::cerr << "lumenfold-replay: scanMode \"" << settings.scanMode
                  << "\" has no scan gun here; reading from the clip\n";
        settings.scanMode = std::string(kScanModeCamera);
    }
    settings.recordAudio = false;
    settings.idleCameraMinutes = 0;
    settings.closeCameraWhenIdle = false;

    const bool photoMode = settings.businessMode == kBusinessModePhoto;
    RecordingWriterFactory writers = replay::recordingWriters();
    if (!photoMode && !writers) {
        std::cerr << "lumenfold-replay: this build has no MP4 writer; recording mode cannot run\n";
        return kExitUsage;
    }

    std::shared_ptr<replay::HandOverClock> fastClock;
    FileCameraOptions cameraOptions;
    cameraOptions.path = fs::absolute(args.input, ec);
    if (args.fps) {
        cameraOptions.rateNumerator = static_cast<std::uint32_t>(std::lround(*args.fps * 1000));
        cameraOptions.rateDenominator = 1000;
    }
    cameraOptions.loop = false;
    cameraOptions.paced = true;
    cameraOptions.resume = true;
    if (args.fast) {
        fastClock = std::make_shared<replay::HandOverClock>();
        cameraOptions.clock = fastClock;
    }
    FileCameraDirectory camera(cameraOptions);

    StationServices services;
    services.cameras = &camera;
    services.jpegDecoders = replay::jpegDecoders();
    services.scanners = replay::scanCascades();
    services.writers = std::move(writers);
    services.pngEncoders = replay::pngEncoders();
    if (fastClock) {
        services.clock = [fastClock] { return fastClock->now(); };
    }
    services.userIdleMilliseconds = [] { return std::int64_t{0}; };
    services.recoverRecordings = replay::recordingRecovery();
    // The replay files evidence into the data directory; it does not prune it.
    services.cleanupJob = [](const CleanupRequest&) {};

    // Ctrl-C, kill and a closed terminal end the run the normal way: the recording is saved.
#if defined(SIGHUP)
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
#else
    // Windows: Ctrl-C (and Ctrl-Break as SIGBREAK) reach the program as signals.
    for (const int signal : {SIGINT, SIGTERM, SIGBREAK}) {
#endif
        std::signal(signal, onSignal);
    }

    int exitCode = kExitOk;
    Ticks firstFrameTicks = 0;
    std::uint64_t reads = 0;
    std::uint64_t frames = 0;
    Progress progress(stderrIsTerminal(), args.stats);
    {
        PackingStation station(settings, services);
        auto report = [&] {
            for (const StationAlert& alert : station.takeAlerts()) {
                std::cerr << "lumenfold-replay: " << alert.title << ": " << alert.text << '\n';
            }
            for (const StationEvent& event : station.takeEvents()) {
                const std::int64_t ms =
                    firstFrameTicks == 0 ? 0 : ticksToMilliseconds(event.ticks - firstFrameTicks);
                switch (event.kind) {
                    case StationEvent::Kind::Read:
                        ++reads;
                        std::cout << "read\t" << ms << '\t' << event.text << '\n';
                        break;
                    case StationEvent::Kind::Changed:
                        std::cout << "changed\t" << ms << '\t' << event.text << '\n';
                        break;
                    case StationEvent::Kind::Saved:
                        std::cout << "saved\t" << event.text << '\n';
                        break;
                    case StationEvent::Kind::Recovered:
                        std::cout << "recovered\t" << event.text << '\n';
                        break;
                    case StationEvent::Kind::Failed:
                        std::cout << "failed\t" << event.text << '\n';
                        break;
                    case StationEvent::Kind::Beep:
                        break;
                }
            }
            std::cout.flush();
        };

        station.startCleanup();
        station.detectCameras();
        if (station.cameras().empty() || station.modes().empty()) {
            report();
            std::cerr << "lumenfold-replay: cannot open the input: " << utf8FromPath(args.input)
                      << '\n';
            return kExitUsage;
        }
        station.start();
        if (!station.view().cameraRunning) {
            report();
            std::cerr << "lumenfold-replay: cannot play the input: " << utf8FromPath(args.input)
                      << '\n';
            return kExitUsage;
        }
        if (fastClock) {
            fastClock->release();
        }

        std::uint64_t lastSequence = 0;
        std::uint64_t released = fastClock ? 1 : 0;  // frames the fast clock let through
        std::uint64_t lastScanned = 0;
        std::uint64_t scanned = 0;
        auto heldSince = std::chrono::steady_clock::now();
        auto nextTick = std::chrono::steady_clock::now();
        while (true) {
            if (const int signal = interruptedBy.load(); signal != 0) {
                std::cerr << "lumenfold-replay: interrupted; saving\n";
                station.stop();
                report();
                exitCode = 128 + signal;
                break;
            }
            // Samples the capture thread has finished (converted and handed to the engine and
            // the recorder, or skipped as unreadable) before this tick.
            const CaptureStats before = station.captureStats();
            const std::uint64_t handled = before.framesConverted + before.conversionFailures;
            station.tick();
            const StationView& view = station.view();
            if (view.previewFrame && view.previewFrame->sequence != lastSequence) {
                if (firstFrameTicks == 0) {
                    firstFrameTicks = view.previewFrame->arrivalTicks;  // the station's clock
                }
                lastSequence = view.previewFrame->sequence;
                ++frames;
            }
            if (const std::uint64_t sequence = station.scannedSequence();
                sequence != 0 && sequence != lastScanned) {
                lastScanned = sequence;
                ++scanned;
            }
            report();
            if (!view.cameraRunning) {
                const CaptureStats stats = station.captureStats();
                if (stats.lastError == kStatusEndOfStream) {
                    break;  // the end of the clip; the station has saved what was recording
                }
                if (isFailure(stats.lastError)) {
                    std::cerr << "lumenfold-replay: the input failed: "
                              << std::format("0x{:08X}",
                                             static_cast<std::uint32_t>(stats.lastError))
                              << '\n';
                    exitCode = kExitPipeline;
                    break;
                }
                // A photo closes the camera, as in the application; the packer presses start
                // for the next parcel, and the clip goes on where it stands.
                station.start();
                report();
                if (!station.view().cameraRunning) {
                    std::cerr << "lumenfold-replay: the input could not be opened again\n";
                    exitCode = kExitPipeline;
                    break;
                }
                lastSequence = 0;
                if (fastClock) {
                    fastClock->release();
                    released = 1;
                    heldSince = std::chrono::steady_clock::now();
                }
                continue;
            }
            if (fastClock) {
                // No pacing, but still the camera's hand-over: the next frame comes once the
                // capture thread has finished this one and a poll tick has run after it (so
                // votes and timers see every frame's time), the recorder has taken it (every
                // video gets every frame), and the engine is not further behind than at
                // camera pace. The engine's slot keeps only the newest frame, so within that
                // bound it skips what it cannot keep up with, as behind a fast camera.
                const auto now = std::chrono::steady_clock::now();
                const bool safetyNet = now - heldSince > kFastRecorderWait;
                const bool recorded = !station.recorderFrameWaiting();
                const Ticks scannedTicks = station.scannedFrameTicks();
                const bool engineClose =
                    !station.scanningFrames() ||
                    (scannedTicks != 0 && fastClock->now() - scannedTicks <= kFastEngineLeadTicks);
                if (handled >= released && ((recorded && engineClose) || safetyNet)) {
                    ++released;
                    heldSince = now;
                    fastClock->release();
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            } else {
                nextTick += kPollPeriod;
                std::this_thread::sleep_until(nextTick);
            }
            progress.update(
                frames, reads,
                firstFrameTicks != 0
                    ? static_cast<double>(services.clock() - firstFrameTicks) / kTicksPerSecond
                    : 0.0);
        }
        progress.finish(
            frames, scanned,
            firstFrameTicks != 0
                ? static_cast<double>(services.clock() - firstFrameTicks) / kTicksPerSecond
                : 0.0);
        station.stop();
        station.waitForCleanup();
        report();
    }
    removeEmptyFolders(data / "videos");
    return exitCode;
}
