#include "engine/ScanEngine.h"

#include <exception>
#include <iostream>
#include <system_error>
#include <utility>

#include "base/Utf8.h"

namespace lumenfold {

ScanEngine::ScanEngine(FrameScannerFactory factory, TickClock clock)
    : factory_(std::move(factory)), clock_(std::move(clock)) {}

ScanEngine::~ScanEngine() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        stopScanning();
    }
}

void ScanEngine::startScanning() {
    if (running_.exchange(true)) {
        return;
    }
    if (thread_.joinable()) {
        thread_.join();  // a thread that ended on its own after a stop request
    }
    try {
        thread_ = std::thread(&ScanEngine::threadMain, this);
    } catch (...) {
        running_.store(false);
        throw;
    }
}

void ScanEngine::stopScanning() {
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    {
        // Under the mutex so the engine thread cannot miss the wake-up between its check
        // of running_ and its wait.
        std::lock_guard lock(mutex_);
        running_.store(false);
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard lock(mutex_);
    slot_.reset();
}

void ScanEngine::submitFrame(FramePtr frame) {
    if (!frame || !running_.load()) {
        return;
    }
    FramePtr replaced;
    {
        std::lock_guard lock(mutex_);
        if (!running_.load()) {
            return;
        }
        replaced = std::exchange(slot_, std::move(frame));
    }
    wake_.notify_one();
    // The replaced frame is released outside the lock.
}

void ScanEngine::resetResults() {
    FramePtr dropped;
    std::lock_guard lock(mutex_);
    generation_.fetch_add(1);
    snapshot_ = ScanSnapshot{};
    overlayTicks_ = 0;
    confirmation_.clear();
    dropped = std::move(slot_);
}

ScanSnapshot ScanEngine::readSnapshot() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
}

bool ScanEngine::hasWaitingFrame() const {
    std::lock_guard lock(mutex_);
    return slot_ != nullptr;
}

Ticks ScanEngine::overlayPublishedTicks() const {
    std::lock_guard lock(mutex_);
    return overlayTicks_;
}

void ScanEngine::publishOverlay(std::uint64_t frameGeneration, std::vector<CandidateBox> boxes) {
    std::lock_guard lock(mutex_);
    if (generation_.load() != frameGeneration) {
        return;
    }
    snapshot_.overlay = std::move(boxes);
    overlayTicks_ = clock_();
}

void ScanEngine::publish(const DecodedFrame& frame, std::uint64_t generation,
                         const DecodeAttempt& result) {
    std::lock_guard lock(mutex_);
    if (generation_.load() != generation) {
        return;  // a new scan started while this frame was processed
    }
    const Ticks now = clock_();
    bool confirmed = false;
    if (!result.text.empty()) {
        confirmed = confirmation_.onRead(result.text, result.strong, now);
    } else {
        confirmation_.onMiss(now);
    }
    snapshot_.frameSequence = frame.sequence;
    snapshot_.text = strictUtf8(result.text);
    snapshot_.label = result.label;
    snapshot_.confirmed = confirmed && !snapshot_.text.empty();
    // The overlay stays as last published: a frame without boxes keeps the earlier ones.
}

void ScanEngine::threadMain() {
    std::unique_ptr<FrameScanner> scanner;
    try {
        scanner = factory_();
    } catch (const std::exception& e) {
        std::cerr << "scan_engine: scanner could not be created: " << e.what() << '\n';
    }
    for (;;) {
        FramePtr frame;
        std::uint64_t generation = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !running_.load() || slot_ != nullptr; });
            if (!running_.load()) {
                return;
            }
            frame = std::move(slot_);
            generation = generation_.load();
        }
        if (frame->pixels.empty() || !scanner) {
            continue;
        }
        try {
            const DecodeAttempt result = scanner->scanFrame(*frame, generation, *this);
            publish(*frame, generation, result);
        } catch (const std::exception& e) {
            // The frame is abandoned; the next one is scanned as usual.
            std::cerr << "scan_engine: frame " << frame->sequence << " abandoned: " << e.what()
                      << '\n';
        } catch (...) {
            std::cerr << "scan_engine: frame " << frame->sequence << " abandoned\n";
        }
    }
}

}  // namespace lumenfold
