#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <opencv2/core/mat.hpp>

#include "base/ScanTypes.h"
#include "scan/BarcodeReader.h"
#include "scan/ScanBudget.h"

// Forward-declared: imgproc.hpp is large and callers only pass the object on.
namespace cv {
class CLAHE;
}

namespace lumenfold {

/// The decoder a chain calls; decodeGray in the product, a recording double in tests.
using GrayDecoder = std::function<std::string(const cv::Mat&, ReaderSettings)>;

/// One guarded decoder call: a strong attempt labelled label when the decoder accepts a
/// number, an empty attempt when it does not or when the budget refuses the call.
DecodeAttempt tryDecode(const cv::Mat& image, ReaderSettings settings, std::string label,
                        const ScanBudget& budget, const GrayDecoder& decoder = decodeGray);

/// As tryDecode, labelled prefix + suffix; an empty image gives an empty attempt without a
/// decoder call.
DecodeAttempt tryDecodeWithBinarizer(const cv::Mat& image, ReaderMode mode, std::string_view prefix,
                                     std::string_view suffix, ReaderBinarizer binarizer,
                                     const ScanBudget& budget,
                                     const GrayDecoder& decoder = decodeGray);

/// Decodes image in variants from cheap to costly and returns the first accepted number.
/// Plain and CLAHE first (only CLAHE preparation when skipPlain: the caller has tried both);
/// with deep also stripe deskew, sharpening, adaptive binarization, fixed rotations and
/// finally one read in looseMode, whose result is weak (strong false). clahe belongs to the
/// calling thread. Ends empty as soon as the budget refuses a step.
DecodeAttempt decodeVariantChain(const cv::Mat& image, ReaderMode mode, ReaderMode looseMode,
                                 cv::CLAHE& clahe, std::string_view labelPrefix, bool deep,
                                 const ScanBudget& budget, bool skipPlain,
                                 const GrayDecoder& decoder = decodeGray);

/// Decodes a rectified crop whose bars run vertically: plain, CLAHE, CLAHE smoothed along the
/// bars (7, 15, 31 px; local and global thresholds), then small rotations. Safe on worker
/// threads: it makes its own CLAHE object.
DecodeAttempt decodeStripeChain(const cv::Mat& image, ReaderMode mode, std::string_view labelPrefix,
                                const ScanBudget& budget, const GrayDecoder& decoder = decodeGray);

}  // namespace lumenfold
