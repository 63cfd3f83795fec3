#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/DecodedFrame.h"
#include "base/ScanTypes.h"

namespace lumenfold {

/// A cheap read of a whole frame (the cascade's first pass), safe to run on another thread
/// while the engine thread scans an older frame.
using QuickRead = std::function<DecodeAttempt(const DecodedFrame&)>;

/// While the engine thread spends long on one frame (a deep pass on a bench without a
/// waybill takes several frame intervals), the packer may already be holding a waybill up.
/// This reader tries the cheap read on frames that arrive meanwhile, on a thread of its own;
/// when one reads, it raises the superseded flag that the long frame's budgets watch, and
/// hands the read over so that it is published in place of the stopped frame's. A frame that
/// the cheap read cannot read stops nothing, so a hard still scene keeps its deep passes; and
/// the reader leaves the long frame most of the machine: it takes at most a quarter of one
/// core (after a read that found nothing it pauses three times as long as the read took), and
/// it does not read again a frame whose pixels equal those of the last one it could not read.
///
/// Threads: beginFrame, endFrame and supersededFlag belong to the engine thread; offer to the
/// thread that submits frames; the reader's own thread runs the cheap read.
class LookAheadReader {
  public:
    /// A read of a frame newer than the one it stopped.
    struct Read {
        FramePtr frame;
        std::uint64_t generation = 0;
        DecodeAttempt attempt;
    };

    LookAheadReader() = default;
    ~LookAheadReader();
    LookAheadReader(const LookAheadReader&) = delete;
    LookAheadReader& operator=(const LookAheadReader&) = delete;

    /// Starts the reader's thread with read as the cheap read; throws std::system_error when
    /// the thread cannot start (the engine then runs without it).
    void start(QuickRead read);
    /// Stops and joins the thread; a cheap read in progress ends first.
    void stop();
    bool running() const;

    /// The engine thread begins a frame: later offers are tried against it.
    void beginFrame(std::uint64_t sequence, std::uint64_t generation);
    /// The engine thread ended the frame; the read that stopped it, if one did.
    std::optional<Read> endFrame();
    /// Raised once a newer frame has read during the current frame.
    const std::atomic<bool>& supersededFlag() const { return superseded_; }

    /// A frame submitted to the engine; tried only while an older frame of the same
    /// generation is being scanned. Newest wins.
    void offer(FramePtr frame, std::uint64_t generation);
    /// Offered frames the reader has dealt with (read, skipped or refused after taking them).
    std::uint64_t framesHandled() const;

  private:
    void threadMain();

    QuickRead read_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool busy_ = false;
    std::uint64_t busySequence_ = 0;
    std::uint64_t busyGeneration_ = 0;
    std::optional<Read> offered_;  // the newest frame not yet tried (its attempt still empty)
    std::optional<Read> found_;
    std::uint64_t handled_ = 0;
    std::optional<std::uint64_t> unreadPixels_;  // fingerprint of the last frame without a read
    std::atomic<bool> superseded_{false};
    std::thread thread_;
};

}  // namespace lumenfold
