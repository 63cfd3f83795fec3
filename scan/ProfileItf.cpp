// ITF read from a grey profile.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "scan/ProfileDecoder.h"
#include "scan/ProfileEdges.h"
#include "scan/ProfileTwoWidths.h"

namespace lumenfold {
namespace {

using namespace profile;

// ITF digit patterns, first element first, 1 = wide: the bars of a pair carry its first
// digit, the spaces between them the second.
constexpr std::array<int, 10> kItfDigits = {0b00110, 0b10001, 0b01001, 0b11000, 0b00101,
                                            0b10100, 0b01100, 0b00011, 0b10010, 0b01010};
// An ITF pair: two of its five bars and two of its five spaces are wide.
constexpr std::array<WideGroup, 2> kItfGroups = {{{0, 2, 5, 2}, {1, 2, 5, 2}}};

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

}  // namespace

std::string decodeItfProfile(std::span<const float> profile) {
    return decodeTwoWidths(profile, decodeItfFrom);
}

}  // namespace lumenfold
