// Code 39 read from a grey profile.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/ProfileDecoder.h"
#include "scan/ProfileEdges.h"
#include "scan/ProfileTwoWidths.h"

namespace lumenfold {
namespace {

using namespace profile;

constexpr std::string_view kCode39Alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
// Code 39 characters in kCode39Alphabet's order: bar, space, ... bar, first element in the
// highest of 9 bits, 1 = wide.
constexpr std::array<int, 43> kCode39Patterns = {
    0x034, 0x121, 0x061, 0x160, 0x031, 0x130, 0x070, 0x025, 0x124, 0x064, 0x109,
    0x049, 0x148, 0x019, 0x118, 0x058, 0x00D, 0x10C, 0x04C, 0x01C, 0x103, 0x043,
    0x142, 0x013, 0x112, 0x052, 0x007, 0x106, 0x046, 0x016, 0x181, 0x0C1, 0x1C0,
    0x091, 0x190, 0x0D0, 0x085, 0x184, 0x0C4, 0x0A8, 0x0A2, 0x08A, 0x02A};
constexpr int kCode39Star = 0x094;

// A Code 39 character: three of its nine elements are wide.
constexpr std::array<WideGroup, 1> kCode39Groups = {{{0, 1, 9, 3}}};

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

}  // namespace

std::string decodeCode39Profile(std::span<const float> profile) {
    return decodeTwoWidths(profile, decodeCode39From);
}

}  // namespace lumenfold
