#include "engine/SmallQrPass.h"

#include <algorithm>
#include <array>
#include <format>
#include <string>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "locate/SmallQrRegions.h"
#include "scan/BarcodeReader.h"

namespace lumenfold {
namespace {

// Two enlargements a little apart: the reader's module estimate from its finder patterns
// fails at some sizes and not at others near them.
constexpr std::array<double, 3> kEnlargements{2.5, 3.0, 3.5};

}  // namespace

DecodeAttempt decodeSmallQrRegions(const cv::Mat& grey, std::size_t maxRegions,
                                   std::string_view label, const ScanBudget& budget) {
    if (!budget.allows()) {
        return {};
    }
    const std::vector<QrRegion> regions = findSmallQrRegions(grey, maxRegions);
    const cv::Rect image(0, 0, grey.cols, grey.rows);
    for (std::size_t i = 0; i < regions.size(); ++i) {
        // Half the patch's side on every side: the quiet zone and the code's parts the
        // texture mask left out.
        const cv::Rect& box = regions[i].box;
        const int margin = std::max(box.width, box.height) / 2;
        const cv::Rect crop = cv::Rect(box.x - margin, box.y - margin, box.width + 2 * margin,
                                       box.height + 2 * margin) &
                              image;
        for (double enlargement : kEnlargements) {
            if (!budget.allows()) {
                return {};
            }
            cv::Mat large;
            cv::resize(grey(crop), large, cv::Size(), enlargement, enlargement, cv::INTER_CUBIC);
            std::string text = decodeGray(large, ReaderSettings(ReaderMode::Qr));
            if (!text.empty()) {
                return {std::move(text), std::format("{}{}-放大{}", label, i + 1, enlargement),
                        true};
            }
        }
    }
    return {};
}

}  // namespace lumenfold
