#pragma once

// What the profile readers of ITF and Code 39 share (scan/ProfileItf.cpp,
// scan/ProfileCode39.cpp). Internal to the scan library.
//
// ITF and Code 39 carry no check character: a cut symbol can read as a shorter valid one,
// so a read holds only through its structure. Every element must fall clearly into one of
// two width classes measured over the symbol, and plain ground of ten modules must lie on
// real samples before the start and after the stop. A profile never supplies ground it does
// not have: a crop edge ends the samples, and beyond the frame a rectified crop shows the
// source mirrored, so a symbol cut there shows bars beside its cut (a cut through a wide
// space shows at most twice 3 modules of ground).

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumenfold::profile {

/// Quiet zone both formats ask for, in narrow modules.
constexpr double kQuietModules = 10.0;

/// The elements of one two-width symbol, bars at even offsets, each classed narrow or wide.
struct TwoWidthSymbol {
    std::vector<int> wide;       // 0 narrow, 1 wide, per element
    std::vector<double> module;  // the narrow module in samples at every element
};

/// Elements of a character that hold a fixed number of wide ones: `count` elements `step`
/// apart from offset `from` within the character, `wide` of them wide.
struct WideGroup {
    size_t from;
    size_t step;
    size_t count;
    size_t wide;
};

/// Classes the elements of a symbol made of characters of one nominal width, each
/// perCharacter elements starting at the offsets in characters; the elements between them
/// (start, stop, gaps) take the scale of the nearest character. Every character keeps to the
/// running character width (perspective drifts slowly); the widths, scaled to the mean
/// character, split into narrow and wide bars and spaces (separately: ink spread widens one
/// and narrows the other) whose overall ratio the formats allow. Within a character each group
/// holds exactly its number of wide elements, so its widest ones are wide, and only when they
/// stand clearly apart from the rest: placed between its class means (0 narrow, 1 wide), the
/// narrowest wide element lies at least a third above the widest narrow one, the margin the
/// distance rule of a single element keeps. Every other element falls clearly into one class.
/// Nothing otherwise.
std::optional<TwoWidthSymbol> classifyTwoWidths(std::span<const double> elements,
                                                std::span<const size_t> characters,
                                                size_t perCharacter,
                                                std::span<const WideGroup> groups);

/// The wide flags of count elements from at, first element in the highest bit.
inline int patternBits(const std::vector<int>& wide, size_t at, size_t count, size_t step = 1) {
    int bits = 0;
    for (size_t k = 0; k < count; ++k) {
        bits = (bits << 1) | wide[at + k * step];
    }
    return bits;
}

/// Both quiet zones of the symbol whose elements are widths[first, end) (end: the space after
/// it), with the modules measured at its two ends.
bool quietZonesHold(std::span<const float> profile, const std::vector<double>& bounds,
                    const std::vector<double>& widths, size_t first, size_t end,
                    const TwoWidthSymbol& symbol);

/// The index of the first space after bar `first` too wide to lie inside a symbol whose
/// narrow module is about `module`, or 0.
size_t symbolEnd(const std::vector<double>& widths, size_t first, double module);

/// Decodes one symbol from the elements starting at bar `first` (bounds and widths of the
/// profile's elements), or nothing.
using TwoWidthDecoder = std::optional<std::string> (*)(std::span<const float>,
                                                       const std::vector<double>&,
                                                       const std::vector<double>&, size_t);

/// The first symbol `decode` reads from some bar of the profile, reading it either way.
std::string decodeTwoWidths(std::span<const float> profile, TwoWidthDecoder decode);

}  // namespace lumenfold::profile
