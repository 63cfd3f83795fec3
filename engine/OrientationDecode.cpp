#include "engine/OrientationDecode.h"

#include <algorithm>
#include <array>
#include <exception>
#include <format>
#include <string>
#include <thread>
#include <utility>

#include "locate/Rectify.h"
#include "scan/BarcodeReader.h"

namespace lumenfold {
namespace {

constexpr double kLengthFactor = 1.44;
constexpr double kHeightFactor = 1.2;
constexpr std::size_t kMaxWorkers = 2;
// The first two candidates are always tried; later tries rotate over the rest.
constexpr std::int64_t kFixedAttempts = 2;

}  // namespace

OrientationDecodeBatch::OrientationDecodeBatch(const cv::Mat& greyFrame,
                                               const std::vector<BarcodeCandidate>& list,
                                               std::uint64_t offset, Ticks end, GrayDecoder gray)
    : grey(greyFrame),
      candidates(list),
      pickOffset(offset),
      deadline(end),
      attemptLimit(std::min(static_cast<std::int64_t>(list.size()), kOrientationAttempts)),
      options(strictOptions()),
      decoder(std::move(gray)) {}

std::size_t orientationPickIndex(std::int64_t attempt, std::size_t count, std::uint64_t offset) {
    const auto index = static_cast<std::size_t>(attempt);
    if (attempt < kFixedAttempts || count <= static_cast<std::size_t>(kOrientationAttempts)) {
        return index;
    }
    const auto fixed = static_cast<std::uint64_t>(kFixedAttempts);
    const std::uint64_t rotating = count - fixed;
    return static_cast<std::size_t>((offset + index - fixed) % rotating + fixed);
}

void orientationDecodeWorker(OrientationDecodeBatch& batch) {
    while (!batch.stop.load(std::memory_order_acquire) && nowTicks() < batch.deadline) {
        const std::int64_t attempt = batch.nextIndex.fetch_add(1);
        if (attempt >= batch.attemptLimit) {
            return;
        }
        const std::size_t index =
            orientationPickIndex(attempt, batch.candidates.size(), batch.pickOffset);
        const cv::Mat crop =
            rectifyCandidate(batch.grey, batch.candidates[index], kLengthFactor, kHeightFactor);
        const std::string label = std::format("方向一致定位{}", index + 1);
        const Ticks attemptDeadline =
            std::min(nowTicks() + kOrientationAttemptTicks, batch.deadline);
        DecodeAttempt read = decodeStripeChain(crop, batch.options, label, attemptDeadline,
                                               &batch.stop, batch.decoder);
        if (read.text.empty()) {
            continue;
        }
        // The other worker may have read too; the first stored read stands.
        const std::lock_guard lock(batch.resultMutex);
        if (batch.result.text.empty()) {
            batch.result = std::move(read);
        }
        batch.stop.store(true, std::memory_order_release);
    }
}

DecodeAttempt decodeOrientedCandidates(const cv::Mat& grey,
                                       const std::vector<BarcodeCandidate>& candidates,
                                       std::uint64_t& pickCounter, const GrayDecoder& decoder) {
    OrientationDecodeBatch batch(grey, candidates, pickCounter, nowTicks() + kOrientationBatchTicks,
                                 decoder);
    const std::size_t workers = std::min(static_cast<std::size_t>(batch.attemptLimit), kMaxWorkers);
    std::array<std::exception_ptr, kMaxWorkers> errors;
    {
        std::vector<std::jthread> threads;
        threads.reserve(workers);
        for (std::size_t w = 0; w < workers; ++w) {
            threads.emplace_back([&batch, &error = errors[w]] {
                try {
                    orientationDecodeWorker(batch);
                } catch (...) {
                    error = std::current_exception();
                    // The error ends the batch without a result; the other worker need not
                    // go on decoding.
                    batch.stop.store(true, std::memory_order_release);
                }
            });
        }
    }  // joins both workers, also when starting the second one failed
    pickCounter += 2;
    for (const std::exception_ptr& error : errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
    return std::move(batch.result);
}

}  // namespace lumenfold
