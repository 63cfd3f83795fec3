#pragma once

#include <string>
#include <string_view>

#include "base/Status.h"

namespace lumenfold {

/// The camera stream has ended (MF_E_END_OF_STREAM).
inline constexpr StatusCode kStatusEndOfStream = static_cast<StatusCode>(0xC00D3E84u);
/// The sample's media type cannot be converted (MF_E_INVALIDMEDIATYPE).
inline constexpr StatusCode kStatusInvalidMediaType = static_cast<StatusCode>(0xC00D36B4u);
/// The index is past the last native media type (MF_E_NO_MORE_TYPES).
inline constexpr StatusCode kStatusNoMoreTypes = static_cast<StatusCode>(0xC00D36B9u);
/// A camera or file source holds data that cannot be read as video
/// (MF_E_UNSUPPORTED_BYTESTREAM_TYPE).
inline constexpr StatusCode kStatusUnsupportedMedia = static_cast<StatusCode>(0xC00D36C4u);
/// A compressed picture is corrupt or truncated (WINCODEC_ERR_BADIMAGE).
inline constexpr StatusCode kStatusBadImage = static_cast<StatusCode>(0x88982F60u);

/// The message text for a status: the capture codes above have their own, everything else
/// comes from systemMessage; "HRESULT 0x{:08X}" when there is none.
std::string hresultText(StatusCode code);

/// "{} failed: 0x{:08X}" with the step name and the code: the text of every camera set-up
/// error.
std::string stepFailureText(std::string_view step, StatusCode code);

}  // namespace lumenfold
