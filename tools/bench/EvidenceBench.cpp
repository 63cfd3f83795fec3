// Evidence search over a generated store of 100,000 files in 90 date folders: the list of the
// 50 newest (which walks the newest date folders only), the whole history (every folder), a
// five-character tail and a full tracking number, each warm (tree in the page, dentry and inode
// caches) and cold (caches dropped before every run, where the system lets us). Two bare walks
// over the same tree are the baselines: names and types only, and names, types plus one lstat
// per file (what listing cannot do without).

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "evidence/EvidenceSearch.h"
#include "evidence/StoreLayout.h"

namespace lumenfold {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 100'000;
constexpr int kDays = 90;
constexpr int kSuffixEvery = 5000;  // every 5000th tracking number ends in 12345

std::string bigEndian32(std::uint32_t value) {
    std::string out(4, '\0');
    for (int i = 3; i >= 0; --i, value >>= 8) {
        out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
    }
    return out;
}

std::string box(std::string_view type, std::string_view payload) {
    return bigEndian32(static_cast<std::uint32_t>(8 + payload.size())) + std::string(type) +
           std::string(payload);
}

// The header boxes of a 12.5 s video; the media data itself is left out.
std::string videoHeader() {
    const std::string mvhd =
        std::string(12, '\0') + bigEndian32(1000) + bigEndian32(12500) + std::string(80, '\0');
    return box("ftyp", std::string_view("isom\0\0\0\0isomavc1", 16)) +
           box("moov", box("mvhd", mvhd) + box("trak", std::string(64, 't')));
}

void writeFileAt(const fs::path& path, std::string_view bytes,
                 std::chrono::system_clock::time_point lastWrite) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("cannot write " + path.string());
    }
    const auto sinceEpoch = lastWrite.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    const timespec times[2] = {
        {seconds.count(), 0},
        {seconds.count(), 0},
    };
    ::futimens(fd, times);
    ::close(fd);
}

// The store, generated once per process into a temporary folder and removed at exit.
class GeneratedStore {
  public:
    static const GeneratedStore& instance() {
        static const GeneratedStore store;
        return store;
    }

    const fs::path& dataDirectory() const { return data_; }
    const std::string& someTrackingNumber() const { return someTrackingNumber_; }

    ~GeneratedStore() {
        if (!keep_) {
            std::error_code ignored;
            fs::remove_all(root_, ignored);
        }
    }

  private:
    // LUMENFOLD_EVIDENCE_BENCH_STORE names a folder to generate the store into once and keep
    // for later runs (generation takes a minute or more on a slow disk); otherwise a temporary
    // folder.
    GeneratedStore() {
        if (const char* kept = std::getenv("LUMENFOLD_EVIDENCE_BENCH_STORE"); kept && *kept) {
            keep_ = true;
            root_ = kept;
        } else {
            // /var/tmp is disk-backed where /tmp is often a tmpfs, which no cache drop empties.
            std::error_code error;
            const fs::path parent = fs::is_directory("/var/tmp", error) ? fs::path("/var/tmp")
                                                                        : fs::temp_directory_path();
            std::string pattern = (parent / "lumenfold-bench-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) {
                throw std::runtime_error("mkdtemp failed");
            }
            root_ = pattern;
        }
        data_ = root_ / "data";
        const fs::path complete = root_ / "complete";
        if (fs::exists(complete)) {
            someTrackingNumber_ = trackingNumber(kFiles / 2);
            return;
        }
        fs::remove_all(data_);
        const std::string video = videoHeader();
        // Each file its own second: day = i % 90, then i / 90 seconds into the morning.
        const auto base =
            std::chrono::sys_days{std::chrono::year{2024} / 3 / 1} + std::chrono::hours{8};
        for (int i = 0; i < kFiles; ++i) {
            const auto when = base + std::chrono::days{i % kDays} + std::chrono::seconds{i / kDays};
            const bool photo = i % 5 == 0;
            const std::string tracking = trackingNumber(i);
            const fs::path folder =
                data_ / (photo ? "photos" : "videos") / dateFolderName(when) / tracking;
            fs::create_directories(folder);
            writeFileAt(folder / (timeStampName(when) + "_" + tracking + (photo ? ".png" : ".mp4")),
                        photo ? std::string_view() : std::string_view(video), when);
        }
        someTrackingNumber_ = trackingNumber(kFiles / 2);
        writeFileAt(complete, "", std::chrono::system_clock::now());
    }

    static std::string trackingNumber(int i) {
        const int tail = i % kSuffixEvery == 7 ? 12345 : (i * 7919 + 1) % 100'000;
        return std::format("JD{:08}{:05}", i, tail);
    }

    bool keep_ = false;

    fs::path root_;
    fs::path data_;
    std::string someTrackingNumber_;
};

// A store in memory has no cold state.
bool onMemoryFileSystem(const fs::path& path) {
    struct statfs info{};
    return ::statfs(path.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

// Drops the page, dentry and inode caches before a cold run; false when not allowed.
bool dropCaches() {
    ::sync();
    FILE* control = std::fopen("/proc/sys/vm/drop_caches", "w");
    if (control == nullptr) {
        return false;
    }
    const bool written = std::fputs("3\n", control) >= 0;
    return std::fclose(control) == 0 && written;
}

// Arg 0: warm; 1: cold.
template <class Body>
void runTimed(benchmark::State& state, Body&& body) {
    const fs::path& data = GeneratedStore::instance().dataDirectory();
    const bool cold = state.range(0) == 1;
    std::size_t items = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            if (onMemoryFileSystem(data)) {
                state.SkipWithError("the store is on a tmpfs: nothing to drop");
                break;
            }
            if (!dropCaches()) {
                state.SkipWithError(
                    "caches cannot be dropped here (needs a writable "
                    "/proc/sys/vm/drop_caches)");
                break;
            }
            state.ResumeTiming();
        }
        items = body(data);
    }
    state.counters["items"] = static_cast<double>(items);
}

void BM_BareWalk(benchmark::State& state) {
    runTimed(state, [](const fs::path& data) {
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(data)) {
            files += entry.is_regular_file() ? 1 : 0;  // the listing's own type, no stat
        }
        benchmark::DoNotOptimize(files);
        return files;
    });
}

void BM_WalkAndStat(benchmark::State& state) {
    runTimed(state, [](const fs::path& data) {
        std::size_t files = 0;
        std::int64_t newest = 0;
        for (const auto& entry : fs::recursive_directory_iterator(data)) {
            struct stat info{};
            if (entry.is_regular_file() && ::lstat(entry.path().c_str(), &info) == 0) {
                ++files;
                newest = std::max<std::int64_t>(newest, info.st_mtim.tv_sec);
            }
        }
        benchmark::DoNotOptimize(newest);
        return files;
    });
}

void BM_ListNewest50(benchmark::State& state) {
    runTimed(state, [](const fs::path& data) {
        const auto records = searchEvidence(data, "", {}, kNewestEvidenceLimit);
        if (records.size() != kNewestEvidenceLimit) {
            throw std::runtime_error("list mode kept the wrong number of records");
        }
        return records.size();
    });
}

// The query window's full-history list: the whole walk, every video's duration read.
void BM_ListAllHistory(benchmark::State& state) {
    runTimed(state, [](const fs::path& data) {
        const auto records = searchEvidence(data, "", {}, 0);
        if (records.size() != kFiles) {
            throw std::runtime_error("the full history missed records");
        }
        return records.size();
    });
}

void BM_SuffixQuery(benchmark::State& state) {
    runTimed(state, [](const fs::path& data) {
        const auto records = searchEvidence(data, "12345", {}, kNewestEvidenceLimit);
        if (records.size() < kFiles / kSuffixEvery) {
            throw std::runtime_error("suffix query missed records");
        }
        return records.size();
    });
}

void BM_ExactQuery(benchmark::State& state) {
    const std::string tracking = GeneratedStore::instance().someTrackingNumber();
    runTimed(state, [&](const fs::path& data) {
        const auto records = searchEvidence(data, tracking, {}, kNewestEvidenceLimit);
        if (records.size() != 1) {
            throw std::runtime_error("exact query did not find its record");
        }
        return records.size();
    });
}

void warm(benchmark::internal::Benchmark* b) {
    b->ArgName("cold")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
    b->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);
}

// Every cold run drops the caches of the whole machine: few of them.
void cold(benchmark::internal::Benchmark* b) {
    b->ArgName("cold")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    b->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_BareWalk)->Apply(warm);
BENCHMARK(BM_WalkAndStat)->Apply(warm);
BENCHMARK(BM_ListNewest50)->Apply(warm);
BENCHMARK(BM_ListAllHistory)->Apply(warm);
BENCHMARK(BM_SuffixQuery)->Apply(warm);
BENCHMARK(BM_ExactQuery)->Apply(warm);
BENCHMARK(BM_BareWalk)->Apply(cold);
BENCHMARK(BM_WalkAndStat)->Apply(cold);
BENCHMARK(BM_ListNewest50)->Apply(cold);
BENCHMARK(BM_ListAllHistory)->Apply(cold);
BENCHMARK(BM_SuffixQuery)->Apply(cold);
BENCHMARK(BM_ExactQuery)->Apply(cold);

}  // namespace
}  // namespace lumenfold

BENCHMARK_MAIN();
