#include "engine/ProfilePass.h"

#include <format>
#include <string>
#include <utility>

#include "locate/Rectify.h"
#include "scan/ProfileDecoder.h"

namespace lumenfold {
namespace {

// Room along the bars for both quiet zones; across them a little less than the box, so that
// the rows averaged hold bars and not the printed digits under them.
constexpr double kLengthFactor = 1.3;
constexpr double kHeightFactor = 0.9;

}  // namespace

DecodeAttempt decodeCandidateProfiles(const cv::Mat& image,
                                      const std::vector<BarcodeCandidate>& candidates,
                                      std::size_t maxCandidates, std::string_view label,
                                      const ScanBudget& budget) {
    for (std::size_t i = 0; i < candidates.size() && i < maxCandidates; ++i) {
        if (!budget.allows()) {
            return {};
        }
        const BarcodeCandidate& candidate = candidates[i];
        const auto box = [&] {
            return rectifyCandidate(image, candidate, kLengthFactor, kHeightFactor);
        };
        // A perspective outline squares the bars up (they converge in the rotated box); the
        // rotated box serves the rest.
        if (candidate.hasPerspective) {
            const ProfileRead read = readBarProfile(rectifyQuad(image, candidate));
            if (!read.text.empty() && !read.selfChecking) {
                // Without a check character the box's crop must not read another text.
                const ProfileRead other = readBarProfile(box());
                if (!other.text.empty() && other.text != read.text) {
                    continue;
                }
            }
            if (!read.text.empty()) {
                return {read.text, std::format("{}{}-透视拉正", label, i + 1), true};
            }
        }
        std::string text = decodeBarProfile(box());
        if (!text.empty()) {
            return {std::move(text), std::format("{}{}", label, i + 1), true};
        }
    }
    return {};
}

}  // namespace lumenfold
