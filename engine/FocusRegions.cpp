/*
 * Finds where in a grey image a barcode probably lies and spends the decoder's time there. The
 * image is cut into six overlapping parts, each part gets a texture score, and only a few are
 * decoded, plain and with CLAHE, while the budget allows. decodeFocusTiles mixes a rotation over
 * the tiles with the best score, so a tile that scores badly still gets its turn;
 * decodePreferredRegions goes by score alone. Nothing is remembered here between frames: the
 * caller has to pass nextTileRotation back in with the next frame.
 */
#include "engine/FocusRegions.h"

#include <algorithm>
#include <cmath>
#include <format>
#include <numeric>
#include <opencv2/imgproc.hpp>

#include "scan/ImagePrep.h"

namespace lumenfold {
namespace {

cv::Size partSize(cv::Size image, double widthShare, double heightShare) {
    // The lower bound of 1 keeps a part from vanishing in a tiny image. For 1920 x 1080 and shares
    // 0.42 and 0.52, 806.4 and 561.6 round to a part of 806 x 562.
    return {std::max(1, static_cast<int>(std::rint(image.width * widthShare))),
            std::max(1, static_cast<int>(std::rint(image.height * heightShare)))};
}

std::array<double, 6> scoreParts(const cv::Mat& image, const PartLayout& layout) {
    std::array<double, 6> scores{};
    for (std::size_t i = 0; i < layout.size(); ++i) {
        // The crop is a view on the image's pixels, not a copy. The layout must come from this
        // image's own size, since OpenCV throws on a rectangle that reaches outside.
        scores[i] = regionBarcodeScore(image(layout[i]));
    }
    return scores;
}

}  // namespace

PartLayout focusTileLayout(cv::Size image) {
    const cv::Size s = partSize(image, 0.42, 0.52);
    // Left edge of the middle column. At 1920 wide the columns start at 0, 557 and 1114 and are
    // 806 wide, so neighbours share 249 pixels and a code up to that width is not cut by both.
    const int e = (image.width - s.width) / 2;
    const int right = image.width - s.width;
    const int bottom = image.height - s.height;
    return {cv::Rect({0, 0}, s),      cv::Rect({e, 0}, s),      cv::Rect({right, 0}, s),
            cv::Rect({0, bottom}, s), cv::Rect({e, bottom}, s), cv::Rect({right, bottom}, s)};
}

PartLayout preferredRegionLayout(cv::Size image) {
    const cv::Size s = partSize(image, 0.5, 0.65);
    const int e = (image.width - s.width) / 2;
    const int right = image.width - s.width;
    const int bottom = image.height - s.height;
    // The order is part of the contract: the index breaks ties in rankParts and, plus one, becomes
    // the number in the history label.
    return {cv::Rect({0, 0}, s),      cv::Rect({0, bottom}, s), cv::Rect({e, 0}, s),
            cv::Rect({e, bottom}, s), cv::Rect({right, 0}, s),  cv::Rect({right, bottom}, s)};
}

double regionBarcodeScore(const cv::Mat& image) {
    const cv::Mat small = shrinkToWidth(image, 480);
    cv::Mat gx;
    cv::Mat gy;
    // Signed 16-bit output keeps the negative slopes that 8 bits would clip to 0, so after
    // convertScaleAbs both edges of a bar count.
    cv::Sobel(small, gx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_DEFAULT);
    cv::Sobel(small, gy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_DEFAULT);
    cv::Mat ax;
    cv::Mat ay;
    cv::convertScaleAbs(gx, ax);
    cv::convertScaleAbs(gy, ay);

    double best = 0.0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            // Multiplying before dividing makes the cells meet without gaps: 10 columns split at
            // 0, 2, 5, 7 and 10. Below 4 columns or 3 rows some cells come out empty and are
            // skipped.
            const int x0 = j * small.cols / 4;
            const int x1 = (j + 1) * small.cols / 4;
            const int y0 = i * small.rows / 3;
            const int y1 = (i + 1) * small.rows / 3;
            if (x1 <= x0 || y1 <= y0) {
                continue;
            }
            const cv::Rect cell(x0, y0, x1 - x0, y1 - y0);
            const double mx = cv::mean(ax(cell))[0];
            const double my = cv::mean(ay(cell))[0];
            const double hi = std::max(mx, my);
            // The floor of 2 avoids a division by zero and stops faint noise in one direction from
            // looking strongly directional.
            const double lo = std::max(std::min(mx, my), 2.0);
            cv::Scalar mean;
            cv::Scalar deviation;
            cv::meanStdDev(small(cell), mean, deviation);
            // Means of 60 and 10 with a deviation of 40 give 60 * 5 * 1.5 = 450, the ratio 6 being
            // capped at 5; means of 60 and 60 give only 90.
            const double score = hi * std::clamp(hi / lo, 1.0, 5.0) *
                                 (1.0 + std::clamp(deviation[0] / 80.0, 0.0, 1.0));
            best = std::max(best, score);
        }
    }
    return best;
}

std::array<int, 6> rankParts(const std::array<double, 6>& scores) {
    std::array<int, 6> order{};
    std::iota(order.begin(), order.end(), 0);
    // Stability matters because order starts ascending: scores 3, 9, 9, 1, 0, 5 rank as 1, 2, 5,
    // 0, 3, 4.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return scores[a] > scores[b]; });
    return order;
}

std::vector<int> focusTileVisitList(const std::array<double, 6>& scores,
                                    std::int32_t tileRotation) {
    // tileRotation must not be negative, as % keeps the sign and the result indexes the layout.
    // Rotation 5 visits tiles 5 and 0, then tile 3 if that scores best.
    const int first = static_cast<int>(tileRotation % 6);
    const int second = (first + 1) % 6;
    std::vector<int> visits{first, second};
    const int best = rankParts(scores)[0];
    if (best != first && best != second) {
        visits.push_back(best);
    }
    return visits;
}

FocusTilesResult decodeFocusTiles(const cv::Mat& grey, std::int32_t tileRotation,
                                  std::string_view historySuffix, const ScanBudget& budget,
                                  cv::CLAHE& clahe, const GrayDecoder& decoder) {
    const PartLayout layout = focusTileLayout(grey.size());
    const std::vector<int> visits = focusTileVisitList(scoreParts(grey, layout), tileRotation);
    FocusTilesResult result;
    // Set before any decoding, so the rotation moves on even when the budget is already spent.
    // Steps of 2 over pairs of tiles cover all six in three frames.
    result.nextTileRotation = (tileRotation + 2) % 6;

    const auto read = [&](const cv::Mat& image, std::string label) -> DecodeAttempt {
        std::string text = decoder(image, ReaderMode::Strict);
        if (text.empty()) {
            return {};
        }
        return {std::move(text), std::move(label), true};
    };
    // Each step checks the budget before it prepares its image.
    const auto tryTiles = [&]() -> DecodeAttempt {
        for (std::size_t v = 0; v < visits.size(); ++v) {
            const int t = visits[v];
            if (!budget.allows()) {
                return {};
            }
            const cv::Mat tile = shrinkToWidth(grey(layout[t]), 1900);
            if (auto a = read(tile, std::format("全域聚焦分块{}-原图{}", t + 1, historySuffix));
                !a.text.empty()) {
                return a;
            }
            if (!budget.allows()) {
                return {};
            }
            const cv::Mat equalized = applyClahe(tile, clahe);
            if (auto a =
                    read(equalized, std::format("全域聚焦分块{}-CLAHE{}", t + 1, historySuffix));
                !a.text.empty()) {
                return a;
            }
            // Only the first tile goes on to the turned copies, which limits a frame to 3 * 2 + 2
            // = 8 decodes.
            if (v != 0) {
                continue;
            }
            for (const double angle : {-10.0, 10.0}) {
                if (!budget.allows()) {
                    return {};
                }
                if (auto a = read(
                        rotateWithMirroredBorder(equalized, angle),
                        std::format("全域聚焦分块{}-{:+.0f}度{}", t + 1, angle, historySuffix));
                    !a.text.empty()) {
                    return a;
                }
            }
        }
        return {};
    };
    result.read = tryTiles();
    return result;
}

DecodeAttempt decodePreferredRegions(const cv::Mat& region, std::string_view historySuffix,
                                     const ScanBudget& budget, cv::CLAHE& clahe,
                                     const GrayDecoder& decoder) {
    const PartLayout layout = preferredRegionLayout(region.size());
    const std::array<int, 6> order = rankParts(scoreParts(region, layout));
    for (int k = 0; k < 3; ++k) {
        // Checked once per region: a region that has begun gets both its decodes.
        if (!budget.allows()) {
            break;
        }
        const int r = order[k];
        const cv::Mat q = shrinkToWidth(region(layout[r]), 1400);
        std::string plain = decoder(q, ReaderMode::Strict);
        // Decoded before the plain result is looked at; when both read, the plain text is the one
        // returned.
        std::string equalized = decoder(applyClahe(q, clahe), ReaderMode::Strict);
        if (!plain.empty()) {
            return {std::move(plain), std::format("优选区域{}-原图{}", r + 1, historySuffix), true};
        }
        if (!equalized.empty()) {
            return {std::move(equalized), std::format("优选区域{}-CLAHE{}", r + 1, historySuffix),
                    true};
        }
    }
    return {};
}

}  // namespace lumenfold
