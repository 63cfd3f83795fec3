#include "scan/BarcodeReader.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>

#include "scan/ReaderOptions.h"
#include "scan/TrackingNumber.h"

namespace lumenfold {
namespace {

struct Extent {
    double alongFrom, alongTo, acrossFrom, acrossTo;
    double length() const { return alongTo - alongFrom; }
};

// The corners projected on the scan direction and its normal.
Extent extentOn(const SymbolRead& read, cv::Point2d along) {
    const cv::Point2d across(-along.y, along.x);
    Extent e{INFINITY, -INFINITY, INFINITY, -INFINITY};
    for (const cv::Point2f& c : read.corners) {
        const cv::Point2d p(c.x, c.y);
        e.alongFrom = std::min(e.alongFrom, p.dot(along));
        e.alongTo = std::max(e.alongTo, p.dot(along));
        e.acrossFrom = std::min(e.acrossFrom, p.dot(across));
        e.acrossTo = std::max(e.acrossTo, p.dot(across));
    }
    return e;
}

// Unit vector of the scan lines, or (0, 0) for a degenerate read.
cv::Point2d scanDirection(const SymbolRead& read) {
    const auto& c = read.corners;
    const cv::Point2d d = cv::Point2d(c[1] - c[0]) + cv::Point2d(c[2] - c[3]);
    const double n = std::hypot(d.x, d.y);
    return n > 0 ? d / n : cv::Point2d(0, 0);
}

SymbolRead symbolReadOf(const ZXing::Barcode& barcode) {
    const ZXing::Position& p = barcode.position();
    const auto point = [](ZXing::PointI q) {
        return cv::Point2f(static_cast<float>(q.x), static_cast<float>(q.y));
    };
    return {
        barcode.text(),
        barcode.format() != ZXing::BarcodeFormat::QRCode,
        barcode.lineCount(),
        {point(p.topLeft()), point(p.topRight()), point(p.bottomRight()), point(p.bottomLeft())}};
}

}  // namespace

bool sameLinearSymbol(const SymbolRead& a, const SymbolRead& b) {
    if (!a.linear || !b.linear) {
        return false;
    }
    const cv::Point2d da = scanDirection(a);
    const cv::Point2d db = scanDirection(b);
    // Scan lines within 10 degrees of each other, either way round.
    if (da == cv::Point2d(0, 0) || db == cv::Point2d(0, 0) ||
        std::abs(da.dot(db)) < std::cos(10.0 * std::numbers::pi / 180.0)) {
        return false;
    }
    const Extent ea = extentOn(a, da);
    const Extent eb = extentOn(b, da);
    const double overlap = std::min(ea.alongTo, eb.alongTo) - std::max(ea.alongFrom, eb.alongFrom);
    const double gap = std::max(ea.acrossFrom, eb.acrossFrom) - std::min(ea.acrossTo, eb.acrossTo);
    return overlap >= 0.5 * std::min(ea.length(), eb.length()) &&
           gap <= 0.05 * std::max(ea.length(), eb.length());
}

std::vector<SymbolRead> dropContradictedReads(std::vector<SymbolRead> reads) {
    std::vector<bool> trusted(reads.size(), true);
    for (size_t i = 0; i < reads.size(); ++i) {
        for (size_t j = 0; j < reads.size() && trusted[i]; ++j) {
            if (j != i && reads[j].text != reads[i].text &&
                reads[i].lineCount < 2 * reads[j].lineCount &&
                sameLinearSymbol(reads[i], reads[j])) {
                trusted[i] = false;
            }
        }
    }
    std::vector<SymbolRead> kept;
    for (size_t i = 0; i < reads.size(); ++i) {
        if (trusted[i]) {
            kept.push_back(std::move(reads[i]));
        }
    }
    return kept;
}

std::string decodeGray(const cv::Mat& image, ReaderSettings settings) {
    return decodeGrayWithOptions(image, readerOptions(settings));
}

std::string decodeGrayWithOptions(const cv::Mat& image, const ZXing::ReaderOptions& options) {
    if (image.type() != CV_8UC1 || image.dims != 2) {
        throw std::invalid_argument("decodeGray needs an 8-bit single-channel image");
    }
    const int rowStride = image.step[0] != 0 ? static_cast<int>(image.step[0]) : image.cols;
    const ZXing::ImageView view(image.data, image.cols, image.rows, ZXing::ImageFormat::Lum,
                                rowStride, 1);
    std::vector<SymbolRead> reads;
    for (const ZXing::Barcode& barcode : ZXing::ReadBarcodes(view, options)) {
        if (barcode.isValid()) {
            reads.push_back(symbolReadOf(barcode));
        }
    }
    std::string best;
    for (const SymbolRead& read : dropContradictedReads(std::move(reads))) {
        std::string accepted =
            acceptDecodedText(read.text, read.linear ? SymbolKind::Linear : SymbolKind::QrCode);
        if (accepted.size() > best.size()) {
            best = std::move(accepted);
        }
    }
    return best;
}

}  // namespace lumenfold
