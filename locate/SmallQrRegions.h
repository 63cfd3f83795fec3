#pragma once

#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

namespace lumenfold {

/// A compact patch whose gradients point every way at once, as over the modules of a small
/// QR code.
struct QrRegion {
    cv::Rect box;         ///< in the grey image's pixels, without quiet zone
    double energy = 0.0;  ///< mean gradient energy of the patch (its ranking value)
};

/// Patches of grey (8-bit single channel) that may hold a QR code of about 1.5 to 3 pixels
/// per module: dense isotropic texture (strong gradients along x and y, no dominant
/// direction), square within a factor of two, 24 to 200 pixels a side. Found on a copy at
/// half size; at most maxRegions, highest energy first. None for an empty or colour image.
std::vector<QrRegion> findSmallQrRegions(const cv::Mat& grey, std::size_t maxRegions);

}  // namespace lumenfold
