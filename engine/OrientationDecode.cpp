/*
 * Decodes located barcode candidates on up to two workers. decodeOrientedCandidates builds one
 * batch on its stack and hands it to the workers through runFirstRead; each worker claims attempt
 * numbers from the shared atomic counter, maps them to candidates, rectifies the crop and runs the
 * stripe chain. A read goes to the shared FirstRead, whose stop flag is part of every worker's
 * budget.
 */
#include "engine/OrientationDecode.h"

#include <algorithm>
#include <format>
#include <string>
#include <utility>

#include "locate/Rectify.h"

namespace lumenfold {
namespace {

constexpr double kLengthFactor = 1.44;
constexpr double kHeightFactor = 1.2;
constexpr std::size_t kMaxWorkers = 2;
// The first two candidates are always tried; later tries rotate over the rest.
constexpr std::int64_t kFixedAttempts = 2;
// Every batch moves the rotation on by this much, read or not.
constexpr std::uint64_t kPickCounterStep = 2;

}  // namespace

// The frame and the list are kept by reference, so both must outlive the batch. An empty list
// gives an attempt limit of 0.
OrientationDecodeBatch::OrientationDecodeBatch(const cv::Mat& greyFrame,
                                               const std::vector<BarcodeCandidate>& list,
                                               std::uint64_t offset, ScanBudget batchBudget,
                                               GrayDecoder gray)
    : grey(greyFrame),
      candidates(list),
      pickOffset(offset),
      budget(std::move(batchBudget)),
      attemptLimit(std::min(static_cast<std::int64_t>(list.size()), kOrientationAttempts)),
      decoder(std::move(gray)) {}

std::size_t orientationPickIndex(std::int64_t attempt, std::size_t count, std::uint64_t offset) {
    const auto index = static_cast<std::size_t>(attempt);
    if (attempt < kFixedAttempts || count <= static_cast<std::size_t>(kOrientationAttempts)) {
        return index;
    }
    const auto fixed = static_cast<std::uint64_t>(kFixedAttempts);
    const std::uint64_t rotating = count - fixed;
    // The early return leaves at least five candidates here, so rotating is 3 or more and attempts
    // 2 and 3 never pick the same one. With 7 candidates and offset 4 they pick indices 6 and 2.
    return static_cast<std::size_t>((offset + index - fixed) % rotating + fixed);
}

void orientationDecodeWorker(OrientationDecodeBatch& batch, FirstRead& first) {
    const ScanBudget budget = batch.budget.alsoStoppedBy(first.stopFlag());
    while (budget.allows()) {
        // The atomic increment gives each attempt to exactly one worker. The counter may run past
        // the limit, which is why it is compared after claiming.
        const std::int64_t attempt = batch.nextIndex.fetch_add(1);
        if (attempt >= batch.attemptLimit) {
            return;
        }
        const std::size_t index =
            orientationPickIndex(attempt, batch.candidates.size(), batch.pickOffset);
        const cv::Mat crop =
            rectifyCandidate(batch.grey, batch.candidates[index], kLengthFactor, kHeightFactor);
        const std::string label = std::format("方向一致定位{}", index + 1);
        DecodeAttempt read =
            decodeStripeChain(crop, ReaderMode::Strict, label,
                              budget.within(kOrientationAttemptTicks), batch.decoder);
        if (!read.text.empty()) {
            // The other worker may have read too; the first offered read stands.
            first.offer(std::move(read));
        }
    }
}

OrientationDecodeResult decodeOrientedCandidates(
    const cv::Mat& grey, const std::vector<BarcodeCandidate>& candidates, std::uint64_t pickCounter,
    const ScanBudget& budget, const GrayDecoder& decoder, const ThreadStarter& start) {
    OrientationDecodeBatch batch(grey, candidates, pickCounter,
                                 budget.within(kOrientationBatchTicks), decoder);
    const std::size_t workers = std::min(static_cast<std::size_t>(batch.attemptLimit), kMaxWorkers);
    // A batch without a read moves the rotation on as well.
    OrientationDecodeResult result;
    // The step equals the number of rotating attempts, so successive batches continue where the
    // last ended: with 7 candidates, counters 0, 2 and 4 pick 2 and 3, 4 and 5, then 6 and 2.
    result.nextPickCounter = pickCounter + kPickCounterStep;
    result.read = runFirstRead(
        workers, [&batch](FirstRead& first) { orientationDecodeWorker(batch, first); }, start);
    return result;
}

}  // namespace lumenfold
