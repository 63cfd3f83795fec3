#include "engine/LookAheadReader.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "base/ThreadPriority.h"

namespace lumenfold {
namespace {

// Share of one core the reader may take: it pauses this many times as long as a read that
// found nothing took.
constexpr int kPauseFactor = 3;

// A fingerprint of a frame's size and pixels, from a few thousand words spread over the
// buffer: frames of one camera never repeat it, a still scene handed in again always does.
std::uint64_t pixelFingerprint(const DecodedFrame& frame) {
    std::uint64_t hash = 1469598103934665603ULL;
    const auto mix = [&hash](std::uint64_t v) {
        hash ^= v;
        hash *= 1099511628211ULL;
    };
    mix(static_cast<std::uint64_t>(frame.width));
    mix(static_cast<std::uint64_t>(frame.height));
    const std::size_t words = frame.pixels.size() / sizeof(std::uint64_t);
    constexpr std::size_t kSamples = 4096;
    const std::size_t step = words > kSamples ? words / kSamples : 1;
    for (std::size_t i = 0; i < words; i += step) {
        std::uint64_t word = 0;
        std::memcpy(&word, frame.pixels.data() + i * sizeof word, sizeof word);
        mix(word);
    }
    return hash;
}

}  // namespace

LookAheadReader::~LookAheadReader() {
    stop();
}

void LookAheadReader::start(QuickRead read) {
    stop();
    std::lock_guard lock(mutex_);
    read_ = std::move(read);
    stopping_ = false;
    thread_ = std::thread([this] { threadMain(); });
}

void LookAheadReader::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        offered_.reset();
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool LookAheadReader::running() const {
    std::lock_guard lock(mutex_);
    return thread_.joinable() && !stopping_;
}

void LookAheadReader::beginFrame(std::uint64_t sequence, std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    busy_ = true;
    busySequence_ = sequence;
    busyGeneration_ = generation;
    offered_.reset();  // the engine took it or something newer
    found_.reset();
    superseded_.store(false, std::memory_order_release);
}

std::optional<LookAheadReader::Read> LookAheadReader::endFrame() {
    std::lock_guard lock(mutex_);
    busy_ = false;
    offered_.reset();
    superseded_.store(false, std::memory_order_release);
    return std::exchange(found_, std::nullopt);
}

void LookAheadReader::offer(FramePtr frame, std::uint64_t generation) {
    if (!frame) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || !thread_.joinable() || !busy_ || found_) {
            return;  // an idle engine takes the frame itself
        }
        offered_ = Read{std::move(frame), generation, {}};
    }
    wake_.notify_all();
}

std::uint64_t LookAheadReader::framesHandled() const {
    std::lock_guard lock(mutex_);
    return handled_;
}

void LookAheadReader::threadMain() {
    lowerCurrentThreadForScanning();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || (offered_ && busy_ && !found_); });
        if (stopping_) {
            return;
        }
        Read candidate = std::move(*offered_);
        offered_.reset();
        ++handled_;
        const std::uint64_t sequence = busySequence_;
        const std::uint64_t generation = busyGeneration_;
        if (candidate.generation != generation || candidate.frame->sequence <= sequence) {
            continue;
        }
        lock.unlock();
        const std::uint64_t fingerprint = pixelFingerprint(*candidate.frame);
        lock.lock();
        if (unreadPixels_ == fingerprint) {
            continue;  // the same pixels read the same
        }
        lock.unlock();
        const auto started = std::chrono::steady_clock::now();
        DecodeAttempt attempt;
        try {
            attempt = read_(*candidate.frame);
        } catch (...) {
            attempt = {};  // the engine thread scans the frame in full anyway
        }
        const auto took = std::chrono::steady_clock::now() - started;
        lock.lock();
        if (attempt.text.empty()) {
            unreadPixels_ = fingerprint;
            wake_.wait_for(lock, took * kPauseFactor, [this] { return stopping_; });
            continue;
        }
        unreadPixels_.reset();
        // Only the frame the read was tried against is stopped: the engine may have moved on.
        if (!attempt.text.empty() && busy_ && !found_ && busySequence_ == sequence &&
            busyGeneration_ == generation) {
            candidate.attempt = std::move(attempt);
            found_ = std::move(candidate);
            superseded_.store(true, std::memory_order_release);
        }
    }
}

}  // namespace lumenfold
