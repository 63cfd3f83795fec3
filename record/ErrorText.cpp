/*
 * Formats a status as display text; the unsigned cast prints negative codes as plain eight-digit
 * hex.
 */
#include "record/ErrorText.h"

#include <cstdint>
#include <format>

namespace lumenfold {

std::string errorText(StatusCode code) {
    std::string message = systemMessage(code);
    if (message.empty()) {
        message = "未知错误";
    }
    return std::format("{} (0x{:08X})", message, static_cast<std::uint32_t>(code));
}

}  // namespace lumenfold
