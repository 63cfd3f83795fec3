// lumenfold-windrive: drives a running Lumenfold window from another process, for the tests
// under Wine (which has no input-injection tool of its own here). Posts to the window's queue
// exactly what a keyboard or a click would bring there.
//   lumenfold-windrive wait CLASS SECONDS     wait until a window of that class exists
//   lumenfold-windrive type TEXT              WM_CHAR of each character, then Enter, to the main
//   window lumenfold-windrive click CLASS ID         a button's BN_CLICKED to a window of that
//   class lumenfold-windrive close CLASS            WM_CLOSE to a window of that class
//   lumenfold-windrive texts CLASS            the texts of its child windows, one per line (UTF-8)
//   lumenfold-windrive shot FILE.bmp          the whole screen as a 24-bit BMP
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "front/ControlIds.h"
#include "win32/WideText.h"

namespace {

using lumenfold::win32::utf8;
using lumenfold::win32::wide;

HWND findClass(const wchar_t* className) {
    return FindWindowW(className, nullptr);
}

int waitFor(const wchar_t* className, double seconds) {
    const DWORD end = GetTickCount() + static_cast<DWORD>(seconds * 1000);
    while (findClass(className) == nullptr) {
        if (static_cast<LONG>(GetTickCount() - end) > 0) {
            std::fprintf(stderr, "windrive: no window of class %ls\n", className);
            return 1;
        }
        Sleep(100);
    }
    return 0;
}

int typeLine(const wchar_t* text) {
    HWND window = findClass(lumenfold::win32::wide(lumenfold::front::kMainWindowClass).c_str());
    if (window == nullptr) {
        std::fputs("windrive: no main window\n", stderr);
        return 1;
    }
    for (const wchar_t* c = text; *c != L'\0'; ++c) {
        PostMessageW(window, WM_CHAR, static_cast<WPARAM>(*c), 1);
    }
    PostMessageW(window, WM_CHAR, L'\r', 1);
    return 0;
}

int typeTo(const wchar_t* className, int id, const wchar_t* text) {
    HWND window = findClass(className);
    HWND control = window != nullptr ? GetDlgItem(window, id) : nullptr;
    if (control == nullptr) {
        std::fprintf(stderr, "windrive: no control %d in a window of class %ls\n", id, className);
        return 1;
    }
    for (const wchar_t* c = text; *c != L'\0'; ++c) {
        PostMessageW(control, WM_CHAR, static_cast<WPARAM>(*c), 1);
    }
    PostMessageW(control, WM_KEYDOWN, VK_RETURN, 1);
    PostMessageW(control, WM_KEYUP, VK_RETURN, static_cast<LPARAM>(0xC0000001u));
    return 0;
}

int click(const wchar_t* className, int id) {
    HWND window = findClass(className);
    if (window == nullptr) {
        std::fprintf(stderr, "windrive: no window of class %ls\n", className);
        return 1;
    }
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
    return 0;
}

int closeWindow(const wchar_t* className) {
    HWND window = findClass(className);
    if (window == nullptr) {
        std::fprintf(stderr, "windrive: no window of class %ls\n", className);
        return 1;
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
}

BOOL CALLBACK printText(HWND child, LPARAM) {
    wchar_t text[1024] = {};
    SendMessageTimeoutW(child, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                        2000, nullptr);
    std::printf("%d\t%s\n", GetDlgCtrlID(child), utf8(text).c_str());
    return TRUE;
}

int texts(const wchar_t* className) {
    HWND window = findClass(className);
    if (window == nullptr) {
        std::fprintf(stderr, "windrive: no window of class %ls\n", className);
        return 1;
    }
    EnumChildWindows(window, printText, 0);
    return 0;
}

int shot(const wchar_t* file) {
    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as BMP files store it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, x, y, SRCCOPY | CAPTUREBLT);
    GdiFlush();
    const DWORD stride = ((static_cast<DWORD>(width) * 3 + 3) / 4) * 4;
    const DWORD imageSize = stride * static_cast<DWORD>(height);
    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42;
    header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    header.bfSize = header.bfOffBits + imageSize;
    int result = 1;
    if (FILE* out = _wfopen(file, L"wb")) {
        info.bmiHeader.biSizeImage = imageSize;
        std::fwrite(&header, sizeof(header), 1, out);
        std::fwrite(&info.bmiHeader, sizeof(BITMAPINFOHEADER), 1, out);
        std::fwrite(bits, 1, imageSize, out);
        result = std::fclose(out) == 0 ? 0 : 1;
    }
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"wait" && argc == 4) {
        return waitFor(argv[2], std::wcstod(argv[3], nullptr));
    }
    if (command == L"type" && argc == 3) {
        return typeLine(argv[2]);
    }
    if (command == L"typeto" && argc == 5) {
        return typeTo(argv[2], static_cast<int>(std::wcstol(argv[3], nullptr, 10)), argv[4]);
    }
    if (command == L"click" && argc == 4) {
        return click(argv[2], static_cast<int>(std::wcstol(argv[3], nullptr, 10)));
    }
    if (command == L"close" && argc == 3) {
        return closeWindow(argv[2]);
    }
    if (command == L"texts" && argc == 3) {
        return texts(argv[2]);
    }
    if (command == L"shot" && argc == 3) {
        return shot(argv[2]);
    }
    std::fputs("usage: lumenfold-windrive wait|type|typeto|click|close|texts|shot ...\n", stderr);
    return 64;
}
