#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include <ZXing/ReaderOptions.h>
#include <opencv2/core/mat.hpp>

#include "base/ScanTypes.h"
#include "base/Ticks.h"
#include "locate/BarcodeCandidate.h"
#include "scan/VariantChains.h"

namespace lumenfold {

/// Time a decode batch may take (100 ms).
inline constexpr Ticks kOrientationBatchTicks = 1'000'000;

/// Time one candidate's decode chain may take (60 ms), within the batch's time.
inline constexpr Ticks kOrientationAttemptTicks = 600'000;

/// Candidates a batch tries at most.
inline constexpr std::int64_t kOrientationAttempts = 4;

/// What the workers of one orientation decode batch share. The engine thread creates it
/// before starting the workers and reads the result after joining them. The inputs are read
/// only while workers run; the workers meet at stop and nextIndex and write result under
/// resultMutex, first writer wins.
struct OrientationDecodeBatch {
    /// A batch over candidates of grey (the full grey frame), ending at deadline; pickOffset
    /// rotates the third and fourth attempts. Decodes with strictOptions.
    OrientationDecodeBatch(const cv::Mat& grey, const std::vector<BarcodeCandidate>& candidates,
                           std::uint64_t pickOffset, Ticks deadline,
                           GrayDecoder decoder = decodeGray);

    const cv::Mat& grey;
    const std::vector<BarcodeCandidate>& candidates;
    const std::uint64_t pickOffset;
    const Ticks deadline;
    const std::int64_t attemptLimit;  ///< min(candidate count, 4)
    const ZXing::ReaderOptions options;
    const GrayDecoder decoder;

    std::atomic<bool> stop{false};           ///< set once a worker has read a number
    std::atomic<std::int64_t> nextIndex{0};  ///< next attempt to claim
    std::mutex resultMutex;
    DecodeAttempt result;  ///< the first read; guarded by resultMutex
};

/// Index of the candidate that attempt (0-based) decodes among count candidates: the first
/// two always, then with more than four candidates the others in turn, starting at offset.
std::size_t orientationPickIndex(std::int64_t attempt, std::size_t count, std::uint64_t offset);

/// One worker: claims attempts until they run out, the batch is stopped or its deadline
/// passes; decodes each candidate's rectified crop with the stripe chain, labelled
/// "方向一致定位" and the candidate's 1-based number, and stores the first read.
void orientationDecodeWorker(OrientationDecodeBatch& batch);

/// Decodes the best candidates of grey on up to two worker threads within 100 ms and returns
/// the first read (strong), or an empty attempt. pickCounter rotates the third and fourth
/// tries between frames and grows by 2 per batch. An exception from a worker is raised again
/// here once both workers have ended.
DecodeAttempt decodeOrientedCandidates(const cv::Mat& grey,
                                       const std::vector<BarcodeCandidate>& candidates,
                                       std::uint64_t& pickCounter,
                                       const GrayDecoder& decoder = decodeGray);

}  // namespace lumenfold
