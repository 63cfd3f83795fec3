#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/DecodedFrame.h"

namespace lumenfold {

/// Result of one decoding attempt or of a chain of attempts.
struct DecodeAttempt {
    std::string text;    ///< accepted tracking number (UTF-8), empty when nothing was accepted
    std::string label;   ///< pass and image variant that produced text, for diagnostics
    bool strong = true;  ///< false only for reads that a later frame must confirm
};

/// Axis-aligned box of a barcode candidate in frame pixels, for the preview's label zoom.
struct CandidateBox {
    std::int32_t position = 0;  ///< 1-based rank in the candidate list, 1 = best
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend bool operator==(const CandidateBox&, const CandidateBox&) = default;
};

/// What the scan engine publishes after each processed frame.
struct ScanSnapshot {
    std::uint64_t frameSequence = 0;    ///< newest processed frame, 0 before the first one
    FramePtr frame;                     ///< that frame (shared, not copied); null before it
    std::string text;                   ///< tracking number, valid UTF-8 or empty
    std::string label;                  ///< result label or cascade status, diagnostic only
    std::vector<CandidateBox> overlay;  ///< boxes of the latest frame that produced any
    bool confirmed = false;             ///< text is non-empty and passed cross-frame confirmation
};

}  // namespace lumenfold
