#include "engine/ScanEngine.h"

#include <chrono>
#include <exception>
#include <future>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/ThreadPriority.h"
#include "base/Utf8.h"

namespace lumenfold {
namespace {

// Put and close wake the engine thread at once; the timeout only bounds an idle wait.
constexpr auto kIdleWait = std::chrono::seconds(1);

}  // namespace

ScanEngine::ScanEngine(FrameScannerFactory factory, TickClock clock)
    : factory_(std::move(factory)), clock_(std::move(clock)) {
    slot_.close();  // frames are refused until scanning starts
}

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
    slot_.reopen();
    std::promise<QuickRead> made;
    std::future<QuickRead> scannerMade = made.get_future();
    try {
        thread_ = std::thread([this, made = std::move(made)]() mutable {
            // Below capture and recording; the worker threads it starts inherit this.
            lowerCurrentThreadForScanning();
            std::unique_ptr<FrameScanner> scanner;
            QuickRead quick;
            try {
                scanner = factory_();
                if (!scanner) {
                    throw std::runtime_error("scan_engine: the scanner factory made no scanner");
                }
                quick = scanner->quickRead();
            } catch (...) {
                made.set_exception(std::current_exception());
                return;
            }
            made.set_value(std::move(quick));
            threadMain(std::move(scanner));
        });
        if (QuickRead quick = scannerMade.get()) {
            {
                std::lock_guard lock(mutex_);
                quickRead_ = quick;
            }
            try {
                lookAhead_.start(std::move(quick));
            } catch (const std::system_error& e) {
                // Frames are still scanned in full, only without the early stop.
                std::cerr << "scan_engine: no look-ahead reader: " << e.what() << '\n';
            }
        }
    } catch (...) {
        // Without a scanner every frame would be dropped while the engine claims to run.
        running_.store(false);
        slot_.close();
        if (thread_.joinable()) {
            thread_.join();
        }
        throw;
    }
}

void ScanEngine::stopScanning() {
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    running_.store(false);
    slot_.close();  // drops a waiting frame and wakes the engine thread
    lookAhead_.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ScanEngine::submitFrame(FramePtr frame) {
    if (!frame || !running_.load()) {
        return;
    }
    const std::uint64_t generation = generation_.load();
    lookAhead_.offer(frame, generation);
    slot_.put({std::move(frame), generation});
}

void ScanEngine::resetResults() {
    {
        std::lock_guard lock(mutex_);
        generation_.fetch_add(1);
        snapshot_ = ScanSnapshot{};
        overlayTicks_ = 0;
        confirmation_.clear();
    }
    // A frame of the old scan that is still waiting goes; one the engine thread took already
    // carries the old generation and is not published.
    slot_.clear();
}

void ScanEngine::setStrictConfirmation(bool strict) {
    std::lock_guard lock(mutex_);
    confirmation_.setStrict(strict);
}

ScanSnapshot ScanEngine::readSnapshot() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
}

QuickRead ScanEngine::quickRead() const {
    std::lock_guard lock(mutex_);
    return quickRead_;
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

void ScanEngine::publish(const FramePtr& frame, std::uint64_t generation,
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
    snapshot_.frameSequence = frame->sequence;
    snapshot_.frame = frame;
    snapshot_.text = strictUtf8(result.text);
    snapshot_.label = result.label;
    snapshot_.confirmed = confirmed && !snapshot_.text.empty();
    // The overlay stays as last published: a frame without boxes keeps the earlier ones.
}

void ScanEngine::threadMain(std::unique_ptr<FrameScanner> scanner) {
    // A frame published through the look-ahead reader is not scanned again.
    std::uint64_t aheadSequence = 0;
    std::uint64_t aheadGeneration = 0;
    while (running_.load()) {
        std::optional<PendingFrame> item = slot_.takeFor(kIdleWait);
        if (!running_.load()) {
            return;
        }
        if (!item || item->frame->pixels.empty()) {
            continue;
        }
        const DecodedFrame& frame = *item->frame;
        if (aheadSequence != 0 && frame.sequence == aheadSequence &&
            item->generation == aheadGeneration) {
            continue;
        }
        lookAhead_.beginFrame(frame.sequence, item->generation);
        try {
            DecodeAttempt result = scanner->scanFrame(frame, item->generation, *this);
            if (std::optional<LookAheadReader::Read> ahead = lookAhead_.endFrame()) {
                aheadSequence = ahead->frame->sequence;
                aheadGeneration = ahead->generation;
                publish(ahead->frame, ahead->generation, ahead->attempt);
            } else {
                publish(item->frame, item->generation, result);
            }
        } catch (const std::exception& e) {
            lookAhead_.endFrame();
            // The frame is abandoned; the next one is scanned as usual.
            std::cerr << "scan_engine: frame " << frame.sequence << " abandoned: " << e.what()
                      << '\n';
        } catch (...) {
            lookAhead_.endFrame();
            std::cerr << "scan_engine: frame " << frame.sequence << " abandoned\n";
        }
    }
}

}  // namespace lumenfold
