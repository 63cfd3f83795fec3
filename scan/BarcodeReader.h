#pragma once

#include <array>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

namespace lumenfold {

/// The reader's option sets (scan/ReaderOptions.h turns them into the library's options):
///  Strict: linear formats, all searches on, min 2 scan lines, up to 8 symbols
///  Loose:  as Strict but a single scan line suffices
///  Quick:  linear formats, rotation only, min 2 scan lines, stops at the first symbol
///  Qr:     QR Code only, all searches on, min 2 scan lines, up to 2 symbols
enum class ReaderMode { Strict, Loose, Quick, Qr };

/// Binarizers the stripe variants choose between.
enum class ReaderBinarizer { LocalAverage, GlobalHistogram };

/// What one read uses: an option set and its binarizer (LocalAverage unless a stripe variant
/// asks for another).
struct ReaderSettings {
    constexpr ReaderSettings(ReaderMode readerMode = ReaderMode::Strict,
                             ReaderBinarizer readerBinarizer = ReaderBinarizer::LocalAverage)
        : mode(readerMode), binarizer(readerBinarizer) {}

    ReaderMode mode;
    ReaderBinarizer binarizer;

    friend bool operator==(const ReaderSettings&, const ReaderSettings&) = default;
};

/// One valid symbol as the reader reported it, before the tracking-number rules.
struct SymbolRead {
    std::string text;
    bool linear = true;
    int lineCount = 1;
    /// Top-left, top-right, bottom-right, bottom-left; for a linear symbol the left and right
    /// ends of its first and last agreeing scan lines.
    std::array<cv::Point2f, 4> corners{};
    /// The format carries a mandatory check (Code 128, Code 93, QR Code). ITF and Code 39 do
    /// not: a symbol cut short can still give a valid, shorter text.
    bool selfChecking = true;
    /// Modules between the first and the last bar for the fewest modules the format allows for
    /// this text (so a module estimated from it errs large); 0 when unknown.
    int minModules = 0;
};

/// Whether a read's quiet zones lie on the label: for a format without a mandatory check,
/// plain ground of at least 6 modules (its grey levels vary by less than half the symbol's
/// contrast) must lie beyond both ends of the read along the symbol's own axis, inside the
/// image. A crop edge, the frame edge or a border a variant painted ends a cut symbol without
/// such ground (every variant crops painted borders away), so a symbol cut there is never
/// taken for a whole one. Reads of checked formats always pass.
bool quietZonesInImage(const SymbolRead& read, const cv::Mat& image);

/// True when two linear reads lie over one printed symbol: their scan lines run the same way,
/// overlap along it by at least half the shorter read, and lie within 5 % of the longer
/// read's length of each other across it.
bool sameLinearSymbol(const SymbolRead& a, const SymbolRead& b);

/// The reader merges scan lines by text, so a few rows misread across one symbol come back as
/// a second result lying over the true one, with its own (valid) check character. Of linear
/// reads that lie over one symbol with different texts, a read survives only with at least
/// twice the scan lines of every read contradicting it; otherwise none of them can be trusted.
/// Keeps the order of the survivors.
std::vector<SymbolRead> dropContradictedReads(std::vector<SymbolRead> reads);

/// Reads every symbol in an 8-bit single-channel image (continuous or a strided view; it is
/// not copied) and returns the longest accepted tracking number among the reads that
/// quietZonesInImage and then dropContradictedReads keep, the first of equal length, or an empty
/// string. Throws std::invalid_argument for an image of another type.
std::string decodeGray(const cv::Mat& image, ReaderSettings settings);

}  // namespace lumenfold
