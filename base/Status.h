#pragma once

#include <cstdint>
#include <string>

namespace lumenfold {

/// A 32-bit status in the HRESULT convention: negative = failure, 0 = success. The platform
/// stand-ins report their errors this way so that every failure text can end in "0x{:08X}".
using StatusCode = std::int32_t;

inline constexpr StatusCode kStatusOk = 0;
/// Unspecified failure (E_FAIL).
inline constexpr StatusCode kStatusFail = static_cast<StatusCode>(0x80004005u);
/// Out of memory (E_OUTOFMEMORY).
inline constexpr StatusCode kStatusOutOfMemory = static_cast<StatusCode>(0x8007000Eu);
/// Invalid argument (E_INVALIDARG).
inline constexpr StatusCode kStatusInvalidArgument = static_cast<StatusCode>(0x80070057u);
/// Catastrophic or unexpected failure (E_UNEXPECTED).
inline constexpr StatusCode kStatusUnexpected = static_cast<StatusCode>(0x8000FFFFu);

/// True for failure codes (negative).
constexpr bool isFailure(StatusCode code) {
    return code < 0;
}

/// Failure code for an errno value, in the Win32 facility (0x8007xxxx) as HRESULT_FROM_WIN32
/// builds it; errno 0 gives kStatusOk.
constexpr StatusCode statusFromErrno(int err) {
    if (err <= 0) {
        return err == 0 ? kStatusOk : kStatusFail;
    }
    return static_cast<StatusCode>(0x80070000u | (static_cast<std::uint32_t>(err) & 0xFFFFu));
}

/// The errno a code was built from by statusFromErrno, or 0 when it is not such a code.
int errnoFromStatus(StatusCode code);

/// The system's message for a code (strerror for errno codes, fixed English texts for the
/// generic codes above), without trailing line breaks; empty when the system has none.
std::string systemMessage(StatusCode code);

}  // namespace lumenfold
