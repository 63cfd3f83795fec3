#include "win32/WideText.h"

#include "base/Utf8.h"
#include "front/Utf16.h"

namespace lumenfold::win32 {

// wchar_t is a UTF-16 code unit on Windows.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring wide(std::string_view utf8Text) {
    const std::u16string text = utf8ToUtf16(utf8Text);
    return {text.begin(), text.end()};
}

std::string utf8(std::wstring_view text) {
    const std::u16string units(text.begin(), text.end());
    return front::utf16ToUtf8(units);
}

}  // namespace lumenfold::win32
