// Recording throughput from camera frames: BGRA conversion, the overlay hook, H.264 encoding
// and fragmented MP4 muxing through the real MP4 writer, as frames per second and as a multiple
// of real time at 20 frames/s. Baselines in the same run: the ffmpeg program encoding the same
// pictures (already NV12, from a pipe) with the same encoder settings, and libswscale's BGRA to
// NV12 against our convertToNv12. Also the cost of the finalisation copy per minute of video.
// BM_RecordVsFfmpegProgram runs both in turns so that they share the machine's load; its
// ratio is the recorder's throughput over the program's.
//
// Frames are generated packing-bench scenes (tools/scenes) with a slow pan and sensor noise, so
// the encoder sees camera-like motion and texture. Variants (kVariants): plain, one core kept
// busy by a stand-in load, the product's FreeType watermark, and the watermark with the real
// scan engine busy in the same process on generated scenes of every grade (the recorder's
// situation in the application). BM_RecordVsFfmpegProgram runs plain and with the watermark.

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <format>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libswscale/swscale.h>
}

#include "base/FilePublish.h"
#include "engine/ScanCascade.h"
#include "engine/ScanEngine.h"
#include "platform/ffmpeg/FfmpegMp4Backend.h"
#include "platform/linux/FreeTypeTextRasterizer.h"
#include "record/FrameToNv12.h"
#include "record/Mp4Writer.h"
#include "record/Watermark.h"
#include "tools/fixtures/SceneGenerator.h"

namespace lumenfold {
namespace {

namespace fs = std::filesystem;

constexpr int kFrameRate = 20;
constexpr int kDistinctFrames = 16;

struct Size {
    int width;
    int height;
};

// Camera-like BGRA frames of the given size: scenes panning by 3 px a frame with noise.
const std::vector<std::shared_ptr<DecodedFrame>>& cameraFrames(Size size) {
    static std::map<std::pair<int, int>, std::vector<std::shared_ptr<DecodedFrame>>> cache;
    auto& frames = cache[{size.width, size.height}];
    if (!frames.empty()) {
        return frames;
    }
    cv::RNG random(7);
    for (int i = 0; i < kDistinctFrames; ++i) {
        const fixtures::Scene scene =
            fixtures::generateScene(fixtures::SceneGrade::Easy, 1 + i / 8);
        cv::Mat shifted;
        const cv::Mat pan = (cv::Mat_<double>(2, 3) << 1, 0, 3.0 * (i % 8), 0, 1, 1.0 * (i % 8));
        cv::warpAffine(scene.image, shifted, pan, scene.image.size(), cv::INTER_LINEAR,
                       cv::BORDER_REPLICATE);
        cv::Mat noise(shifted.size(), CV_16SC3);
        random.fill(noise, cv::RNG::NORMAL, 0, 2.5);
        cv::Mat noisy;
        shifted.convertTo(noisy, CV_16SC3);
        noisy += noise;
        noisy.convertTo(shifted, CV_8UC3);
        cv::Mat sized;
        cv::resize(shifted, sized, cv::Size(size.width, size.height), 0, 0, cv::INTER_AREA);
        auto frame = makeBgraFrame(size.width, size.height);
        cv::Mat bgra(size.height, size.width, CV_8UC4, frame->pixels.data(), frame->stride);
        cv::cvtColor(sized, bgra, cv::COLOR_BGR2BGRA);
        frames.push_back(std::move(frame));
    }
    return frames;
}

// A folder for one benchmark's files, removed afterwards.
struct ScratchFolder {
    ScratchFolder() {
        path = fs::temp_directory_path() /
               std::format("lumenfold-record-bench-{}",
                           std::chrono::steady_clock::now().time_since_epoch().count());
        fs::create_directories(path);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// What a variant adds to the plain recording path.
struct RecordSetup {
    FrameOverlay overlay;  ///< drawn into every frame when set (watermark on)
    /// Runs on its own thread for the whole measurement (for example the scan engine over
    /// tools/scenes frames) and must return when the token asks it to stop.
    std::function<void(std::stop_token)> background;
    bool highQuality = false;  ///< "高画质输出"
};

// A writer on FFmpeg with libx264 (the bench measures the software path on every machine).
Mp4WriterEnvironment benchEnvironment(const RecordSetup& setup) {
    Mp4WriterEnvironment environment;
    environment.backend = std::make_shared<FfmpegMp4Backend>(H264EncoderChoice::SoftwareOnly);
    environment.overlay = setup.overlay;
    return environment;
}

// An hour-long recording of frames of the given size at 20 frames/s.
RecordingRequest benchRequest(Size size, const fs::path& folder, const RecordSetup& setup) {
    RecordingRequest request;
    request.generation = 1;
    request.startTicks = 1;
    request.deadlineTicks = request.startTicks + 3600 * kTicksPerSecond;
    request.dataDirectory = folder.string();
    request.trackingNumber = "BENCH0001";
    request.frameWidth = static_cast<std::uint32_t>(size.width);
    request.frameHeight = static_cast<std::uint32_t>(size.height);
    request.frameRate = kFrameRate;
    request.maxSeconds = 3600;
    request.watermarkOn = static_cast<bool>(setup.overlay);
    request.options.highQuality = setup.highQuality;
    return request;
}

// One core kept busy with integer work: a stand-in for a busy scan engine on a 2-core machine.
void busyCore(std::stop_token stop) {
    std::uint64_t x = 1;
    while (!stop.stop_requested()) {
        for (int i = 0; i < 100'000; ++i) {
            x = x * 6364136223846793005u + 1442695040888963407u;
        }
        benchmark::DoNotOptimize(x);
    }
}

// The product's watermark: FreeType text, mask cache, blend into the NV12 picture.
FrameOverlay productWatermark() {
    return makeWatermarkOverlay(makeFreeTypeTextRasterizer);
}

// The scan engine with the product's cascade, kept busy as behind a camera: a new frame is put
// in its slot whenever it took the last one. Frames are 1920x1080 scenes of every grade,
// negatives included (a frame without a waybill costs the engine its whole budget).
void busyScanEngine(std::stop_token stop) {
    static const std::vector<FramePtr> scenes = [] {
        std::vector<FramePtr> frames;
        for (const fixtures::SceneGrade grade :
             {fixtures::SceneGrade::Easy, fixtures::SceneGrade::Medium, fixtures::SceneGrade::Hard,
              fixtures::SceneGrade::Negative}) {
            for (int index = 1; index <= 2; ++index) {
                const fixtures::Scene scene = fixtures::generateScene(grade, index);
                auto frame = makeBgraFrame(scene.image.cols, scene.image.rows);
                cv::Mat bgra(frame->height, frame->width, CV_8UC4, frame->pixels.data(),
                             static_cast<std::size_t>(frame->stride));
                cv::cvtColor(scene.image, bgra, cv::COLOR_BGR2BGRA);
                frames.push_back(std::move(frame));
            }
        }
        return frames;
    }();
    ScanEngine engine([] { return makeScanCascade(); });
    engine.startScanning();
    std::uint64_t sequence = 0;
    while (!stop.stop_requested()) {
        if (!engine.hasWaitingFrame()) {
            auto frame = std::make_shared<DecodedFrame>(*scenes[sequence % scenes.size()]);
            frame->sequence = ++sequence;
            frame->arrivalTicks = nowTicks();
            engine.submitFrame(std::move(frame));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    engine.stopScanning();
    benchmark::DoNotOptimize(engine.readSnapshot().frameSequence);
}

// Frames through Mp4Writer::writeFrame (conversion, overlay, encoding, muxing, fragment
// flushes); the file is finalised outside the measurement.
void recordBench(benchmark::State& state, Size size, const RecordSetup& setup) {
    const auto& frames = cameraFrames(size);
    ScratchFolder folder;
    Mp4Writer writer(benchEnvironment(setup));
    const RecordingRequest request = benchRequest(size, folder.path, setup);
    std::string error;
    if (!writer.open(request, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::jthread background;
    if (setup.background) {
        background = std::jthread(setup.background);
    }
    std::int64_t index = 0;
    for (auto _ : state) {
        // The writer keeps no frame, so the prepared ones are reused with a new arrival time.
        const auto& frame = frames[static_cast<std::size_t>(index) % frames.size()];
        frame->arrivalTicks = request.startTicks + index * (kTicksPerSecond / kFrameRate);
        ++index;
        if (!writer.writeFrame(frame, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    background = {};
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) / kFrameRate, benchmark::Counter::kIsRate);
    const FinaliseResult finished = writer.finalise(request);
    std::error_code sizeError;
    const auto bytes = finished.ok ? fs::file_size(finished.savedPath, sizeError) : 0;
    if (!sizeError && bytes > 0) {
        const double videoMinutes = static_cast<double>(index) / kFrameRate / 60;
        state.counters["MB_per_video_minute"] = static_cast<double>(bytes) / 1e6 / videoMinutes;
    }
}

const std::vector<std::pair<std::string, RecordSetup>>& variants() {
    static const std::vector<std::pair<std::string, RecordSetup>> kVariants = {
        {"plain", {}},
        {"busy_core", {{}, busyCore}},
        {"watermark", {productWatermark(), {}}},
        {"watermark_scan_engine", {productWatermark(), busyScanEngine}},
        {"watermark_high_quality", {productWatermark(), {}, true}},
        {"watermark_scan_engine_high_quality", {productWatermark(), busyScanEngine, true}},
    };
    return kVariants;
}

// CPU seconds (user and system) of this process or of its waited-for children.
double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall and CPU seconds of one run; negative wall seconds when it failed.
struct RunCost {
    double wall = -1;
    double cpu = 0;
};

// The recorder path for `count` frames (conversion, overlay, encoding, muxing and writing, up
// to the last packet handed to the file); opening and finalising are not counted. CPU time is the
// whole process's, encoder threads included.
RunCost recordCost(Size size, int count, const RecordSetup& setup) {
    const auto& frames = cameraFrames(size);
    ScratchFolder folder;
    Mp4Writer writer(benchEnvironment(setup));
    const RecordingRequest request = benchRequest(size, folder.path, setup);
    std::string error;
    if (!writer.open(request, error)) {
        return {};
    }
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        const auto& frame = frames[static_cast<std::size_t>(i) % frames.size()];
        frame->arrivalTicks = request.startTicks + i * (kTicksPerSecond / kFrameRate);
        if (!writer.writeFrame(frame, error)) {
            return {};
        }
    }
    // The file is written behind the encoder; the run ends when everything reached it.
    if (isFailure(writer.waitForWrites())) {
        return {};
    }
    const RunCost cost{
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
        cpuSeconds(RUSAGE_SELF) - cpuBefore};
    writer.finalise(request);
    return cost;
}

// The ffmpeg program, start to exit, for the same pictures already in NV12 on a pipe: libx264
// with the recorder's settings into the same fragmented MP4 layout. CPU time is the program's
// (feeding the pipe is not counted).
RunCost ffmpegCost(Size size, int count) {
    const auto& frames = cameraFrames(size);
    const OutputSize output{static_cast<std::uint32_t>(size.width),
                            static_cast<std::uint32_t>(size.height)};
    const IndexMaps maps = scaleMaps(output.width, output.height, output);
    static std::map<std::pair<int, int>, std::vector<std::vector<std::uint8_t>>> cache;
    auto& nv12 = cache[{size.width, size.height}];
    if (nv12.empty()) {
        nv12.resize(frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            nv12[i].resize(std::size_t{output.width} * output.height * 3 / 2);
            convertToNv12(frames[i]->pixels.data(), static_cast<std::size_t>(frames[i]->stride),
                          maps, nv12[i].data());
        }
    }
    const X264Settings x264 = recordingX264Settings();
    ScratchFolder folder;
    const std::string command = std::format(
        "ffmpeg -v error -f rawvideo -pix_fmt nv12 -s {}x{} -framerate {} -i - -c:v libx264 "
        "-preset {} -tune {} -threads {} -b:v {} -g {} -bf 0 -movflags "
        "+frag_keyframe+empty_moov+default_base_moof -frag_duration 2000000 -f mp4 -y '{}'",
        size.width, size.height, kFrameRate, x264.preset, x264.tune, x264.threads,
        recordingBitRate(output), 2 * kFrameRate, (folder.path / "baseline.mp4").string());
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    const auto started = std::chrono::steady_clock::now();
    FILE* pipe = ::popen(command.c_str(), "w");
    if (!pipe) {
        return {};
    }
    for (int i = 0; i < count; ++i) {
        const auto& picture = nv12[static_cast<std::size_t>(i) % nv12.size()];
        std::fwrite(picture.data(), 1, picture.size(), pipe);
    }
    if (::pclose(pipe) != 0) {
        return {};
    }
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
            cpuSeconds(RUSAGE_CHILDREN) - cpuBefore};
}

// The recorder and the ffmpeg program in turns on the same frames, so that both see the same
// machine load; the ratio is the recorder's throughput over the program's.
void recordVersusFfmpegBench(benchmark::State& state, Size size, const RecordSetup& setup) {
    const int count = static_cast<int>(state.range(0));
    RunCost ours;
    RunCost theirs;
    ours.wall = theirs.wall = 0;
    for (auto _ : state) {
        const RunCost recorder = recordCost(size, count, setup);
        const RunCost program = ffmpegCost(size, count);
        if (recorder.wall < 0 || program.wall < 0) {
            state.SkipWithError("recording failed");
            break;
        }
        ours.wall += recorder.wall;
        ours.cpu += recorder.cpu;
        theirs.wall += program.wall;
        theirs.cpu += program.cpu;
        state.SetIterationTime(recorder.wall + program.wall);
    }
    const double frames = static_cast<double>(state.iterations()) * count;
    state.counters["recorder_fps"] = frames / ours.wall;
    state.counters["ffmpeg_fps"] = frames / theirs.wall;
    state.counters["recorder_x_realtime"] = frames / ours.wall / kFrameRate;
    state.counters["ffmpeg_x_realtime"] = frames / theirs.wall / kFrameRate;
    state.counters["ratio"] = theirs.wall / ours.wall;
    // CPU per frame does not depend on what else the machine runs.
    state.counters["recorder_cpu_ms_per_frame"] = ours.cpu * 1000 / frames;
    state.counters["ffmpeg_cpu_ms_per_frame"] = theirs.cpu * 1000 / frames;
    state.counters["cpu_ratio"] = theirs.cpu / ours.cpu;
}

void convertBench(benchmark::State& state, Size size) {
    const auto& frames = cameraFrames(size);
    const OutputSize output{static_cast<std::uint32_t>(size.width),
                            static_cast<std::uint32_t>(size.height)};
    const IndexMaps maps = scaleMaps(output.width, output.height, output);
    std::vector<std::uint8_t> nv12(std::size_t{output.width} * output.height * 3 / 2);
    std::size_t i = 0;
    for (auto _ : state) {
        const DecodedFrame& frame = *frames[i++ % frames.size()];
        convertToNv12(frame.pixels.data(), static_cast<std::size_t>(frame.stride), maps,
                      nv12.data());
        benchmark::DoNotOptimize(nv12.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void swscaleBench(benchmark::State& state, Size size) {
    const auto& frames = cameraFrames(size);
    SwsContext* context =
        sws_getContext(size.width, size.height, AV_PIX_FMT_BGRA, size.width, size.height,
                       AV_PIX_FMT_NV12, SWS_POINT, nullptr, nullptr, nullptr);
    if (!context) {
        state.SkipWithError("no swscale context");
        return;
    }
    std::vector<std::uint8_t> nv12(static_cast<std::size_t>(size.width) * size.height * 3 / 2);
    std::uint8_t* planes[2] = {
        nv12.data(),
        nv12.data() + static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height)};
    const int strides[2] = {size.width, size.width};
    std::size_t i = 0;
    for (auto _ : state) {
        const DecodedFrame& frame = *frames[i++ % frames.size()];
        const std::uint8_t* source[1] = {frame.pixels.data()};
        const int sourceStride[1] = {frame.stride};
        sws_scale(context, source, sourceStride, 0, size.height, planes, strides);
        benchmark::DoNotOptimize(nv12.data());
    }
    sws_freeContext(context);
    state.SetItemsProcessed(state.iterations());
}

// The finalisation copy (stream copy into a fast-start MP4, then flushed to the disk) of a
// 10-second 1080p recording, reported per minute of video.
void finaliseCopyBench(benchmark::State& state) {
    constexpr int kSeconds = 10;
    const Size size{1920, 1080};
    const auto& frames = cameraFrames(size);
    ScratchFolder folder;
    FfmpegMp4Backend backend(H264EncoderChoice::SoftwareOnly);
    const fs::path part = folder.path / "clip.part.mp4";
    {
        auto sink = backend.createSink();
        const OutputSize output{1920, 1080};
        const IndexMaps maps = scaleMaps(1920, 1080, output);
        std::vector<std::uint8_t> nv12(1920 * 1080 * 3 / 2);
        if (isFailure(sink->create(part, {"BENCH0001", {}})) ||
            isFailure(sink->addVideoStream({1920, 1080, kFrameRate, recordingBitRate(output)})) ||
            isFailure(sink->beginWriting())) {
            state.SkipWithError("sink did not open");
            return;
        }
        for (int i = 0; i < kSeconds * kFrameRate; ++i) {
            const DecodedFrame& frame = *frames[static_cast<std::size_t>(i) % frames.size()];
            convertToNv12(frame.pixels.data(), static_cast<std::size_t>(frame.stride), maps,
                          nv12.data());
            sink->writeVideo(nv12.data(), i * (kTicksPerSecond / kFrameRate),
                             kTicksPerSecond / kFrameRate);
        }
        if (isFailure(sink->finish())) {
            state.SkipWithError("sink did not finish");
            return;
        }
    }
    int copy = 0;
    double copySeconds = 0;
    for (auto _ : state) {
        const fs::path target = folder.path / std::format("copy-{}.mp4", copy++);
        const auto started = std::chrono::steady_clock::now();
        if (isFailure(backend.copyToFastStart(part, target, {"BENCH0001", {}})) ||
            isFailure(syncFile(target))) {
            state.SkipWithError("copy failed");
            break;
        }
        copySeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
    state.counters["MB_per_video_minute"] =
        static_cast<double>(fs::file_size(part)) * 60 / kSeconds / 1e6;
    state.counters["ms_per_video_minute"] =
        copySeconds * 1000 / static_cast<double>(state.iterations()) * 60 / kSeconds;
}

void registerAll() {
    for (const Size size : {Size{1920, 1080}, Size{1280, 720}}) {
        const std::string name = std::format("{}x{}", size.width, size.height);
        for (const auto& [variant, setup] : variants()) {
            benchmark::RegisterBenchmark(
                std::format("BM_Record/{}/{}", name, variant),
                [size, setup](benchmark::State& state) { recordBench(state, size, setup); })
                ->Unit(benchmark::kMillisecond)
                ->MinTime(3.0)
                ->UseRealTime();
        }
        for (const auto& [variant, setup] : variants()) {
            if (setup.background) {
                continue;  // the baseline program runs without the process's extra load
            }
            benchmark::RegisterBenchmark(
                std::format("BM_RecordVsFfmpegProgram/{}/{}", name, variant),
                [size, setup](benchmark::State& state) {
                    recordVersusFfmpegBench(state, size, setup);
                })
                ->Arg(200)
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime();
        }
        benchmark::RegisterBenchmark(std::format("BM_ConvertToNv12/{}", name),
                                     [size](benchmark::State& state) { convertBench(state, size); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(std::format("BM_SwscaleBgraToNv12/{}", name),
                                     [size](benchmark::State& state) { swscaleBench(state, size); })
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("BM_FinaliseCopy/1920x1080/10s", finaliseCopyBench)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

}  // namespace
}  // namespace lumenfold

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    lumenfold::registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
