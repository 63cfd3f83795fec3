#include "engine/LookAheadReader.h"

#include <utility>

namespace lumenfold {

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

void LookAheadReader::threadMain() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || (offered_ && busy_ && !found_); });
        if (stopping_) {
            return;
        }
        Read candidate = std::move(*offered_);
        offered_.reset();
        const std::uint64_t sequence = busySequence_;
        const std::uint64_t generation = busyGeneration_;
        if (candidate.generation != generation || candidate.frame->sequence <= sequence) {
            continue;
        }
        lock.unlock();
        DecodeAttempt attempt;
        try {
            attempt = read_(*candidate.frame);
        } catch (...) {
            attempt = {};  // the engine thread scans the frame in full anyway
        }
        lock.lock();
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
