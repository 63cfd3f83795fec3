#include "engine/SmallQrPass.h"

#include <algorithm>
#include <array>
#include <format>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "locate/SmallQrRegions.h"
#include "scan/BarcodeReader.h"

namespace lumenfold {
namespace {

// Two enlargements a little apart: the reader's module estimate from its finder patterns
// fails at some sizes and not at others near them.
constexpr std::array<double, 3> kEnlargements{2.5, 3.0, 3.5};

cv::Rect withQuietZone(const cv::Rect& box, const cv::Rect& image) {
    // Half the patch's side on every side: the quiet zone and the code's parts the texture
    // mask left out.
    const int margin = std::max(box.width, box.height) / 2;
    return cv::Rect(box.x - margin, box.y - margin, box.width + 2 * margin,
                    box.height + 2 * margin) &
           image;
}

// The prepared copies, each on the plain enlargement or a sharpened one (unsharp mask over
// about half a module, which undoes the blur of camera and enlargement that merges
// neighbouring modules): the sharpened grey itself, one threshold for the whole patch (Otsu:
// holds where ink spread makes local averages run with the ink) and local means over a few
// modules (hold where glare lifts part of the patch), at the mean and a few grey levels either
// side of it, since thin ink leaves dark modules lighter than the mean and spread ink darkens
// the light ones.
enum class Copy { Grey, Global, LocalMean };

struct PreparedTry {
    double enlargement;
    bool sharpened;
    Copy copy;
    int windowPx = 0;  // local mean window in source pixels
    int offset = 0;    // grey levels the threshold lies above the local mean
};

// Local mean windows in source pixels: four to eight modules at the sizes this pass is for,
// so that they always hold ink and paper, yet narrow enough to follow glare across the patch.
constexpr std::array<int, 2> kLocalWindowsPx{12, 8};
constexpr std::array<int, 3> kLocalOffsets{0, 6, -6};
// The enlargement the plain tries read most with first; 2.0 last, for the largest modules.
constexpr std::array<double, 4> kPreparedEnlargements{2.5, 3.0, 3.5, 2.0};

const std::vector<PreparedTry>& preparedTries() {
    static const std::vector<PreparedTry> tries = [] {
        std::vector<PreparedTry> list;
        for (const double e : kPreparedEnlargements) {
            list.push_back({e, true, Copy::Grey});
            for (const bool sharpened : {true, false}) {
                for (const int window : kLocalWindowsPx) {
                    for (const int offset : kLocalOffsets) {
                        list.push_back({e, sharpened, Copy::LocalMean, window, offset});
                    }
                }
                list.push_back({e, sharpened, Copy::Global});
            }
        }
        return list;
    }();
    return tries;
}

cv::Mat sharpen(const cv::Mat& large, double enlargement) {
    cv::Mat blurred;
    cv::GaussianBlur(large, blurred, cv::Size(), 0.6 * enlargement);
    cv::Mat sharp;
    cv::addWeighted(large, 2.0, blurred, -1.0, 0, sharp);
    return sharp;
}

cv::Mat prepared(const cv::Mat& source, const PreparedTry& t) {
    if (t.copy == Copy::Grey) {
        return source;
    }
    cv::Mat binary;
    if (t.copy == Copy::Global) {
        cv::threshold(source, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    } else {
        const int window = static_cast<int>(t.windowPx * t.enlargement) | 1;
        // OpenCV's constant is subtracted from the mean.
        cv::adaptiveThreshold(source, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY,
                              window, -t.offset);
    }
    return binary;
}

std::string preparedName(const PreparedTry& t) {
    const std::string_view sharp = t.sharpened ? "锐化" : "";
    switch (t.copy) {
        case Copy::Grey:
            return std::string(sharp);
        case Copy::Global:
            return std::format("{}全局阈值", sharp);
        case Copy::LocalMean:
            break;
    }
    return std::format("{}局部阈值{}{:+}", sharp, t.windowPx, t.offset);
}

// One patch's enlargement and its sharpened copy, made when a try first needs them.
struct PatchCopies {
    double enlargement = 0;
    cv::Mat large;
    cv::Mat sharp;
};

const cv::Mat& sourceFor(PatchCopies& copies, const cv::Mat& patch, const PreparedTry& t) {
    if (copies.enlargement != t.enlargement) {
        copies.enlargement = t.enlargement;
        cv::resize(patch, copies.large, cv::Size(), t.enlargement, t.enlargement, cv::INTER_CUBIC);
        copies.sharp.release();
    }
    if (!t.sharpened) {
        return copies.large;
    }
    if (copies.sharp.empty()) {
        copies.sharp = sharpen(copies.large, t.enlargement);
    }
    return copies.sharp;
}

}  // namespace

std::size_t smallQrPreparedTryCount() {
    return preparedTries().size();
}

SmallQrResult decodeSmallQrRegions(const cv::Mat& grey, std::size_t maxRegions,
                                   std::uint64_t firstTry, std::string_view label,
                                   const ScanBudget& budget) {
    SmallQrResult result{{}, firstTry};
    if (!budget.allows()) {
        return result;
    }
    const std::vector<QrRegion> regions = findSmallQrRegions(grey, maxRegions);
    const cv::Rect image(0, 0, grey.cols, grey.rows);
    std::vector<cv::Rect> crops;
    for (const QrRegion& region : regions) {
        crops.push_back(withQuietZone(region.box, image));
    }
    for (std::size_t i = 0; i < crops.size(); ++i) {
        for (double enlargement : kEnlargements) {
            if (!budget.allows()) {
                return result;
            }
            cv::Mat large;
            cv::resize(grey(crops[i]), large, cv::Size(), enlargement, enlargement,
                       cv::INTER_CUBIC);
            std::string text = decodeGray(large, ReaderSettings(ReaderMode::Qr));
            if (!text.empty()) {
                result.read = {std::move(text),
                               std::format("{}{}-放大{}", label, i + 1, enlargement), true};
                return result;
            }
        }
    }
    if (crops.empty()) {
        return result;
    }
    // Only when no patch read as grey: the prepared copies, each on every patch.
    const std::vector<PreparedTry>& tries = preparedTries();
    std::vector<PatchCopies> copies(crops.size());
    for (std::size_t k = 0; k < tries.size(); ++k) {
        const PreparedTry& t = tries[(firstTry + k) % tries.size()];
        for (std::size_t i = 0; i < crops.size(); ++i) {
            if (!budget.allows()) {
                return result;
            }
            std::string text = decodeGray(prepared(sourceFor(copies[i], grey(crops[i]), t), t),
                                          ReaderSettings(ReaderMode::Qr));
            if (!text.empty()) {
                result.read = {
                    std::move(text),
                    std::format("{}{}-放大{}-{}", label, i + 1, t.enlargement, preparedName(t)),
                    true};
                result.nextTry = firstTry + k + 1;
                return result;
            }
        }
        result.nextTry = firstTry + k + 1;
    }
    return result;
}

}  // namespace lumenfold
