#include "scan/ProfileTwoWidths.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>

#include "scan/ProfileEdges.h"

namespace lumenfold::profile {
namespace {

// Wide-to-narrow ratios the formats allow are 2 to 3; measured ones stray a little, and blur
// at about one pixel per module pulls the classes together.
constexpr double kMinWideRatio = 1.6;
constexpr double kMaxWideRatio = 3.5;
// A space wider than this many narrow modules cannot lie inside either symbol (its widest
// is 3 modules, a quarter more with drift): it ends the symbol.
constexpr double kSymbolEndModules = 5.0;

struct WidthClasses {
    double narrow = 0;
    double wide = 0;
};

// The two classes of some widths: the split of the sorted widths that leaves the least
// squared spread within the classes; nothing for fewer than two widths.
std::optional<WidthClasses> twoClasses(std::vector<double> widths) {
    if (widths.size() < 2) {
        return std::nullopt;
    }
    std::sort(widths.begin(), widths.end());
    const size_t n = widths.size();
    std::vector<double> sum(n + 1, 0.0);
    std::vector<double> squares(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) {
        sum[i + 1] = sum[i] + widths[i];
        squares[i + 1] = squares[i] + widths[i] * widths[i];
    }
    const auto spread = [&](size_t a, size_t b) {
        const double s = sum[b] - sum[a];
        return squares[b] - squares[a] - s * s / static_cast<double>(b - a);
    };
    size_t split = 1;
    double best = INFINITY;
    for (size_t k = 1; k < n; ++k) {
        const double s = spread(0, k) + spread(k, n);
        if (s < best) {
            best = s;
            split = k;
        }
    }
    return WidthClasses{sum[split] / static_cast<double>(split),
                        (sum[n] - sum[split]) / static_cast<double>(n - split)};
}

// 0 for a narrow width, 1 for a wide one, -1 when the width does not lie clearly nearer one
// class than the other.
int widthClass(double width, const WidthClasses& classes) {
    const double toNarrow = std::abs(width - classes.narrow);
    const double toWide = std::abs(width - classes.wide);
    if (kMinDistanceRatio * toNarrow <= toWide) {
        return 0;
    }
    if (kMinDistanceRatio * toWide <= toNarrow) {
        return 1;
    }
    return -1;
}

// Median of the samples inside [from, to] (the nearest sample when none lies inside).
float medianSample(std::span<const float> profile, double from, double to) {
    const int n = static_cast<int>(profile.size());
    int a = std::clamp(static_cast<int>(std::ceil(from)), 0, n - 1);
    int b = std::clamp(static_cast<int>(std::floor(to)), 0, n - 1);
    if (b < a) {
        a = b = std::clamp(static_cast<int>(std::lround(0.5 * (from + to))), 0, n - 1);
    }
    std::vector<float> v(profile.begin() + a, profile.begin() + b + 1);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Whether plain ground of kQuietModules modules lies on real samples of the profile beside the
// symbol's outer edge at `edge` (towards lower positions for side < 0; the symbol's elements
// are [first, end) between bounds). Its samples, past the blur of the outer bar, must stay as
// light as the symbol's wide spaces and vary well below its contrast, both measured on the
// wide elements near that end (glare changes the levels along a symbol; a wide element
// reaches the full ink and ground levels where a narrow one at one pixel per module does not).
bool quietZoneHolds(std::span<const float> profile, const std::vector<double>& bounds, size_t first,
                    const TwoWidthSymbol& symbol, double edge, int side, double module) {
    const double zoneFar = edge + side * kQuietModules * module;
    if (zoneFar < 0 || zoneFar > static_cast<double>(profile.size()) - 1) {
        return false;  // running out of samples is no quiet zone
    }
    std::vector<float> ink;
    std::vector<float> ground;
    for (size_t k = 0; k < symbol.wide.size(); ++k) {
        const double from = bounds[first + k];
        const double to = bounds[first + k + 1];
        if (symbol.wide[k] == 0 || std::abs(0.5 * (from + to) - edge) > 25.0 * module) {
            continue;
        }
        (k % 2 == 0 ? ink : ground).push_back(medianSample(profile, from + 0.5, to - 0.5));
    }
    if (ink.empty() || ground.empty()) {
        return false;
    }
    const auto median = [](std::vector<float>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const float inkLevel = median(ink);
    const float contrast = median(ground) - inkLevel;
    if (!(contrast > 0)) {
        return false;
    }
    // Past the blur of the outer bar; a cut through a wide space shows bars again within
    // 6 modules.
    const double near = edge + side * 2.0 * module;
    const int a = static_cast<int>(std::ceil(std::min(near, zoneFar)));
    const int b = static_cast<int>(std::floor(std::max(near, zoneFar)));
    float lo = INFINITY;
    float hi = -INFINITY;
    for (int i = a; i <= b; ++i) {
        lo = std::min(lo, profile[static_cast<size_t>(i)]);
        hi = std::max(hi, profile[static_cast<size_t>(i)]);
    }
    return a <= b && lo >= inkLevel + 2.0f * contrast / 3.0f && hi - lo <= contrast / 3.0f;
}

}  // namespace

std::optional<TwoWidthSymbol> classifyTwoWidths(std::span<const double> elements,
                                                std::span<const size_t> characters,
                                                size_t perCharacter,
                                                std::span<const WideGroup> groups) {
    if (characters.empty()) {
        return std::nullopt;
    }
    std::vector<double> characterWidth;
    double running = widthSum(elements.subspan(characters[0], perCharacter));
    for (const size_t at : characters) {
        const double w = widthSum(elements.subspan(at, perCharacter));
        if (std::abs(w - running) > kMaxWidthDrift * running) {
            return std::nullopt;
        }
        characterWidth.push_back(w);
        running = 0.75 * running + 0.25 * w;
    }
    const double meanWidth = widthSum(characterWidth) / static_cast<double>(characterWidth.size());
    // Each element's scale: its character's width, or the nearest character's.
    std::vector<double> scale(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        size_t nearest = 0;
        size_t bestDistance = SIZE_MAX;
        for (size_t c = 0; c < characters.size(); ++c) {
            const size_t last = characters[c] + perCharacter - 1;
            const size_t distance =
                i < characters[c] ? characters[c] - i : (i > last ? i - last : 0);
            if (distance < bestDistance) {
                bestDistance = distance;
                nearest = c;
            }
        }
        scale[i] = characterWidth[nearest] / meanWidth;
    }
    std::array<std::vector<double>, 2> kinds;  // bars, spaces
    std::vector<double> scaled(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        scaled[i] = elements[i] / scale[i];
        kinds[i % 2].push_back(scaled[i]);
    }
    const std::optional<WidthClasses> bars = twoClasses(kinds[0]);
    const std::optional<WidthClasses> spaces = twoClasses(kinds[1]);
    if (!bars || !spaces || bars->narrow <= 0 || spaces->narrow <= 0) {
        return std::nullopt;
    }
    const double narrow = 0.5 * (bars->narrow + spaces->narrow);
    const double ratio = 0.5 * (bars->wide + spaces->wide) / narrow;
    if (ratio < kMinWideRatio || ratio > kMaxWideRatio) {
        return std::nullopt;
    }
    TwoWidthSymbol symbol;
    symbol.wide.assign(elements.size(), -1);
    for (size_t i = 0; i < elements.size(); ++i) {
        symbol.module.push_back(narrow * scale[i]);
    }
    // Where an element lies between its kind's narrow (0) and wide (1) class.
    const auto place = [&](size_t i) {
        const WidthClasses& c = i % 2 == 0 ? *bars : *spaces;
        return (scaled[i] - c.narrow) / (c.wide - c.narrow);
    };
    std::vector<std::pair<double, size_t>> members;
    for (const size_t at : characters) {
        for (const WideGroup& group : groups) {
            members.clear();
            for (size_t k = 0; k < group.count; ++k) {
                const size_t i = at + group.from + k * group.step;
                members.emplace_back(place(i), i);
            }
            std::sort(members.begin(), members.end(), std::greater<>());
            if (members[group.wide - 1].first - members[group.wide].first < 1.0 / 3.0) {
                return std::nullopt;
            }
            for (size_t k = 0; k < members.size(); ++k) {
                symbol.wide[members[k].second] = k < group.wide ? 1 : 0;
            }
        }
    }
    for (size_t i = 0; i < elements.size(); ++i) {
        if (symbol.wide[i] < 0) {
            symbol.wide[i] = widthClass(scaled[i], i % 2 == 0 ? *bars : *spaces);
            if (symbol.wide[i] < 0) {
                return std::nullopt;
            }
        }
    }
    return symbol;
}

bool quietZonesHold(std::span<const float> profile, const std::vector<double>& bounds,
                    const std::vector<double>& widths, size_t first, size_t end,
                    const TwoWidthSymbol& symbol) {
    const double before = symbol.module.front();
    const double after = symbol.module.back();
    return widths[first - 1] >= kQuietModules * before && widths[end] >= kQuietModules * after &&
           quietZoneHolds(profile, bounds, first, symbol, bounds[first], -1, before) &&
           quietZoneHolds(profile, bounds, first, symbol, bounds[end], 1, after);
}

size_t symbolEnd(const std::vector<double>& widths, size_t first, double module) {
    for (size_t j = first + 1; j < widths.size(); j += 2) {
        if (widths[j] > kSymbolEndModules * module) {
            return j;
        }
    }
    return 0;
}

std::string decodeTwoWidths(std::span<const float> profile, TwoWidthDecoder decode) {
    const std::vector<float> reversed(profile.rbegin(), profile.rend());
    for (const std::span<const float> p : {profile, std::span<const float>(reversed)}) {
        const std::vector<double> bounds = elementBounds(p);
        const std::vector<double> widths = widthsBetween(bounds);
        for (size_t first = 1; first < widths.size(); first += 2) {
            if (auto text = decode(p, bounds, widths, first)) {
                return *text;
            }
        }
    }
    return {};
}

}  // namespace lumenfold::profile
