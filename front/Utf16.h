#pragma once

#include <string>
#include <string_view>

namespace lumenfold::front {

/// UTF-16 text of a window (a typed line, an edit's contents) as UTF-8; an unpaired surrogate
/// becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace lumenfold::front
