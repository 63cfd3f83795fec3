#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "base/ScanTypes.h"
#include "locate/BarcodeCandidate.h"
#include "scan/ScanBudget.h"

namespace lumenfold {

/// The grey-profile decoder (scan/ProfileDecoder.h) on the first maxCandidates candidates of
/// image: each squared up by its perspective outline when it has one, and rectified upright
/// by its box with its bars vertical and a little room along them for the quiet zones, then
/// read from its rows' profile. Stops when the budget ends; returns the
/// first read (strong), labelled label and the candidate's 1-based number, or nothing.
DecodeAttempt decodeCandidateProfiles(const cv::Mat& image,
                                      const std::vector<BarcodeCandidate>& candidates,
                                      std::size_t maxCandidates, std::string_view label,
                                      const ScanBudget& budget);

}  // namespace lumenfold
