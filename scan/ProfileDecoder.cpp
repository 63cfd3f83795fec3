#include "scan/ProfileDecoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "scan/TrackingNumber.h"

namespace lumenfold {

std::vector<float> columnProfile(const cv::Mat& grey, int rowFrom, int rowTo) {
    if (grey.type() != CV_8UC1) {
        throw std::invalid_argument("columnProfile needs an 8-bit single-channel image");
    }
    rowFrom = std::clamp(rowFrom, 0, grey.rows);
    rowTo = std::clamp(rowTo, rowFrom, grey.rows);
    std::vector<float> profile(static_cast<size_t>(grey.cols), 0.0f);
    if (rowTo == rowFrom) {
        return profile;
    }
    std::vector<int> sums(static_cast<size_t>(grey.cols), 0);
    for (int r = rowFrom; r < rowTo; ++r) {
        const std::uint8_t* row = grey.ptr<std::uint8_t>(r);
        for (int c = 0; c < grey.cols; ++c) {
            sums[c] += row[c];
        }
    }
    const float count = static_cast<float>(rowTo - rowFrom);
    for (int c = 0; c < grey.cols; ++c) {
        profile[c] = static_cast<float>(sums[c]) / count;
    }
    return profile;
}

std::vector<float> deskewedProfile(const cv::Mat& grey) {
    if (grey.type() != CV_8UC1) {
        throw std::invalid_argument("deskewedProfile needs an 8-bit single-channel image");
    }
    constexpr int kBands = 8;
    const int bandRows = grey.rows / kBands;
    if (bandRows < 2 || grey.cols < 32) {
        return columnProfile(grey, 0, grey.rows);
    }
    // Each band's shift against the middle band, from the peak of their cross-correlation
    // (refined by a parabola), then a straight line through the shifts by least squares: the
    // bars' residual tilt in pixels per row.
    const std::vector<float> reference =
        columnProfile(grey, (kBands / 2) * bandRows, (kBands / 2 + 1) * bandRows);
    const int maxShift = std::max(2, grey.cols / 40);
    const auto centred = [](std::vector<float> p) {
        double mean = 0;
        for (float v : p) {
            mean += v;
        }
        mean /= static_cast<double>(p.size());
        for (float& v : p) {
            v -= static_cast<float>(mean);
        }
        return p;
    };
    const std::vector<float> ref = centred(reference);
    double sy = 0;
    double syy = 0;
    double ss = 0;
    double sys = 0;
    int n = 0;
    for (int b = 0; b < kBands; ++b) {
        const std::vector<float> p = centred(columnProfile(grey, b * bandRows, (b + 1) * bandRows));
        std::vector<double> score(static_cast<std::size_t>(2 * maxShift + 1));
        for (int k = -maxShift; k <= maxShift; ++k) {
            double sum = 0;
            for (int x = maxShift; x + maxShift < grey.cols; ++x) {
                sum += static_cast<double>(ref[static_cast<std::size_t>(x)]) *
                       p[static_cast<std::size_t>(x + k)];
            }
            score[static_cast<std::size_t>(k + maxShift)] = sum;
        }
        const auto best = std::max_element(score.begin(), score.end());
        const int at = static_cast<int>(best - score.begin());
        if (at == 0 || at == 2 * maxShift || *best <= 0) {
            continue;  // no clear match within reach: leave the band out of the fit
        }
        const double l = score[static_cast<std::size_t>(at - 1)];
        const double r = score[static_cast<std::size_t>(at + 1)];
        const double curve = l - 2 * *best + r;
        const double shift = (at - maxShift) + (curve < 0 ? 0.5 * (l - r) / curve : 0.0);
        const double y = (b + 0.5) * bandRows;
        sy += y;
        syy += y * y;
        ss += shift;
        sys += y * shift;
        ++n;
    }
    double slope = 0;
    double offset = 0;
    if (n >= 3 && n * syy - sy * sy > 0) {
        slope = (n * sys - sy * ss) / (n * syy - sy * sy);
        offset = (ss - slope * sy) / n;
    }
    // Every row resampled by its shift and averaged.
    std::vector<double> sum(static_cast<std::size_t>(grey.cols), 0.0);
    std::vector<int> count(static_cast<std::size_t>(grey.cols), 0);
    for (int r = 0; r < grey.rows; ++r) {
        const double shift = offset + slope * (r + 0.5);
        const std::uint8_t* row = grey.ptr<std::uint8_t>(r);
        for (int x = 0; x < grey.cols; ++x) {
            const double at = x + shift;
            const int x0 = static_cast<int>(std::floor(at));
            if (x0 < 0 || x0 + 1 >= grey.cols) {
                continue;
            }
            const double f = at - x0;
            sum[static_cast<std::size_t>(x)] += (1 - f) * row[x0] + f * row[x0 + 1];
            ++count[static_cast<std::size_t>(x)];
        }
    }
    std::vector<float> profile(static_cast<std::size_t>(grey.cols));
    for (std::size_t x = 0; x < profile.size(); ++x) {
        profile[x] = count[x] > 0 ? static_cast<float>(sum[x] / count[x]) : 0.0f;
    }
    // Columns no row reached take their nearest neighbour's value.
    for (std::size_t x = 1; x < profile.size(); ++x) {
        if (count[x] == 0) {
            profile[x] = profile[x - 1];
        }
    }
    for (std::size_t x = profile.size() - 1; x-- > 0;) {
        if (count[x] == 0 && count[x + 1] != 0) {
            profile[x] = profile[x + 1];
        }
    }
    return profile;
}

namespace {

// What the tries on one crop read: a read of a checked format settles it; reads of ITF and
// Code 39 count only while every try that reads agrees.
class CropReads {
  public:
    void add(std::string text, bool selfChecking) {
        if (selfChecking) {
            checked_ = std::move(text);
        } else if (unchecked_.empty()) {
            unchecked_ = std::move(text);
        } else if (unchecked_ != text) {
            conflict_ = true;
        }
    }
    // Nothing more to learn from further tries.
    bool settled() const { return !checked_.empty() || conflict_; }
    bool any() const { return settled() || !unchecked_.empty(); }
    ProfileRead result() const {
        if (!checked_.empty()) {
            return {checked_, true};
        }
        if (conflict_) {
            return {};
        }
        return {unchecked_, false};
    }

  private:
    std::string checked_;
    std::string unchecked_;
    bool conflict_ = false;
};

// The decoder's try on one profile, as it is and with its edges sharpened: Code 128 and
// Code 93, then the formats without a check character.
void decodeSharpened(const std::vector<float>& profile, CropReads& reads) {
    for (float gain : {0.0f, 0.6f}) {
        std::vector<float> p = profile;
        // Sharpening undoes some of the blur that shrinks one-module elements at about one
        // pixel per module.
        for (size_t i = 1; i + 1 < profile.size(); ++i) {
            p[i] = profile[i] + gain * (2 * profile[i] - profile[i - 1] - profile[i + 1]);
        }
        std::string accepted = acceptDecodedText(decodeCode128Profile(p), SymbolKind::Linear);
        if (accepted.empty()) {
            accepted = acceptDecodedText(decodeCode93Profile(p), SymbolKind::Linear);
        }
        if (!accepted.empty()) {
            reads.add(std::move(accepted), true);
            return;
        }
        for (const auto decode : {decodeItfProfile, decodeCode39Profile}) {
            accepted = acceptDecodedText(decode(p), SymbolKind::Linear);
            if (!accepted.empty()) {
                reads.add(std::move(accepted), false);
                return;
            }
        }
    }
}

// The decoder's tries on one crop whose bars run nearly vertically. A read of a checked
// format ends them; after a read of ITF or Code 39 the other bands are read too, and must
// not read another text.
CropReads decodeBands(const cv::Mat& grey) {
    CropReads reads;
    if (grey.cols < 16 || grey.rows < 1) {
        return reads;
    }
    // The whole height with the bars' residual tilt taken out, then bands of rows as they
    // are: the middle, the whole height, then thirds, so that a symbol not filling the crop's
    // height still gives one clean band.
    decodeSharpened(deskewedProfile(grey), reads);
    constexpr std::array<std::array<double, 2>, 5> kBands = {
        {{0.2, 0.8}, {0.0, 1.0}, {0.05, 0.4}, {0.33, 0.67}, {0.6, 0.95}}};
    for (const auto& band : kBands) {
        if (reads.settled()) {
            break;
        }
        const int from = static_cast<int>(std::floor(band[0] * grey.rows));
        const int to = std::max(from + 1, static_cast<int>(std::ceil(band[1] * grey.rows)));
        decodeSharpened(columnProfile(grey, from, to), reads);
    }
    return reads;
}

}  // namespace

ProfileRead readBarProfile(const cv::Mat& grey) {
    if (grey.type() != CV_8UC1 || grey.dims != 2) {
        throw std::invalid_argument("decodeBarProfile needs an 8-bit single-channel image");
    }
    // Each stage that reads anything (or reads conflicting texts) ends the tries.
    CropReads reads = decodeBands(grey);
    if (reads.any()) {
        return reads.result();
    }
    // A crop larger than the symbol (a finder's loose box) or one whose bars fan out under
    // perspective: the band of rows over the bars, each bar stood upright.
    const cv::Mat bars = squareUpBars(grey);
    if (bars.empty()) {
        return {};
    }
    reads = decodeBands(bars);
    if (reads.any()) {
        return reads.result();
    }
    // A crop enlarged from a symbol of about one pixel per module holds no more detail than
    // the frame did, and the edge finder and its sharpening work best at about two samples
    // per module: the same bars at a half and a third of the width.
    for (int factor : {2, 3}) {
        if (bars.cols / factor < 64) {
            break;
        }
        cv::Mat smaller;
        cv::resize(bars, smaller, cv::Size(bars.cols / factor, bars.rows), 0, 0, cv::INTER_AREA);
        reads = decodeBands(smaller);
        if (reads.any()) {
            return reads.result();
        }
    }
    return {};
}

std::string decodeBarProfile(const cv::Mat& grey) {
    return readBarProfile(grey).text;
}

}  // namespace lumenfold
