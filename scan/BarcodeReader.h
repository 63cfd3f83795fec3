#pragma once

#include <array>
#include <string>
#include <vector>

#include <ZXing/ReaderOptions.h>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

namespace lumenfold {

/// The reader's option sets. Each starts from the library defaults; the fields below are the
/// engine's own choices and must not drift with library defaults.
///  strict: linear formats, all searches on, LocalAverage, min 2 lines, up to 8 symbols
///  loose:  as strict but a single scan line suffices (min 1 line)
///  quick:  linear formats, rotation only, min 2 lines, stops at the first symbol
///  qr:     QR Code only, all searches on, min 2 lines, up to 2 symbols
ZXing::ReaderOptions strictOptions();
ZXing::ReaderOptions looseOptions();
ZXing::ReaderOptions quickOptions();
ZXing::ReaderOptions qrOptions();

/// Binarizers the stripe variants choose between.
enum class ReaderBinarizer { LocalAverage, GlobalHistogram };

/// A copy of options with only the binarizer replaced.
ZXing::ReaderOptions withBinarizer(const ZXing::ReaderOptions& options, ReaderBinarizer binarizer);

/// One valid symbol as the reader reported it, before the tracking-number rules.
struct SymbolRead {
    std::string text;
    bool linear = true;
    int lineCount = 1;
    /// Top-left, top-right, bottom-right, bottom-left; for a linear symbol the left and right
    /// ends of its first and last agreeing scan lines.
    std::array<cv::Point2f, 4> corners{};
};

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
/// not copied) and returns the longest accepted tracking number among the reads
/// dropContradictedReads keeps, the first of equal length, or an empty string. Throws
/// std::invalid_argument for an image of another type.
std::string decodeGray(const cv::Mat& image, const ZXing::ReaderOptions& options);

}  // namespace lumenfold
