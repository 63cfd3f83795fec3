#pragma once

#include <string>
#include <string_view>

namespace lumenfold::win {

/// UTF-8 to UTF-16 for the wide Windows calls; empty for invalid UTF-8 (conversions are
/// strict, as everywhere in the core).
std::wstring widen(std::string_view utf8);

/// UTF-16 from Windows to the core's UTF-8; empty for unpaired surrogates.
std::string narrow(std::wstring_view wide);

}  // namespace lumenfold::win
