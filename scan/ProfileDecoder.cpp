#include "scan/ProfileDecoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "scan/TrackingNumber.h"

namespace lumenfold {
namespace {

// Bar and space widths in modules of Code 128 symbol values 0..105 (103..105 are the three
// start characters); the stop pattern has a seventh element.
constexpr std::array<const char*, 106> kCode128Patterns = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232"};
constexpr const char* kCode128Stop = "2331112";
constexpr int kStartA = 103;
constexpr int kStartC = 105;

// A character matches when its distance is small in absolute terms and clearly smaller than
// the next best value's: one module moved between two elements costs about 3.
constexpr double kMaxCharDistance = 1.2;
constexpr double kMinDistanceRatio = 2.0;
// Width of one character against the module measured so far (perspective drifts slowly).
constexpr double kMaxWidthDrift = 0.25;
// Light space required before the start and after the stop, in modules, unless the profile
// ends there.
constexpr double kMinQuietModules = 2.0;

// Total width of some elements.
double widthSum(std::span<const double> widths) {
    return std::accumulate(widths.begin(), widths.end(), 0.0);
}

// Whether elements of `modules` modules in all keep to the module measured so far.
bool keepsModule(std::span<const double> widths, int modules, double module) {
    return std::abs(widthSum(widths) / modules - module) <= kMaxWidthDrift * module;
}

// Distance of measured element widths (any scale) from a pattern of `modules` modules: squared
// differences of the widths and of the sums of neighbouring pairs (edge to similar edge,
// which ink spread does not change), in modules.
double patternDistance(std::span<const double> widths, const char* pattern, int modules) {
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

struct Match {
    int value = -1;
    double distance = INFINITY;
    double second = INFINITY;
};

Match bestCharacter(std::span<const double> widths, int from, int to) {
    Match m;
    for (int v = from; v <= to; ++v) {
        const double d = patternDistance(widths, kCode128Patterns[v], 11);
        if (d < m.distance) {
            m.second = m.distance;
            m.distance = d;
            m.value = v;
        } else if (d < m.second) {
            m.second = d;
        }
    }
    return m;
}

bool confident(const Match& m) {
    return m.value >= 0 && m.distance <= kMaxCharDistance &&
           m.second >= kMinDistanceRatio * m.distance + 0.1;
}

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
        if (range < 0.25f * contrast) {
            continue;
        }
        const float t = 0.5f * (localMax[i] + localMin[i]);
        const float band = 0.04f * range;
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

// Text of Code 128 data values after the start value, or nothing for values that make no text.
std::optional<std::string> code128Text(int start, std::span<const int> values) {
    enum class Set { A, B, C };
    Set set = start == kStartA ? Set::A : start == kStartC ? Set::C : Set::B;
    std::string text;
    bool shift = false;
    for (int v : values) {
        const Set now = shift ? (set == Set::A ? Set::B : Set::A) : set;
        shift = false;
        if (now == Set::C) {
            if (v < 100) {
                text += static_cast<char>('0' + v / 10);
                text += static_cast<char>('0' + v % 10);
            } else if (v == 100) {
                set = Set::B;
            } else if (v == 101) {
                set = Set::A;
            } else if (v != 102) {  // FNC1 carries no text
                return std::nullopt;
            }
            continue;
        }
        if (v < 64 || (now == Set::B && v < 96)) {
            text += static_cast<char>(32 + v);
        } else if (now == Set::A && v < 96) {
            text += static_cast<char>(v - 64);
        } else if (v == 98) {
            shift = true;
        } else if (v == 99) {
            set = Set::C;
        } else if (v == 100 && now == Set::A) {
            set = Set::B;
        } else if (v == 101 && now == Set::B) {
            set = Set::A;
        } else if (v == 102 || v == 96 || v == 97 || v == 100 || v == 101) {
            // FNC1..FNC4 carry no text of a tracking number.
        } else {
            return std::nullopt;
        }
    }
    return text;
}

// What the Code 128 and Code 93 walks differ in: six elements a character of this many modules,
// a stop pattern of seven elements, the fewest characters before it (check characters included)
// and the character matcher.
struct CharacterWalk {
    int characterModules;
    const char* stopPattern;
    int stopModules;
    std::size_t minValues;
    Match (*character)(std::span<const double> six);
};

// The characters after the start character at bar `first` (`widths[0]` is the space before
// the first bar) up to the stop pattern: the start's quiet zone, a module kept from character to
// character, every character confident, the stop pattern with its quiet zone. Returns their
// values, check characters included, or nothing.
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
        module = 0.75 * module + 0.25 * (widthSum(six) / walk.characterModules);
        at += 6;
    }
}

Match code128Character(std::span<const double> six) {
    return bestCharacter(six, 0, 102);
}

// Decodes from the element widths starting at bar `first`; `widths[0]` is the space before
// the first bar.
std::optional<std::string> decodeFrom(const std::vector<double>& widths, size_t first,
                                      bool profileStartsThere) {
    if (first + 6 + 6 + 7 > widths.size()) {
        return std::nullopt;
    }
    const Match start =
        bestCharacter(std::span<const double>(widths).subspan(first, 6), kStartA, kStartC);
    if (!confident(start)) {
        return std::nullopt;
    }
    static constexpr CharacterWalk kWalk{11, kCode128Stop, 13, 2, code128Character};
    std::optional<std::vector<int>> walked =
        walkCharacters(widths, first, profileStartsThere, kWalk);
    if (!walked) {
        return std::nullopt;
    }
    std::vector<int> values = std::move(*walked);
    // The last value is the check character: start value plus position-weighted values, mod 103.
    long check = start.value;
    for (size_t i = 0; i + 1 < values.size(); ++i) {
        check += static_cast<long>(i + 1) * values[i];
    }
    if (check % 103 != values.back()) {
        return std::nullopt;
    }
    values.pop_back();
    return code128Text(start.value, values);
}

// Code 93: nine modules per character in three bars and three spaces; bit 8 is the first
// module. Values 43..46 are the full-ASCII shifts; 47 is the start and stop character.
constexpr std::array<int, 48> kCode93Bits = {
    0x114, 0x148, 0x144, 0x142, 0x128, 0x124, 0x122, 0x150, 0x112, 0x10A, 0x1A8, 0x1A4,
    0x1A2, 0x194, 0x192, 0x18A, 0x168, 0x164, 0x162, 0x134, 0x11A, 0x158, 0x14C, 0x146,
    0x12C, 0x116, 0x1B4, 0x1B2, 0x1AC, 0x1A6, 0x196, 0x19A, 0x16C, 0x166, 0x136, 0x13A,
    0x12E, 0x1D4, 0x1D2, 0x1CA, 0x16E, 0x176, 0x1AE, 0x126, 0x1DA, 0x1D6, 0x132, 0x15E};
constexpr std::string_view kCode93Alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
constexpr int kCode93Star = 47;
constexpr int kCode93Shifts = 43;

// Element widths in modules ("131112") of every Code 93 value.
const std::array<std::string, 48>& code93Patterns() {
    static const std::array<std::string, 48> patterns = [] {
        std::array<std::string, 48> out;
        for (size_t v = 0; v < out.size(); ++v) {
            int run = 0;
            int previous = 1;
            for (int bit = 8; bit >= 0; --bit) {
                const int on = (kCode93Bits[v] >> bit) & 1;
                if (on != previous && run > 0) {
                    out[v] += static_cast<char>('0' + run);
                    run = 0;
                }
                previous = on;
                ++run;
            }
            out[v] += static_cast<char>('0' + run);
        }
        return out;
    }();
    return patterns;
}

Match bestCode93(std::span<const double> widths) {
    Match m;
    const auto& patterns = code93Patterns();
    for (int v = 0; v < kCode93Star; ++v) {
        const double d = patternDistance(widths, patterns[static_cast<size_t>(v)].c_str(), 9);
        if (d < m.distance) {
            m.second = m.distance;
            m.distance = d;
            m.value = v;
        } else if (d < m.second) {
            m.second = d;
        }
    }
    return m;
}

// Code 93's check value over values: weights 1, 2, ... maxWeight from the right, repeating.
int code93Check(std::span<const int> values, int maxWeight) {
    long sum = 0;
    int weight = 1;
    for (size_t i = values.size(); i-- > 0;) {
        sum += static_cast<long>(weight) * values[i];
        weight = weight == maxWeight ? 1 : weight + 1;
    }
    return static_cast<int>(sum % 47);
}

// Decodes Code 93 from the element widths starting at bar `first`, as decodeFrom does Code 128:
// start character with its quiet zone, characters of a consistent module, the stop character
// with its termination bar and quiet zone, and both check characters.
std::optional<std::string> decode93From(const std::vector<double>& widths, size_t first,
                                        bool profileStartsThere) {
    if (first + 6 + 3 * 6 + 7 > widths.size()) {
        return std::nullopt;
    }
    const std::string& star = code93Patterns()[kCode93Star];
    if (patternDistance(std::span<const double>(widths).subspan(first, 6), star.c_str(), 9) >
        kMaxCharDistance) {
        return std::nullopt;
    }
    // The stop is the start character and a termination bar.
    static const std::string stopPattern = star + "1";
    static const CharacterWalk walk{9, stopPattern.c_str(), 10, 3, bestCode93};
    const std::optional<std::vector<int>> walked =
        walkCharacters(widths, first, profileStartsThere, walk);
    if (!walked) {
        return std::nullopt;
    }
    const std::vector<int>& values = *walked;
    const std::span<const int> all93(values);
    if (code93Check(all93.first(values.size() - 2), 20) != values[values.size() - 2] ||
        code93Check(all93.first(values.size() - 1), 15) != values.back()) {
        return std::nullopt;
    }
    std::string text;
    for (size_t i = 0; i + 2 < values.size(); ++i) {
        if (values[i] >= kCode93Shifts) {
            return std::nullopt;  // full ASCII makes no tracking number
        }
        text += kCode93Alphabet[static_cast<size_t>(values[i])];
    }
    return text;
}

// Positions where the elements between the profile's edges begin and end: element i spans
// [bounds[i], bounds[i + 1]); element 0 is the light run before the first bar, so bars sit at
// odd indices.
std::vector<double> elementBounds(std::span<const float> profile) {
    const std::vector<double> edges = findEdges(profile);
    std::vector<double> bounds;
    if (edges.size() < 2) {
        return bounds;
    }
    bounds.push_back(0.0);
    bounds.insert(bounds.end(), edges.begin(), edges.end());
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

// Element widths between the profile's edges; widths[0] is the light run before the first
// bar, so bars sit at odd indices.
std::vector<double> elementWidths(std::span<const float> profile) {
    return widthsBetween(elementBounds(profile));
}

std::string decode93OneWay(std::span<const float> profile) {
    const std::vector<double> widths = elementWidths(profile);
    for (size_t first = 1; first < widths.size(); first += 2) {
        if (auto text = decode93From(widths, first, first == 1 && widths[0] < 1.0)) {
            return *text;
        }
    }
    return {};
}

std::string decodeOneWay(std::span<const float> profile) {
    const std::vector<double> widths = elementWidths(profile);
    for (size_t first = 1; first < widths.size(); first += 2) {
        if (auto text = decodeFrom(widths, first, first == 1 && widths[0] < 1.0)) {
            return *text;
        }
    }
    return {};
}

// ITF and Code 39 carry no check character: a cut symbol can read as a shorter valid one,
// so a read holds only through its structure. Every element must fall clearly into one of
// two width classes measured over the symbol, and plain ground of ten modules must lie on
// real samples before the start and after the stop. A profile never supplies ground it does
// not have: a crop edge ends the samples, and beyond the frame a rectified crop shows the
// source mirrored, so a symbol cut there shows bars beside its cut (a cut through a wide
// space shows at most twice 3 modules of ground).

// ITF digit patterns, first element first, 1 = wide: the bars of a pair carry its first
// digit, the spaces between them the second.
constexpr std::array<int, 10> kItfDigits = {0b00110, 0b10001, 0b01001, 0b11000, 0b00101,
                                            0b10100, 0b01100, 0b00011, 0b10010, 0b01010};
constexpr std::string_view kCode39Alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
// Code 39 characters in kCode39Alphabet's order: bar, space, ... bar, first element in the
// highest of 9 bits, 1 = wide.
constexpr std::array<int, 43> kCode39Patterns = {
    0x034, 0x121, 0x061, 0x160, 0x031, 0x130, 0x070, 0x025, 0x124, 0x064, 0x109,
    0x049, 0x148, 0x019, 0x118, 0x058, 0x00D, 0x10C, 0x04C, 0x01C, 0x103, 0x043,
    0x142, 0x013, 0x112, 0x052, 0x007, 0x106, 0x046, 0x016, 0x181, 0x0C1, 0x1C0,
    0x091, 0x190, 0x0D0, 0x085, 0x184, 0x0C4, 0x0A8, 0x0A2, 0x08A, 0x02A};
constexpr int kCode39Star = 0x094;

// Quiet zone both formats ask for, in narrow modules.
constexpr double kQuietModules = 10.0;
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

// The elements of one two-width symbol, bars at even offsets, each classed narrow or wide.
struct TwoWidthSymbol {
    std::vector<int> wide;       // 0 narrow, 1 wide, per element
    std::vector<double> module;  // the narrow module in samples at every element
};

// Elements of a character that hold a fixed number of wide ones: `count` elements `step`
// apart from offset `from` within the character, `wide` of them wide.
struct WideGroup {
    size_t from;
    size_t step;
    size_t count;
    size_t wide;
};

// An ITF pair: two of its five bars and two of its five spaces are wide.
constexpr std::array<WideGroup, 2> kItfGroups = {{{0, 2, 5, 2}, {1, 2, 5, 2}}};
// A Code 39 character: three of its nine elements are wide.
constexpr std::array<WideGroup, 1> kCode39Groups = {{{0, 1, 9, 3}}};

// Classes the elements of a symbol made of characters of one nominal width, each
// perCharacter elements starting at the offsets in characters; the elements between them
// (start, stop, gaps) take the scale of the nearest character. Every character keeps to the
// running character width (perspective drifts slowly); the widths, scaled to the mean
// character, split into narrow and wide bars and spaces (separately: ink spread widens one
// and narrows the other) whose overall ratio the formats allow. Within a character each group
// holds exactly its number of wide elements, so its widest ones are wide, and only when they
// stand clearly apart from the rest: placed between its class means (0 narrow, 1 wide), the
// narrowest wide element lies at least a third above the widest narrow one, the margin the
// distance rule of a single element keeps. Every other element falls clearly into one class.
// Nothing otherwise.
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

// The wide flags of count elements from at, first element in the highest bit.
int patternBits(const std::vector<int>& wide, size_t at, size_t count, size_t step = 1) {
    int bits = 0;
    for (size_t k = 0; k < count; ++k) {
        bits = (bits << 1) | wide[at + k * step];
    }
    return bits;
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

// Both quiet zones of the symbol whose elements are widths[first, end) (end: the space after
// it), with the modules measured at its two ends.
bool quietZonesHold(std::span<const float> profile, const std::vector<double>& bounds,
                    const std::vector<double>& widths, size_t first, size_t end,
                    const TwoWidthSymbol& symbol) {
    const double before = symbol.module.front();
    const double after = symbol.module.back();
    return widths[first - 1] >= kQuietModules * before && widths[end] >= kQuietModules * after &&
           quietZoneHolds(profile, bounds, first, symbol, bounds[first], -1, before) &&
           quietZoneHolds(profile, bounds, first, symbol, bounds[end], 1, after);
}

// The index of the first space after bar `first` too wide to lie inside a symbol whose
// narrow module is about `module`, or 0.
size_t symbolEnd(const std::vector<double>& widths, size_t first, double module) {
    for (size_t j = first + 1; j < widths.size(); j += 2) {
        if (widths[j] > kSymbolEndModules * module) {
            return j;
        }
    }
    return 0;
}

// Decodes ITF from the elements starting at bar `first`: quiet zone, start (four narrow
// elements), pairs of digits, stop (wide bar, narrow space, narrow bar), quiet zone.
std::optional<std::string> decodeItfFrom(std::span<const float> profile,
                                         const std::vector<double>& bounds,
                                         const std::vector<double>& widths, size_t first) {
    if (first < 1 || first + 4 + 10 + 3 >= widths.size()) {
        return std::nullopt;
    }
    const std::span<const double> all(widths);
    const double startModule = widthSum(all.subspan(first, 4)) / 4.0;
    if (widths[first - 1] < kQuietModules * (1.0 - kMaxWidthDrift) * startModule) {
        return std::nullopt;
    }
    const size_t end = symbolEnd(widths, first, startModule);
    if (end == 0 || end - first < 17 || (end - first - 7) % 10 != 0) {
        return std::nullopt;
    }
    const size_t count = end - first;
    std::vector<size_t> pairs;
    for (size_t at = 4; at + 3 < count; at += 10) {
        pairs.push_back(at);
    }
    const std::optional<TwoWidthSymbol> symbol =
        classifyTwoWidths(all.subspan(first, count), pairs, 10, kItfGroups);
    if (!symbol || patternBits(symbol->wide, 0, 4) != 0 ||
        patternBits(symbol->wide, count - 3, 3) != 0b100) {
        return std::nullopt;
    }
    std::string text;
    for (const size_t at : pairs) {
        for (const size_t kind : {0, 1}) {
            const int bits = patternBits(symbol->wide, at + kind, 5, 2);
            const auto digit = std::find(kItfDigits.begin(), kItfDigits.end(), bits);
            if (digit == kItfDigits.end()) {
                return std::nullopt;
            }
            text += static_cast<char>('0' + (digit - kItfDigits.begin()));
        }
    }
    if (!quietZonesHold(profile, bounds, widths, first, end, *symbol)) {
        return std::nullopt;
    }
    return text;
}

// Decodes Code 39 from the elements starting at bar `first`: quiet zone, the start asterisk,
// characters of 9 elements with a narrow gap after each, the stop asterisk, quiet zone.
std::optional<std::string> decodeCode39From(std::span<const float> profile,
                                            const std::vector<double>& bounds,
                                            const std::vector<double>& widths, size_t first) {
    if (first < 1 || first + 3 * 10 - 1 >= widths.size()) {
        return std::nullopt;
    }
    const std::span<const double> all(widths);
    // The asterisk has 6 narrow and 3 wide elements; at a ratio of 2.5 its module errs by
    // at most a tenth.
    const double startModule = widthSum(all.subspan(first, 9)) / (6.0 + 3 * 2.5);
    if (widths[first - 1] < kQuietModules * (1.0 - kMaxWidthDrift) * startModule) {
        return std::nullopt;
    }
    const size_t end = symbolEnd(widths, first, startModule);
    if (end == 0 || (end - first + 1) % 10 != 0 || end - first + 1 < 30) {
        return std::nullopt;
    }
    const size_t count = end - first;
    std::vector<size_t> characters;
    for (size_t at = 0; at < count; at += 10) {
        characters.push_back(at);
    }
    const std::optional<TwoWidthSymbol> symbol =
        classifyTwoWidths(all.subspan(first, count), characters, 9, kCode39Groups);
    if (!symbol) {
        return std::nullopt;
    }
    std::string text;
    for (size_t c = 0; c < characters.size(); ++c) {
        const size_t at = characters[c];
        if (at + 9 < count && symbol->wide[at + 9] != 0) {
            return std::nullopt;  // the gap between characters is narrow
        }
        const int bits = patternBits(symbol->wide, at, 9);
        const bool outer = c == 0 || c + 1 == characters.size();
        if (outer != (bits == kCode39Star)) {
            return std::nullopt;
        }
        if (!outer) {
            const auto p = std::find(kCode39Patterns.begin(), kCode39Patterns.end(), bits);
            if (p == kCode39Patterns.end()) {
                return std::nullopt;
            }
            text += kCode39Alphabet[static_cast<size_t>(p - kCode39Patterns.begin())];
        }
    }
    if (!quietZonesHold(profile, bounds, widths, first, end, *symbol)) {
        return std::nullopt;
    }
    return text;
}

using TwoWidthDecoder = std::optional<std::string> (*)(std::span<const float>,
                                                       const std::vector<double>&,
                                                       const std::vector<double>&, size_t);

// The first symbol `decode` reads from some bar of the profile, reading it either way.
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

}  // namespace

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

std::string decodeCode128Profile(std::span<const float> profile) {
    if (std::string text = decodeOneWay(profile); !text.empty()) {
        return text;
    }
    const std::vector<float> reversed(profile.rbegin(), profile.rend());
    return decodeOneWay(reversed);
}

std::string decodeCode93Profile(std::span<const float> profile) {
    if (std::string text = decode93OneWay(profile); !text.empty()) {
        return text;
    }
    const std::vector<float> reversed(profile.rbegin(), profile.rend());
    return decode93OneWay(reversed);
}

std::string decodeItfProfile(std::span<const float> profile) {
    return decodeTwoWidths(profile, decodeItfFrom);
}

std::string decodeCode39Profile(std::span<const float> profile) {
    return decodeTwoWidths(profile, decodeCode39From);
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

// Gradient direction of the pixels of gx, gy in rows and columns, from their structure
// tensor, as the bars' slant: how far a bar moves along x per row down.
double barSlant(const cv::Mat& gx, const cv::Mat& gy, cv::Range rows, cv::Range columns) {
    double xx = 0;
    double yy = 0;
    double xy = 0;
    for (int r = rows.start; r < rows.end; ++r) {
        const float* a = gx.ptr<float>(r);
        const float* b = gy.ptr<float>(r);
        for (int c = columns.start; c < columns.end; ++c) {
            xx += static_cast<double>(a[c]) * a[c];
            yy += static_cast<double>(b[c]) * b[c];
            xy += static_cast<double>(a[c]) * b[c];
        }
    }
    const double gradient = 0.5 * std::atan2(2 * xy, xx - yy);
    return -std::tan(gradient);
}

// Start and end of the longest run of true values, or an empty range.
cv::Range longestRun(const std::vector<bool>& marks) {
    cv::Range best(0, 0);
    int start = -1;
    for (int i = 0; i <= static_cast<int>(marks.size()); ++i) {
        const bool on = i < static_cast<int>(marks.size()) && marks[static_cast<size_t>(i)];
        if (on && start < 0) {
            start = i;
        } else if (!on && start >= 0) {
            if (i - start > best.size()) {
                best = cv::Range(start, i);
            }
            start = -1;
        }
    }
    return best;
}

// Mean of values over a window of 2 * half + 1 around every index.
std::vector<double> smoothed(const std::vector<double>& values, int half) {
    std::vector<double> out(values.size(), 0.0);
    const int n = static_cast<int>(values.size());
    for (int i = 0; i < n; ++i) {
        const int a = std::max(0, i - half);
        const int b = std::min(n, i + half + 1);
        double sum = 0;
        for (int k = a; k < b; ++k) {
            sum += values[static_cast<size_t>(k)];
        }
        out[static_cast<size_t>(i)] = sum / (b - a);
    }
    return out;
}

}  // namespace

namespace {

// Squared gradients across (x) and along (y) the bars, summed over columns of every row.
void rowEnergies(const cv::Mat& gx, const cv::Mat& gy, cv::Range columns,
                 std::vector<double>& across, std::vector<double>& along) {
    across.assign(static_cast<size_t>(gx.rows), 0.0);
    along.assign(static_cast<size_t>(gx.rows), 0.0);
    for (int r = 0; r < gx.rows; ++r) {
        const float* a = gx.ptr<float>(r);
        const float* b = gy.ptr<float>(r);
        for (int c = columns.start; c < columns.end; ++c) {
            across[static_cast<size_t>(r)] += static_cast<double>(a[c]) * a[c];
            along[static_cast<size_t>(r)] += static_cast<double>(b[c]) * b[c];
        }
    }
    across = smoothed(across, 2);
    along = smoothed(along, 2);
}

// The longest run of rows over bars in columns: strong gradients, nearly all across the bars
// (printed digits, logos and plain ground have gradients every way or none).
cv::Range barRows(const cv::Mat& gx, const cv::Mat& gy, cv::Range columns) {
    std::vector<double> across;
    std::vector<double> along;
    rowEnergies(gx, gy, columns, across, along);
    const double strongest = *std::max_element(across.begin(), across.end());
    std::vector<bool> marks(across.size());
    for (size_t r = 0; r < across.size(); ++r) {
        marks[r] = across[r] >= 0.3 * strongest && across[r] >= 4.0 * along[r];
    }
    return longestRun(marks);
}

}  // namespace

cv::Mat squareUpBars(const cv::Mat& grey) {
    if (grey.type() != CV_8UC1 || grey.dims != 2) {
        throw std::invalid_argument("squareUpBars needs an 8-bit single-channel image");
    }
    constexpr int kMinRows = 6;
    if (grey.rows < kMinRows || grey.cols < 32) {
        return {};
    }
    cv::Mat gx;
    cv::Mat gy;
    cv::Sobel(grey, gx, CV_32F, 1, 0, 3);
    cv::Sobel(grey, gy, CV_32F, 0, 1, 3);
    const cv::Range rows = barRows(gx, gy, cv::Range(0, grey.cols));
    if (rows.size() < kMinRows) {
        return {};
    }
    // Columns of the bars within those rows.
    std::vector<double> energy(static_cast<size_t>(grey.cols), 0.0);
    for (int r = rows.start; r < rows.end; ++r) {
        const float* a = gx.ptr<float>(r);
        for (int c = 0; c < grey.cols; ++c) {
            energy[static_cast<size_t>(c)] += static_cast<double>(a[c]) * a[c];
        }
    }
    energy = smoothed(energy, std::max(2, grey.cols / 80));
    const double peak = *std::max_element(energy.begin(), energy.end());
    int first = 0;
    int last = grey.cols - 1;
    while (first < last && energy[static_cast<size_t>(first)] < 0.2 * peak) {
        ++first;
    }
    while (last > first && energy[static_cast<size_t>(last)] < 0.2 * peak) {
        --last;
    }
    if (last - first < 16) {
        return {};
    }
    // The slant in each half of the bars: seen in perspective the bars fan out, so the slant
    // changes along the symbol; it is taken to change linearly between the halves' centres.
    const int middle = (first + last) / 2;
    const cv::Range left(first, middle);
    const cv::Range right(middle, last + 1);
    const double leftSlant = barSlant(gx, gy, rows, left);
    const double rightSlant = barSlant(gx, gy, rows, right);
    const double leftAt = 0.5 * (first + middle);
    const double rightAt = 0.5 * (middle + last + 1);
    const double centreRow = 0.5 * (rows.start + rows.end - 1);
    const auto slantAt = [&](int x) {
        return leftSlant + (rightSlant - leftSlant) * (x - leftAt) / (rightAt - leftAt);
    };
    cv::Mat mapX(grey.rows, grey.cols, CV_32FC1);
    cv::Mat mapY(grey.rows, grey.cols, CV_32FC1);
    for (int y = 0; y < grey.rows; ++y) {
        float* mx = mapX.ptr<float>(y);
        float* my = mapY.ptr<float>(y);
        for (int x = 0; x < grey.cols; ++x) {
            mx[x] = static_cast<float>(x + slantAt(x) * (y - centreRow));
            my[x] = static_cast<float>(y);
        }
    }
    // Mirrored beyond the crop's ends, as the rectification does beyond the frame: a
    // repeated end column would lay plain ground beside bars the crop cuts.
    cv::Mat sheared;
    cv::remap(grey, sheared, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
    // With the bars upright, the rows over them in each half: a symbol turned against the
    // crop starts and ends lower at one end, so each column keeps its own band of rows.
    cv::Sobel(sheared, gx, CV_32F, 1, 0, 3);
    cv::Sobel(sheared, gy, CV_32F, 0, 1, 3);
    const cv::Range leftRows = barRows(gx, gy, left);
    const cv::Range rightRows = barRows(gx, gy, right);
    if (leftRows.size() < kMinRows || rightRows.size() < kMinRows) {
        return {};
    }
    const int height = std::max(leftRows.size(), rightRows.size());
    mapX.create(height, grey.cols, CV_32FC1);
    mapY.create(height, grey.cols, CV_32FC1);
    for (int x = 0; x < grey.cols; ++x) {
        const double t = (x - leftAt) / (rightAt - leftAt);
        const double top = leftRows.start + t * (rightRows.start - leftRows.start);
        const double bottom = leftRows.end + t * (rightRows.end - leftRows.end);
        for (int v = 0; v < height; ++v) {
            mapX.at<float>(v, x) = static_cast<float>(x);
            mapY.at<float>(v, x) =
                static_cast<float>(top + (v + 0.5) * (bottom - top) / height - 0.5);
        }
    }
    cv::Mat upright;
    cv::remap(sheared, upright, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return upright;
}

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
