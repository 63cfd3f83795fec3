#pragma once

// What the profile decoder's one-dimensional readers share (scan/ProfileCode128.cpp and its
// siblings): the edges and element widths of a grey profile, the distance of measured widths
// from a pattern of modules, and the walk over characters of a fixed module count that Code 128
// and Code 93 make. Internal to the scan library.

#include <cmath>
#include <cstddef>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

namespace lumenfold::profile {

/// A character matches when its distance is small in absolute terms and clearly smaller than
/// the next best value's: one module moved between two elements costs about 3.
constexpr double kMaxCharDistance = 1.2;
constexpr double kMinDistanceRatio = 2.0;
/// Width of one character against the module measured so far (perspective drifts slowly).
constexpr double kMaxWidthDrift = 0.25;
/// Light space required before the start and after the stop, in modules, unless the profile
/// ends there.
constexpr double kMinQuietModules = 2.0;

/// Total width of some elements.
inline double widthSum(std::span<const double> widths) {
    return std::accumulate(widths.begin(), widths.end(), 0.0);
}

/// Whether elements of `modules` modules in all keep to the module measured so far.
inline bool keepsModule(std::span<const double> widths, int modules, double module) {
    return std::abs(widthSum(widths) / modules - module) <= kMaxWidthDrift * module;
}

/// Distance of measured element widths (any scale) from a pattern of `modules` modules: squared
/// differences of the widths and of the sums of neighbouring pairs (edge to similar edge,
/// which ink spread does not change), in modules.
inline double patternDistance(std::span<const double> widths, const char* pattern, int modules) {
    const double sum = widthSum(widths);
    if (sum <= 0) {
        return INFINITY;
    }
    const double scale = modules / sum;
    double widthError = 0;
    double pairError = 0;
    for (size_t k = 0; k < widths.size(); ++k) {
        const double d = widths[k] * scale - (pattern[k] - '0');
        widthError += d * d;
        if (k + 1 < widths.size()) {
            const double pair =
                (widths[k] + widths[k + 1]) * scale - (pattern[k] - '0') - (pattern[k + 1] - '0');
            pairError += pair * pair;
        }
    }
    return pairError + 0.5 * widthError;
}

/// A character's best matching value, its distance and the next best value's distance.
struct Match {
    int value = -1;
    double distance = INFINITY;
    double second = INFINITY;
};

/// Whether a match is clear enough to count.
inline bool confident(const Match& m) {
    return m.value >= 0 && m.distance <= kMaxCharDistance &&
           m.second >= kMinDistanceRatio * m.distance + 0.1;
}

/// Positions where the elements between the profile's edges begin and end: element i spans
/// [bounds[i], bounds[i + 1]); element 0 is the light run before the first bar, so bars sit at
/// odd indices. The edges lie where the profile crosses the midpoint of its local extremes.
std::vector<double> elementBounds(std::span<const float> profile);

/// The widths of the elements between bounds.
std::vector<double> widthsBetween(const std::vector<double>& bounds);

/// Element widths between the profile's edges; widths[0] is the light run before the first
/// bar, so bars sit at odd indices.
std::vector<double> elementWidths(std::span<const float> profile);

/// What the Code 128 and Code 93 walks differ in: six elements a character of this many modules,
/// a stop pattern of seven elements, the fewest characters before it (check characters included)
/// and the character matcher.
struct CharacterWalk {
    int characterModules;
    const char* stopPattern;
    int stopModules;
    std::size_t minValues;
    Match (*character)(std::span<const double> six);
};

/// The characters after the start character at bar `first` (`widths[0]` is the space before
/// the first bar) up to the stop pattern: the start's quiet zone, a module kept from character to
/// character, every character confident, the stop pattern with its quiet zone. Returns their
/// values, check characters included, or nothing.
std::optional<std::vector<int>> walkCharacters(const std::vector<double>& widths, size_t first,
                                               bool profileStartsThere, const CharacterWalk& walk);

}  // namespace lumenfold::profile
