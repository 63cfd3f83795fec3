#pragma once

#include <string>
#include <string_view>

// UTF-8 (the core's texts and paths) to and from UTF-16 (the W functions of Windows).
namespace lumenfold::win32 {

/// UTF-8 as a wide string for the W functions; invalid UTF-8 gives an empty string.
std::wstring wide(std::string_view utf8);

/// A wide string of a window or the shell as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8(std::wstring_view text);

}  // namespace lumenfold::win32
