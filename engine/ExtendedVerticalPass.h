#pragma once

#include <cstddef>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "base/DecodedFrame.h"
#include "base/ScanTypes.h"
#include "base/Ticks.h"
#include "locate/BarcodeCandidate.h"
#include "scan/ScanBudget.h"
#include "scan/VariantChains.h"

namespace cv {
class CLAHE;
}

namespace lumenfold {

/// Time the vertical tries may take.
inline constexpr Ticks kVerticalTryTicks = millisecondsToTicks(80);
/// Width at which a whole frame is read for the waybill QR code.
inline constexpr int kQrWholeWidth = 1920;

/// The wide central crop the pass works on: 94 % x 75 % of the frame, centred.
cv::Rect extendedPassRect(int frameWidth, int frameHeight);

/// Positions in the selected list that get a vertical try: near-vertical (|axis| >= 67.5)
/// with at least 10 transitions, at most two, in list order.
std::vector<std::size_t> verticalTryPositions(const std::vector<BarcodeCandidate>& selected);

/// Last pass of an unread frame: near-vertical barcodes in a 640-wide copy of the wide
/// central crop (two tries within 80 ms of budget, labelled "扩展竖码定位N"), then the
/// 640-wide crop read as a JD waybill QR code ("京东二维码兜底") and, failing that, the whole
/// frame at up to 1920 columns; the fallback runs whatever the budget says. The vertical tries
/// read in the quick mode (loose for their last variant), the fallback in the QR mode. Returns
/// the read or an empty attempt.
DecodeAttempt extendedVerticalPass(const DecodedFrame& frame, const ScanBudget& budget,
                                   cv::CLAHE& clahe, const GrayDecoder& decoder = decodeGray);

}  // namespace lumenfold
