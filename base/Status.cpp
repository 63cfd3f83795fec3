/*
 * Maps status codes back to errno values and to message text. systemMessage() answers the generic
 * codes from fixed strings, then lets errnoFromStatus() recover an errno for the C library to
 * describe, and returns an empty string when neither route gives a text.
 */
#include "base/Status.h"

#include <cstring>

namespace lumenfold {

int errnoFromStatus(StatusCode code) {
    const auto bits = static_cast<std::uint32_t>(code);
    // The upper half must be exactly 0x8007: 0x80070002 gives errno 2, while 0x80004005 and the
    // success code give 0.
    if ((bits & 0xFFFF0000u) != 0x80070000u) {
        return 0;
    }
    const int err = static_cast<int>(bits & 0xFFFFu);
    // The generic codes of this facility are not errno values.
    if (code == kStatusOutOfMemory || code == kStatusInvalidArgument) {
        // Without this, 0x8007000E would be read as errno 14 and 0x80070057 as errno 87.
        return 0;
    }
    return err;
}

std::string systemMessage(StatusCode code) {
    switch (code) {
        case kStatusFail:
            return "Unspecified error";
        case kStatusOutOfMemory:
            return "Not enough memory resources are available to complete this operation.";
        case kStatusInvalidArgument:
            return "The parameter is incorrect.";
        case kStatusUnexpected:
            return "Catastrophic failure";
        default:
            break;
    }
    const int err = errnoFromStatus(code);
    if (err == 0) {
        return {};
    }
    char buffer[256] = {};
#if defined(_WIN32)
    const char* text = strerror_s(buffer, sizeof buffer, err) == 0 ? buffer : nullptr;
#else
    // The GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(err, buffer, sizeof buffer);
#endif
    std::string message = text != nullptr ? text : "";
    // The library words a number it does not know this way, so it counts as no message.
    if (message.starts_with("Unknown error")) {
        return {};
    }
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

}  // namespace lumenfold
