#include "engine/RegionDecodeCascade.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <format>
#include <mutex>
#include <thread>

#include "locate/Rectify.h"
#include "scan/ImagePrep.h"

namespace lumenfold {
namespace {

constexpr Ticks kSerialTryTicks = 550'000;  // 55 ms

struct RegionCrop {
    int index = 0;
    cv::Mat image;
    std::string label;
};

// Shared by the two workers of the parallel phase; the crops and candidates are read-only.
struct ParallelState {
    const cv::Mat* image = nullptr;
    const std::vector<BarcodeCandidate>* candidates = nullptr;
    const std::vector<RegionCrop>* crops = nullptr;
    const ZXing::ReaderOptions* strict = nullptr;
    const ZXing::ReaderOptions* loose = nullptr;
    const GrayDecoder* decoder = nullptr;
    Ticks deadline = 0;
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    DecodeAttempt result;
};

bool wideRetryWorthwhile(const BarcodeCandidate& candidate) {
    const double a = std::abs(normalizedAxisAngle(candidate));
    return a <= 22.5 || a >= 67.5 || candidate.edgeConsistency >= 0.35;
}

void regionDecodeWorker(ParallelState& state) {
    // Per-worker CLAHE and options: neither is safe to share between threads.
    const cv::Ptr<cv::CLAHE> clahe = makeClahe();
    const ZXing::ReaderOptions strict = *state.strict;
    const ZXing::ReaderOptions loose = *state.loose;
    while (!state.stop.load() && nowTicks() < state.deadline) {
        const std::size_t i = state.next.fetch_add(1);
        if (i >= state.crops->size()) {
            break;
        }
        const RegionCrop& crop = (*state.crops)[i];
        DecodeAttempt attempt =
            decodeVariantChain(crop.image, strict, loose, *clahe, crop.label, false, state.deadline,
                               false, &state.stop, *state.decoder);
        if (attempt.text.empty() && !state.stop.load() && nowTicks() < state.deadline) {
            const BarcodeCandidate& candidate = (*state.candidates)[crop.index];
            if (wideRetryWorthwhile(candidate)) {
                const cv::Mat wide = rectifyCandidate(*state.image, candidate, 1.76, 2.4);
                std::string text = (*state.decoder)(wide, strict);
                if (!text.empty()) {
                    attempt = {std::move(text), crop.label + "-宽静区原图", true};
                }
            }
        }
        if (attempt.text.empty() || !attempt.strong) {
            continue;
        }
        bool expected = false;
        if (state.stop.compare_exchange_strong(expected, true)) {
            std::lock_guard lock(state.mutex);
            state.result = std::move(attempt);
        }
        break;
    }
}

}  // namespace

std::vector<int> chooseRegions(std::size_t candidateCount, int maxRegions,
                               std::int32_t& regionPickCounter) {
    const int n = static_cast<int>(candidateCount);
    const int a = std::min(maxRegions, n);
    std::vector<int> chosen;
    if (a < n && a > 1) {
        for (int i = 0; i < a - 1; ++i) {
            chosen.push_back(i);
        }
        const std::int64_t span = n - a + 1;
        const std::int64_t counter = static_cast<std::uint32_t>(regionPickCounter);
        chosen.push_back(static_cast<int>((a - 1) + counter % span));
        ++regionPickCounter;
    } else {
        for (int i = 0; i < a; ++i) {
            chosen.push_back(i);
        }
    }
    return chosen;
}

std::string regionLabel(std::string_view label, int index, bool fromRotatedCopy,
                        std::string_view suffix) {
    return std::format("{}{}{}{}", label, index + 1, fromRotatedCopy ? "-斜角定位" : "", suffix);
}

cv::Mat rectifyQuad(const cv::Mat& source, const BarcodeCandidate& candidate) {
    if (!candidate.hasPerspective) {
        return {};
    }
    const float f = static_cast<float>(1.0 / candidate.scale);
    const cv::Point2f tl = candidate.perspectiveQuad[0] * f;
    const cv::Point2f tr = candidate.perspectiveQuad[1] * f;
    const cv::Point2f br = candidate.perspectiveQuad[2] * f;
    const cv::Point2f bl = candidate.perspectiveQuad[3] * f;
    const double top = cv::norm(tr - tl);
    const double bottom = cv::norm(br - bl);
    const double left = cv::norm(bl - tl);
    const double right = cv::norm(br - tr);
    const double w = (top + bottom) / 2.0;
    const double h = (left + right) / 2.0;
    const bool wide = w >= h;
    const cv::Point2d axis =
        wide ? cv::Point2d((tr + br) - (tl + bl)) / 2.0 : cv::Point2d((bl + br) - (tl + tr)) / 2.0;
    const cv::Point2d centre = cv::Point2d(tl + tr + br + bl) / 4.0;
    const cv::Point2d u = axis / std::max(cv::norm(axis), 1.0);
    const cv::Point2d n(-u.y, u.x);
    const auto enlarge = [&](cv::Point2f p) {
        const cv::Point2d d = cv::Point2d(p) - centre;
        const cv::Point2d q = centre + 1.44 * u.dot(d) * u + 2.4 * n.dot(d) * n;
        return cv::Point2f(static_cast<float>(q.x), static_cast<float>(q.y));
    };
    const int width = std::clamp(static_cast<int>(std::rint((wide ? 1.44 : 2.4) * w)), 160, 2400);
    const int height = std::clamp(static_cast<int>(std::rint((wide ? 2.4 : 1.44) * h)), 64, 900);
    const cv::Point2f from[4] = {enlarge(tl), enlarge(tr), enlarge(br), enlarge(bl)};
    const cv::Point2f to[4] = {{0, 0},
                               {static_cast<float>(width - 1), 0},
                               {static_cast<float>(width - 1), static_cast<float>(height - 1)},
                               {0, static_cast<float>(height - 1)}};
    const cv::Mat transform = cv::getPerspectiveTransform(from, to, cv::DECOMP_LU);
    cv::Mat warped;
    cv::warpPerspective(source, warped, transform, cv::Size(width, height), cv::INTER_CUBIC,
                        cv::BORDER_CONSTANT, cv::Scalar(235));
    return shrinkToWidth(warped, 1800);
}

DecodeAttempt runRegionDecodeCascade(const RegionCascadeCall& call, const GrayDecoder& decoder) {
    const std::vector<BarcodeCandidate>& candidates = *call.candidates;
    if (candidates.empty()) {
        return {};
    }
    std::vector<CandidateBox> boxes = candidateBoxes(candidates);
    for (CandidateBox& box : boxes) {
        box.x += call.cropOffset.x;
        box.y += call.cropOffset.y;
    }
    if (call.publish) {
        call.publish(std::move(boxes));
    }

    std::vector<RegionCrop> crops;
    for (const int o : chooseRegions(candidates.size(), call.maxRegions, *call.regionPickCounter)) {
        if (nowTicks() >= call.deadline) {
            break;
        }
        const BarcodeCandidate& candidate = candidates[o];
        crops.push_back({o, rectifyCandidate(*call.image, candidate, 1.44, 2.4),
                         regionLabel(call.label, o, candidate.fromRotatedCopy, call.suffix)});
    }

    if (!crops.empty() && nowTicks() < call.deadline) {
        ParallelState state;
        state.image = call.image;
        state.candidates = &candidates;
        state.crops = &crops;
        state.strict = call.strict;
        state.loose = call.loose;
        state.decoder = &decoder;
        state.deadline = call.deadline;
        const std::size_t workerCount = std::min<std::size_t>(crops.size(), 2);
        std::vector<std::exception_ptr> errors(workerCount);
        std::vector<std::thread> workers;
        for (std::size_t w = 0; w < workerCount; ++w) {
            workers.emplace_back([&state, &errors, w] {
                try {
                    regionDecodeWorker(state);
                } catch (...) {
                    errors[w] = std::current_exception();
                    state.stop.store(true);  // let the other worker finish early
                }
            });
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
        for (const std::exception_ptr& error : errors) {
            if (error) {
                std::rethrow_exception(error);
            }
        }
        if (!state.result.text.empty()) {
            return std::move(state.result);
        }
    }

    if (!call.hardMode) {
        return {};
    }
    const std::size_t serial = std::min<std::size_t>(crops.size(), std::max(call.serialTries, 0));
    for (std::size_t k = 0; k < serial && nowTicks() < call.deadline; ++k) {
        const RegionCrop& crop = crops[k];
        const Ticks tryDeadline = std::min(nowTicks() + kSerialTryTicks, call.deadline);
        DecodeAttempt attempt =
            decodeVariantChain(crop.image, *call.strict, *call.loose, *call.clahe, crop.label, true,
                               tryDeadline, true, nullptr, decoder);
        if (!attempt.text.empty() && attempt.strong) {
            return attempt;
        }
        if (!attempt.text.empty() && call.pendingLoose != nullptr &&
            call.pendingLoose->text.empty()) {
            *call.pendingLoose = std::move(attempt);
        }
        const BarcodeCandidate& candidate = candidates[crop.index];
        if (candidate.hasPerspective && nowTicks() < tryDeadline) {
            DecodeAttempt quad = decodeVariantChain(
                rectifyQuad(*call.image, candidate), *call.strict, *call.loose, *call.clahe,
                crop.label + "-透视拉正", false, tryDeadline, false, nullptr, decoder);
            if (!quad.text.empty() && quad.strong) {
                return quad;
            }
        }
    }
    return {};
}

}  // namespace lumenfold
