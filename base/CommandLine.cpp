/*
 * Builds the argument list as UTF-8 strings. On Windows each wide argument is converted; if the
 * wide command line cannot be split, argv is copied as on other systems.
 */
#include "base/CommandLine.h"

#if defined(_WIN32)
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>
#endif

namespace lumenfold {

std::vector<std::string> utf8Arguments(int argc, char** argv) {
#if defined(_WIN32)
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide != nullptr) {
        std::vector<std::string> arguments;
        for (int i = 0; i < count; ++i) {
            const int bytes =
                ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
            // The count includes the terminating zero: "ab" gives 3. A failed conversion gives 0;
            // the one-byte string then ends up empty, so later arguments keep their positions.
            std::string text(bytes > 0 ? static_cast<std::size_t>(bytes) : 1, '\0');
            if (bytes > 0) {
                ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), bytes, nullptr,
                                      nullptr);
            }
            text.pop_back();  // the terminating zero
            arguments.push_back(std::move(text));
        }
        ::LocalFree(wide);
        return arguments;
    }
#endif
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace lumenfold
