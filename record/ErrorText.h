#pragma once

#include <string>

#include "base/Status.h"

namespace lumenfold {

/// A status for the recording texts: the system's message with its code, "{} (0x{:08X})";
/// "未知错误" stands in for the message when the system has none.
std::string errorText(StatusCode code);

}  // namespace lumenfold
