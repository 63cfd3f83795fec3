/*
 * Turns status codes into text: hresultText() tries the capture codes, then systemMessage(), then
 * falls back to the bare number, so its result is never empty, while stepFailureText() joins a
 * step name with the raw code.
 */
#include "capture/CaptureStatus.h"

#include <cstdint>
#include <format>

namespace lumenfold {

std::string hresultText(StatusCode code) {
    switch (code) {
        case kStatusEndOfStream:
            return "The end of the stream has been reached.";
        case kStatusInvalidMediaType:
            return "The data specified for the media type is invalid, inconsistent, or not "
                   "supported by this object.";
        case kStatusNoMoreTypes:
            return "No more media types are available.";
        case kStatusUnsupportedMedia:
            return "The file or stream holds no video that can be read.";
        case kStatusBadImage:
            return "The image data is corrupt.";
        default:
            break;
    }
    std::string message = systemMessage(code);
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n')) {
        message.pop_back();
    }
    if (message.empty()) {
        return std::format("HRESULT 0x{:08X}", static_cast<std::uint32_t>(code));
    }
    return message;
}

std::string stepFailureText(std::string_view step, StatusCode code) {
    // The cast to unsigned matters: StatusCode is signed, and a failure such as 0x80004005 would
    // otherwise print as 0x-7FFFBFFB.
    return std::format("{} failed: 0x{:08X}", step, static_cast<std::uint32_t>(code));
}

}  // namespace lumenfold
