#include "scan/BarcodeReader.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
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
    SymbolRead read{
        barcode.text(),
        barcode.format() != ZXing::BarcodeFormat::QRCode,
        barcode.lineCount(),
        {point(p.topLeft()), point(p.topRight()), point(p.bottomRight()), point(p.bottomLeft())}};
    const int n = static_cast<int>(read.text.size());
    // Module counts at the smallest wide-to-narrow ratio the formats allow (2): ITF has a
    // start of 4 modules, a stop of 4 and 7 per digit; Code 39 has 12 per character with the
    // two asterisks and one narrow gap between characters.
    if (barcode.format() == ZXing::BarcodeFormat::ITF) {
        read.selfChecking = false;
        read.minModules = 8 + 7 * n;
    } else if (barcode.format() == ZXing::BarcodeFormat::Code39) {
        read.selfChecking = false;
        read.minModules = 13 * n + 25;
    }
    return read;
}

// Bilinear grey level at p, or nothing when p is not inside the image.
std::optional<double> greyAt(const cv::Mat& image, cv::Point2d p) {
    if (!(p.x >= 0 && p.y >= 0 && p.x <= image.cols - 1 && p.y <= image.rows - 1)) {
        return std::nullopt;
    }
    const int x = std::min(static_cast<int>(p.x), std::max(image.cols - 2, 0));
    const int y = std::min(static_cast<int>(p.y), std::max(image.rows - 2, 0));
    const int x1 = std::min(x + 1, image.cols - 1);
    const int y1 = std::min(y + 1, image.rows - 1);
    const double fx = p.x - x;
    const double fy = p.y - y;
    const auto at = [&](int r, int c) { return static_cast<double>(image.at<std::uint8_t>(r, c)); };
    return (1 - fy) * ((1 - fx) * at(y, x) + fx * at(y, x1)) +
           fy * ((1 - fx) * at(y1, x) + fx * at(y1, x1));
}

// Unit normal of the bars the read crossed, from the grey-level structure tensor over its
// scan lines; nothing when the bars there have no clear direction.
std::optional<cv::Point2d> barNormal(const SymbolRead& read, const cv::Mat& image) {
    const auto& c = read.corners;
    const cv::Point2d from = (cv::Point2d(c[0]) + cv::Point2d(c[3])) * 0.5;
    const cv::Point2d to = (cv::Point2d(c[1]) + cv::Point2d(c[2])) * 0.5;
    const cv::Point2d d = to - from;
    const double length = std::hypot(d.x, d.y);
    if (length < 4) {
        return std::nullopt;
    }
    const cv::Point2d u = d / length;
    const cv::Point2d v(-u.y, u.x);
    const double halfWidth = 0.5 * std::abs((cv::Point2d(c[3]) - cv::Point2d(c[0])).dot(v)) + 3.0;
    double sxx = 0;
    double syy = 0;
    double sxy = 0;
    for (double t = 0; t <= length; t += 1.0) {
        for (double s = -halfWidth; s <= halfWidth; s += 1.0) {
            const cv::Point2d p = from + u * t + v * s;
            const std::optional<double> l = greyAt(image, p - cv::Point2d(1, 0));
            const std::optional<double> r = greyAt(image, p + cv::Point2d(1, 0));
            const std::optional<double> up = greyAt(image, p - cv::Point2d(0, 1));
            const std::optional<double> dn = greyAt(image, p + cv::Point2d(0, 1));
            if (l && r && up && dn) {
                const double gx = *r - *l;
                const double gy = *dn - *up;
                sxx += gx * gx;
                syy += gy * gy;
                sxy += gx * gy;
            }
        }
    }
    const double coherence = std::hypot(sxx - syy, 2 * sxy) / std::max(sxx + syy, 1.0);
    if (coherence < 0.5) {
        return std::nullopt;
    }
    const double theta = 0.5 * std::atan2(2 * sxy, sxx - syy);
    return cv::Point2d(std::cos(theta), std::sin(theta));
}

// Reads every valid symbol; with checkQuietZones, only those quietZonesInImage keeps.
std::string decodeGrayImpl(const cv::Mat& image, const ZXing::ReaderOptions& options,
                           bool checkQuietZones) {
    if (image.type() != CV_8UC1 || image.dims != 2) {
        throw std::invalid_argument("decodeGray needs an 8-bit single-channel image");
    }
    const int rowStride = image.step[0] != 0 ? static_cast<int>(image.step[0]) : image.cols;
    const ZXing::ImageView view(image.data, image.cols, image.rows, ZXing::ImageFormat::Lum,
                                rowStride, 1);
    std::vector<SymbolRead> reads;
    for (const ZXing::Barcode& barcode : ZXing::ReadBarcodes(view, options)) {
        if (barcode.isValid()) {
            SymbolRead read = symbolReadOf(barcode);
            if (!checkQuietZones || quietZonesInImage(read, image)) {
                reads.push_back(std::move(read));
            }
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

}  // namespace

bool quietZonesInImage(const SymbolRead& read, const cv::Mat& image) {
    if (read.selfChecking || !read.linear) {
        return true;
    }
    const cv::Point2d scan = scanDirection(read);
    if (scan == cv::Point2d(0, 0) || read.minModules <= 0) {
        return false;
    }
    // The symbol's own axis (across its bars), not the scan lines': a scan line that leaves a
    // tilted symbol through its top or bottom edge ends on plain paper above or below the bars
    // while the bars go on beside it.
    const std::optional<cv::Point2d> axis = barNormal(read, image);
    if (!axis) {
        return false;
    }
    const cv::Point2d along = axis->dot(scan) >= 0 ? *axis : -*axis;
    const Extent e = extentOn(read, along);
    if (e.length() <= 0) {
        return false;
    }
    const cv::Point2d across(-along.y, along.x);
    const double module = e.length() / read.minModules;
    // Start past the blur of the outer bar; ITF's and Code 39's widest inner space is 3
    // modules, so 6 modules of plain ground can only be the end of the printed symbol. A
    // variant mirrors the frame beyond its edge (never paints it plain), so a cut through a
    // wide space shows at most twice 3 modules of ground there, which the zone, measured
    // with a module that errs large, reaches past.
    const double gap = 0.5 * module + 1.5;
    const double zone = std::max(6.0 * module, 4.0);
    const int lines = e.acrossTo - e.acrossFrom >= 4 ? 5 : 1;
    const auto lineAt = [&](int i) {
        return lines == 1 ? 0.5 * (e.acrossFrom + e.acrossTo)
                          : e.acrossFrom + (e.acrossTo - e.acrossFrom) * i / (lines - 1);
    };
    double contrast = 0;
    double zoneRange = 0;
    // Every line on its own: a line that runs on through bars beside the read must not be
    // averaged with lines that pass above or below the symbol.
    for (int i = 0; i < lines; ++i) {
        const double acrossAt = lineAt(i);
        const auto greyAlong = [&](double a) {
            return greyAt(image, along * a + across * acrossAt);
        };
        double symbolMin = INFINITY;
        double symbolMax = -INFINITY;
        for (double a = e.alongFrom; a <= e.alongTo; a += 0.5) {
            if (const std::optional<double> g = greyAlong(a)) {
                symbolMin = std::min(symbolMin, *g);
                symbolMax = std::max(symbolMax, *g);
            }
        }
        contrast = std::max(contrast, symbolMax - symbolMin);
        for (const int side : {-1, 1}) {
            double zoneMin = INFINITY;
            double zoneMax = -INFINITY;
            for (double t = gap; t <= gap + zone; t += 0.5) {
                const std::optional<double> g =
                    greyAlong(side < 0 ? e.alongFrom - t : e.alongTo + t);
                if (!g) {
                    return false;  // the image ends where the quiet zone should be
                }
                zoneMin = std::min(zoneMin, *g);
                zoneMax = std::max(zoneMax, *g);
            }
            zoneRange = std::max(zoneRange, zoneMax - zoneMin);
        }
    }
    // Plain: no line varies beyond the ends by half the symbol's contrast.
    if (!(contrast > 0) || zoneRange > 0.5 * contrast) {
        return false;
    }
    return true;
}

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
    return decodeGrayImpl(image, readerOptions(settings), true);
}

std::string decodeGrayWithOptions(const cv::Mat& image, const ZXing::ReaderOptions& options) {
    return decodeGrayImpl(image, options, false);
}

}  // namespace lumenfold
