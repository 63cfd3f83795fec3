/*
 * Turns a grey profile into element widths and walks those widths as characters of six elements.
 * Edges come first, then bounds with the light run before the first bar put in front, then the
 * differences between bounds; that leading element is what puts bars at odd indices. The walk
 * works on widths alone, starting at a start character its caller has located, and takes the
 * pattern matching from the CharacterWalk it is given.
 */
#include "scan/ProfileEdges.h"

#include <algorithm>

namespace lumenfold::profile {
namespace {

// Element boundaries where the profile crosses the midpoint of its local extremes, with
// hysteresis so that noise on flat ground makes no edges. Returns sub-pixel positions; the
// first edge goes from light to dark.
std::vector<double> findEdges(std::span<const float> p) {
    const int n = static_cast<int>(p.size());
    std::vector<double> edges;
    if (n < 8) {
        return edges;
    }
    std::vector<float> sorted(p.begin(), p.end());
    // The 5th and 95th percentiles stand in for minimum and maximum, so a few outlying samples
    // cannot set the contrast: with 200 samples the ten lowest and ten highest are passed over.
    std::nth_element(sorted.begin(), sorted.begin() + n / 20, sorted.end());
    const float low = sorted[n / 20];
    std::nth_element(sorted.begin(), sorted.begin() + n - 1 - n / 20, sorted.end());
    const float high = sorted[n - 1 - n / 20];
    const float contrast = high - low;
    if (contrast < 8.0f) {
        return edges;
    }
    // Local extremes over a window wider than the widest element at up to about 5 pixels per
    // module; wider symbols are read by the binarizing reader anyway.
    constexpr int kHalf = 12;
    std::vector<float> localMin(n);
    std::vector<float> localMax(n);
    for (int i = 0; i < n; ++i) {
        const int a = std::max(0, i - kHalf);
        const int b = std::min(n, i + kHalf + 1);
        const auto [mn, mx] = std::minmax_element(p.begin() + a, p.begin() + b);
        localMin[i] = *mn;
        localMax[i] = *mx;
    }
    bool dark = false;
    int lastEdgeSample = 0;
    for (int i = 1; i < n; ++i) {
        const float range = localMax[i] - localMin[i];
        // Flat stretches keep the current dark or light state, since their midpoint would lie
        // within the noise.
        if (range < 0.25f * contrast) {
            continue;
        }
        const float t = 0.5f * (localMax[i] + localMin[i]);
        const float band = 0.04f * range;
        // With local extremes 50 and 150, t is 100 and the band 4: a bar starts below 96 and ends
        // above 104.
        const bool flips = dark ? p[i] > t + band : p[i] < t - band;
        if (!flips) {
            continue;
        }
        // The crossing of the threshold nearest before i.
        double at = i - 0.5;
        for (int k = i; k > lastEdgeSample; --k) {
            const float a = p[k - 1] - t;
            const float b = p[k] - t;
            if ((a <= 0) != (b <= 0)) {
                // Linear interpolation: 30 above the threshold at k - 1 and 10 below it at k puts
                // the edge at k - 0.25.
                at = (k - 1) + static_cast<double>(a) / static_cast<double>(a - b);
                break;
            }
        }
        if (edges.empty() && !dark) {
            edges.push_back(at);
        } else if (!edges.empty()) {
            edges.push_back(std::max(at, edges.back()));
        }
        dark = !dark;
        lastEdgeSample = i;
    }
    return edges;
}

}  // namespace

std::vector<double> elementBounds(std::span<const float> profile) {
    const std::vector<double> edges = findEdges(profile);
    std::vector<double> bounds;
    if (edges.size() < 2) {
        return bounds;
    }
    bounds.push_back(0.0);
    bounds.insert(bounds.end(), edges.begin(), edges.end());
    // An odd count means the profile ends inside a bar, and that unfinished bar is dropped: three
    // edges give light run, bar and space.
    if (edges.size() % 2 == 0) {  // ends on a bar-to-space edge: the trailing space counts
        bounds.push_back(static_cast<double>(profile.size()));
    }
    return bounds;
}

std::vector<double> widthsBetween(const std::vector<double>& bounds) {
    std::vector<double> widths;
    for (size_t i = 1; i < bounds.size(); ++i) {
        widths.push_back(bounds[i] - bounds[i - 1]);
    }
    return widths;
}

std::vector<double> elementWidths(std::span<const float> profile) {
    return widthsBetween(elementBounds(profile));
}

// Needs six elements from `first` on, and `first` of at least 1 unless profileStartsThere is set,
// because widths[first - 1] is read.
std::optional<std::vector<int>> walkCharacters(const std::vector<double>& widths, size_t first,
                                               bool profileStartsThere, const CharacterWalk& walk) {
    const std::span<const double> all(widths);
    double module = widthSum(all.subspan(first, 6)) / walk.characterModules;
    if (!profileStartsThere && widths[first - 1] < kMinQuietModules * module) {
        return std::nullopt;
    }
    std::vector<int> values;
    size_t at = first + 6;
    for (;;) {
        if (at + 7 <= widths.size()) {
            const std::span<const double> seven = all.subspan(at, 7);
            const double stop = patternDistance(seven, walk.stopPattern, walk.stopModules);
            const Match ch = walk.character(all.subspan(at, 6));
            // The stop is tried before the next character is accepted, and must fit better than
            // the best character on its first six elements.
            if (stop <= kMaxCharDistance && stop < ch.distance &&
                keepsModule(seven, walk.stopModules, module)) {
                const bool quietAfter =
                    at + 7 == widths.size() || widths[at + 7] >= kMinQuietModules * module;
                if (!quietAfter || values.size() < walk.minValues) {
                    return std::nullopt;
                }
                return values;
            }
        }
        if (at + 6 > widths.size()) {
            return std::nullopt;
        }
        const std::span<const double> six = all.subspan(at, 6);
        if (!keepsModule(six, walk.characterModules, module)) {
            return std::nullopt;
        }
        const Match ch = walk.character(six);
        if (!confident(ch)) {
            return std::nullopt;
        }
        values.push_back(ch.value);
        // Follows slow drift while damping single errors: a module of 2.0 followed by a character
        // measuring 2.2 becomes 2.05.
        module = 0.75 * module + 0.25 * (widthSum(six) / walk.characterModules);
        at += 6;
    }
}

}  // namespace lumenfold::profile
