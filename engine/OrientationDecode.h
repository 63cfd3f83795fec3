#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "base/ScanTypes.h"
#include "base/Ticks.h"
#include "engine/WorkerPool.h"
#include "locate/BarcodeCandidate.h"
#include "scan/ScanBudget.h"
#include "scan/VariantChains.h"

namespace lumenfold {

/// Time a decode batch may take.
inline constexpr Ticks kOrientationBatchTicks = millisecondsToTicks(100);

/// Time one candidate's decode chain may take, within the batch's time.
inline constexpr Ticks kOrientationAttemptTicks = millisecondsToTicks(60);

/// Candidates a batch tries at most.
inline constexpr std::int64_t kOrientationAttempts = 4;

/// What the workers of one orientation decode batch share besides their FirstRead. The
/// engine thread creates it before starting the workers; the inputs are read only while
/// workers run and the workers meet at nextIndex.
struct OrientationDecodeBatch {
    /// A batch over candidates of grey (the full grey frame) within budget; pickOffset rotates
    /// the third and fourth attempts. Decodes in the strict mode.
    OrientationDecodeBatch(const cv::Mat& grey, const std::vector<BarcodeCandidate>& candidates,
                           std::uint64_t pickOffset, ScanBudget budget,
                           GrayDecoder decoder = decodeGray);

    const cv::Mat& grey;
    const std::vector<BarcodeCandidate>& candidates;
    const std::uint64_t pickOffset;
    const ScanBudget budget;          ///< the batch's time; the run's stop flag comes on top
    const std::int64_t attemptLimit;  ///< min(candidate count, 4)
    const GrayDecoder decoder;

    std::atomic<std::int64_t> nextIndex{0};  ///< next attempt to claim
};

/// Index of the candidate that attempt (0-based) decodes among count candidates: the first
/// two always, then with more than four candidates the others in turn, starting at offset.
std::size_t orientationPickIndex(std::int64_t attempt, std::size_t count, std::uint64_t offset);

/// One worker: claims attempts until they run out, the run is stopped or the batch's budget
/// ends; decodes each candidate's rectified crop with the stripe chain (at most 60 ms each),
/// labelled "方向一致定位" and the candidate's 1-based number, and offers a read to first.
void orientationDecodeWorker(OrientationDecodeBatch& batch, FirstRead& first);

/// What a batch read and the pick counter the next batch starts from.
struct OrientationDecodeResult {
    DecodeAttempt read;                        ///< the first read (strong), or empty
    std::uint64_t nextPickCounter = 0;         ///< the given counter + 2, whatever the batch read
    std::vector<BarcodeCandidate> candidates;  ///< what the stage found, best first
};

/// Decodes the best candidates of grey on up to two worker threads within 100 ms of budget
/// (and never past its deadline); pickCounter rotates the third and fourth tries between
/// frames. A worker's exception is thrown again here once every worker has ended.
OrientationDecodeResult decodeOrientedCandidates(const cv::Mat& grey,
                                                 const std::vector<BarcodeCandidate>& candidates,
                                                 std::uint64_t pickCounter,
                                                 const ScanBudget& budget,
                                                 const GrayDecoder& decoder = decodeGray,
                                                 const ThreadStarter& start = startThread);

}  // namespace lumenfold
