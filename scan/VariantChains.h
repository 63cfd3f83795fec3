#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include <ZXing/ReaderOptions.h>
#include <opencv2/core/mat.hpp>
#include <opencv2/imgproc.hpp>

#include "base/ScanTypes.h"
#include "base/Ticks.h"
#include "scan/BarcodeReader.h"

namespace lumenfold {

/// The decoder a chain calls; decodeGray in the product, a recording double in tests.
using GrayDecoder = std::function<std::string(const cv::Mat&, const ZXing::ReaderOptions&)>;

/// Whether a decode step may still run: the deadline (nowTicks) has not been reached and the
/// stop flag, when there is one, is clear. A null stop flag never stops.
bool budgetAllows(Ticks deadline, const std::atomic<bool>* stop);

/// One guarded decoder call: a strong attempt labelled label when the decoder accepts a
/// number, an empty attempt when it does not or when the budget refuses the call.
DecodeAttempt tryDecode(const cv::Mat& image, const ZXing::ReaderOptions& options,
                        std::string label, Ticks deadline, const std::atomic<bool>* stop,
                        const GrayDecoder& decoder = decodeGray);

/// As tryDecode with the option set's binarizer replaced for this call, labelled
/// prefix + suffix; an empty image gives an empty attempt without a decoder call.
DecodeAttempt tryDecodeWithBinarizer(const cv::Mat& image, const ZXing::ReaderOptions& options,
                                     std::string_view prefix, std::string_view suffix,
                                     ReaderBinarizer binarizer, Ticks deadline,
                                     const std::atomic<bool>* stop,
                                     const GrayDecoder& decoder = decodeGray);

/// Decodes image in variants from cheap to costly and returns the first accepted number.
/// Plain and CLAHE first (only CLAHE preparation when skipPlain: the caller has tried both);
/// with deep also stripe deskew, sharpening, adaptive binarization, fixed rotations and
/// finally one read with looseOptions, whose result is weak (strong false). clahe belongs
/// to the calling thread. Ends empty as soon as the budget refuses a step.
DecodeAttempt decodeVariantChain(const cv::Mat& image, const ZXing::ReaderOptions& options,
                                 const ZXing::ReaderOptions& looseOptions, cv::CLAHE& clahe,
                                 std::string_view labelPrefix, bool deep, Ticks deadline,
                                 bool skipPlain, const std::atomic<bool>* stop,
                                 const GrayDecoder& decoder = decodeGray);

/// Decodes a rectified crop whose bars run vertically: plain, CLAHE, CLAHE smoothed along the
/// bars (7, 15, 31 px; local and global thresholds), then small rotations. Safe on worker
/// threads: it makes its own CLAHE object.
DecodeAttempt decodeStripeChain(const cv::Mat& image, const ZXing::ReaderOptions& options,
                                std::string_view labelPrefix, Ticks deadline,
                                const std::atomic<bool>* stop,
                                const GrayDecoder& decoder = decodeGray);

}  // namespace lumenfold
