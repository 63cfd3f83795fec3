// Code 93 read from a grey profile.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/ProfileDecoder.h"
#include "scan/ProfileEdges.h"

namespace lumenfold {
namespace {

using namespace profile;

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

std::string decode93OneWay(std::span<const float> profile) {
    const std::vector<double> widths = elementWidths(profile);
    for (size_t first = 1; first < widths.size(); first += 2) {
        if (auto text = decode93From(widths, first, first == 1 && widths[0] < 1.0)) {
            return *text;
        }
    }
    return {};
}

}  // namespace

std::string decodeCode93Profile(std::span<const float> profile) {
    if (std::string text = decode93OneWay(profile); !text.empty()) {
        return text;
    }
    const std::vector<float> reversed(profile.rbegin(), profile.rend());
    return decode93OneWay(reversed);
}

}  // namespace lumenfold
