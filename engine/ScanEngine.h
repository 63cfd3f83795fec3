#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/DecodedFrame.h"
#include "base/Mailbox.h"
#include "base/ScanTypes.h"
#include "base/Ticks.h"
#include "engine/LookAheadReader.h"
#include "engine/ReadConfirmation.h"
#include "scan/ScanBudget.h"

namespace lumenfold {

/// Services of the engine that the per-frame cascade uses from the engine thread.
class ScanContext {
  public:
    virtual ~ScanContext() = default;
    /// The engine's scan generation now; differs from a frame's once a new scan started.
    virtual std::uint64_t currentGeneration() const = 0;
    /// Replaces the published candidate boxes, unless a new scan started since the frame.
    virtual void publishOverlay(std::uint64_t frameGeneration, std::vector<CandidateBox> boxes) = 0;
    /// Raised when a newer frame has already read: the rest of this frame's work is moot.
    /// Nothing when the engine runs without a look-ahead reader.
    virtual const std::atomic<bool>* supersededFlag() const { return nullptr; }
};

/// The cascade run on each frame. One instance lives on the engine thread for as long as
/// the thread runs and keeps whatever state carries over between frames.
class FrameScanner {
  public:
    virtual ~FrameScanner() = default;
    /// Scans one frame with pixels. An empty text is a frame without a read; label is then
    /// the cascade's status text.
    virtual DecodeAttempt scanFrame(const DecodedFrame& frame, std::uint64_t generation,
                                    ScanContext& context) = 0;
    /// The cheap first read of the scanner, for frames that arrive while a long frame is
    /// scanned; it runs on another thread and must not touch the scanner's per-frame state.
    /// Empty when the scanner has none.
    virtual QuickRead quickRead() const { return {}; }
};

/// Makes the scanner on the engine thread; throws when it cannot.
using FrameScannerFactory = std::function<std::unique_ptr<FrameScanner>()>;

/// Runs the scan cascade on its own thread over a one-frame slot and publishes a snapshot
/// per processed frame. When the scanner has a quick read, frames that arrive during a long
/// frame are tried with it, and one that reads ends the long frame early and is published
/// in its place.
///
/// Threads: the UI thread calls every public method; the engine thread owns the scanner;
/// the frame slot is a Mailbox (thread-safe itself); the snapshot, overlay time and
/// confirmation state are guarded by mutex_; running_ and generation_ are atomics so the
/// engine thread can test them without it.
class ScanEngine : private ScanContext {
  public:
    explicit ScanEngine(FrameScannerFactory factory, TickClock clock = nowTicks);
    ~ScanEngine() override;

    ScanEngine(const ScanEngine&) = delete;
    ScanEngine& operator=(const ScanEngine&) = delete;

    /// Starts the engine thread unless it runs, and waits until it has made its scanner.
    /// Throws, and leaves the engine stopped, when the thread cannot be created (as
    /// std::system_error) or the scanner factory fails (its exception; std::runtime_error
    /// when it returns no scanner).
    void startScanning();
    /// Stops and joins the engine thread and drops a waiting frame. Calling it from the
    /// engine thread throws std::system_error (deadlock).
    void stopScanning();
    /// Puts a frame in the slot, replacing one still waiting; dropped when not running.
    void submitFrame(FramePtr frame);
    /// Starts a new scan: clears the snapshot, the confirmation state and the slot.
    void resetResults();
    /// "提升扫码准确率": the strict confirmation of ReadConfirmation, from the next read on.
    void setStrictConfirmation(bool strict);
    /// A copy of the last published snapshot.
    ScanSnapshot readSnapshot() const;

    bool isRunning() const { return running_.load(); }
    /// Whether a frame waits in the slot.
    bool hasWaitingFrame() const { return slot_.hasItem(); }
    /// When the overlay was last published (0 = never since the last reset).
    Ticks overlayPublishedTicks() const;
    /// The scanner's cheap read, safe on any thread; empty before the first start or when the
    /// scanner has none. Kept after a stop.
    QuickRead quickRead() const;

  private:
    /// A frame and the scan generation it was submitted in.
    struct PendingFrame {
        FramePtr frame;
        std::uint64_t generation = 0;
    };

    std::uint64_t currentGeneration() const override { return generation_.load(); }
    void publishOverlay(std::uint64_t frameGeneration, std::vector<CandidateBox> boxes) override;
    const std::atomic<bool>* supersededFlag() const override {
        return &lookAhead_.supersededFlag();
    }

    void threadMain(std::unique_ptr<FrameScanner> scanner);
    void publish(const FramePtr& frame, std::uint64_t generation, const DecodeAttempt& result);

    FrameScannerFactory factory_;
    TickClock clock_;
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> generation_{0};

    Mailbox<PendingFrame> slot_;

    mutable std::mutex mutex_;
    ScanSnapshot snapshot_;
    Ticks overlayTicks_ = 0;
    ReadConfirmation confirmation_;
    QuickRead quickRead_;

    LookAheadReader lookAhead_;
    std::thread thread_;
};

}  // namespace lumenfold
