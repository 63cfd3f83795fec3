/*
 * Shows one still image to the scan engine as a paced stream and waits for a confirmed read.
 * readStill clears earlier results, then loops on the calling thread: copies from makeFrame go out
 * at the frame rate, snapshots are read on their own 16 ms schedule, and sleepUntil rests until
 * the nearest deadline. On timeout the text stays empty, but the last label seen is kept.
 */
#include "tools/scanbench/ScanDriver.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace lumenfold {
namespace {

// The main window's poll tick.
constexpr Ticks kPollTicks = millisecondsToTicks(16);

void sleepUntil(Ticks target) {
    const Ticks now = nowTicks();
    if (target > now) {
        std::this_thread::sleep_for(std::chrono::microseconds((target - now) / 10));
    }
}

}  // namespace

FramePtr makeFrame(const cv::Mat& bgra, std::uint64_t sequence) {
    auto frame = makeBgraFrame(bgra.cols, bgra.rows);
    for (int y = 0; y < bgra.rows; ++y) {
        // Goes row by row because a cv::Mat may pad its rows; each source row must hold at least
        // stride bytes.
        std::memcpy(frame->pixels.data() + static_cast<std::size_t>(y) * frame->stride, bgra.ptr(y),
                    static_cast<std::size_t>(frame->stride));
    }
    frame->sequence = sequence;
    frame->arrivalTicks = nowTicks();
    frame->convertedTicks = frame->arrivalTicks;
    return frame;
}

StillRead ScanDriver::readStill(const cv::Mat& bgra, std::int64_t timeoutMs) {
    engine_.resetResults();
    const Ticks frameInterval = static_cast<Ticks>(kTicksPerSecond / fps_);
    const Ticks start = nowTicks();
    const Ticks end = start + millisecondsToTicks(timeoutMs);
    Ticks nextFrame = start;
    Ticks nextPoll = start + kPollTicks;
    std::uint64_t sequence = 0;
    StillRead read;
    read.milliseconds = timeoutMs;
    while (nowTicks() < end) {
        if (nowTicks() >= nextFrame) {
            engine_.submitFrame(makeFrame(bgra, ++sequence));
            // Advancing from the schedule, not from the current time, lets a late loop catch up
            // and keeps the average rate.
            nextFrame += frameInterval;
        }
        if (nowTicks() >= nextPoll) {
            nextPoll += kPollTicks;
            const ScanSnapshot snapshot = engine_.readSnapshot();
            // Submitted sequences start at 1, so 0 cannot belong to a frame sent here.
            if (snapshot.frameSequence != 0) {
                read.label = snapshot.label;
            }
            if (snapshot.frameSequence != 0 && snapshot.confirmed && !snapshot.text.empty()) {
                read.text = snapshot.text;
                read.milliseconds = ticksToMilliseconds(nowTicks() - start);
                return read;
            }
        }
        sleepUntil(std::min({nextFrame, nextPoll, end}));
    }
    return read;
}

}  // namespace lumenfold
