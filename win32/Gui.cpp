/*
 * Wraps the Win32 calls behind the secondary windows and their controls, taking and returning
 * UTF-8 text and converting to wide strings at the API boundary. A window comes about in order:
 * secondaryClass describes its class, registerWindowClass registers it, createSecondaryWindow
 * creates it over its owner, createControl fills it, and runModalLoop shows it and blocks until it
 * is gone.
 */
#include "win32/Gui.h"

#include <algorithm>
#include <vector>

#include "front/MainWindowDesign.h"
#include "win32/WideText.h"

namespace lumenfold::win32 {

// The negative height asks for character height rather than cell height, so 14 means 14 pixels
// without internal leading. The caller owns the font; null on failure.
HFONT createUiFont(int pixelHeight, bool bold) {
    return CreateFontW(-pixelHeight, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, L"Microsoft YaHei UI");
}

HFONT dialogFont() {
    // Never deleted: every secondary window uses it for the life of the process.
    static const HFONT font = [] {
        HFONT made = createUiFont(front::kDialogFontPixelSize, false);
        // The fallback is a stock object, which needs no deletion.
        return made != nullptr ? made : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    }();
    return font;
}

// For a child window the menu parameter carries the control identifier. A null font leaves the
// control its default one.
HWND createControl(HWND parent, const wchar_t* className, std::string_view text, DWORD style,
                   int id, const front::PixelRect& rect, HFONT font, DWORD extendedStyle) {
    HWND control = CreateWindowExW(
        extendedStyle, className, wide(text).c_str(), WS_CHILD | WS_VISIBLE | style, rect.x, rect.y,
        rect.width, rect.height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
        reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
    if (control != nullptr && font != nullptr) {
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    return control;
}

std::string windowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    // One more for the terminator: "abc" reports 3, gets a buffer of 4, and is cut back to the 3
    // copied.
    std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return utf8(text);
}

void setWindowText(HWND window, std::string_view text) {
    SetWindowTextW(window, wide(text).c_str());
}

void messageBox(HWND owner, front::MessageIcon icon, std::string_view title,
                std::string_view text) {
    UINT type = MB_OK;
    switch (icon) {
        case front::MessageIcon::Information:
            type |= MB_ICONINFORMATION;
            break;
        case front::MessageIcon::Warning:
            type |= MB_ICONWARNING;
            break;
        case front::MessageIcon::Error:
            type |= MB_ICONERROR;
            break;
    }
    MessageBoxW(owner, wide(text).c_str(), wide(title).c_str(), type);
}

// An already registered class counts as success, so a window can register its class on each
// opening.
bool registerWindowClass(const WNDCLASSEXW& windowClass) {
    return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

POINT centredOnOwner(const RECT& owner, SIZE ownSize) {
    const LONG ownerWidth = owner.right - owner.left;
    const LONG ownerHeight = owner.bottom - owner.top;
    // An 800 wide owner at 100 puts a 600 wide window at 200. One wider than its owner starts at
    // the owner's left edge instead of further left.
    return {owner.left + std::max<LONG>(0, (ownerWidth - ownSize.cx) / 2),
            owner.top + std::max<LONG>(0, (ownerHeight - ownSize.cy) / 2)};
}

void runModalLoop(HWND window, HWND owner, bool (*filter)(const MSG&, void*), void* context) {
    if (owner != nullptr) {
        EnableWindow(owner, FALSE);
    }
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    MSG message;
    bool quit = false;
    int quitCode = 0;
    while (IsWindow(window)) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        // Zero means WM_QUIT. It is taken out of the queue here, so it is posted again at the end
        // for the outer loop to finish too.
        if (got == 0) {
            quit = true;
            quitCode = static_cast<int>(message.wParam);
            DestroyWindow(window);
            break;
        }
        if (got < 0) {
            break;
        }
        if (filter != nullptr && filter(message, context)) {
            continue;
        }
        // Handles keys such as Tab, Enter and Escape; a message it has processed must not be
        // dispatched again.
        if (!IsDialogMessageW(window, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    if (owner != nullptr) {
        EnableWindow(owner, TRUE);
        SetForegroundWindow(owner);
    }
    if (quit) {
        PostQuitMessage(quitCode);
    }
}

// Reaches nested children too. FALSE asks for no redraw, and the windows don't own the font, so it
// must outlive them.
void setFontOnChildren(HWND window, HFONT font) {
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    EnumChildWindows(
        window,
        [](HWND child, LPARAM parameter) -> BOOL {
            SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(parameter), FALSE);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(font));
}

HWND createSecondaryWindow(HWND owner, HINSTANCE instance, const wchar_t* className,
                           std::string_view title, int width, int height, DWORD extraStyle,
                           void* state) {
    RECT ownerRect{};
    if (owner != nullptr) {
        GetWindowRect(owner, &ownerRect);
    }
    // Without an owner the rectangle is all zero, which places the window at 0, 0.
    const POINT at = centredOnOwner(ownerRect, {width, height});
    return CreateWindowExW(WS_EX_DLGMODALFRAME, className, wide(title).c_str(),
                           WS_CAPTION | WS_SYSMENU | WS_POPUP | extraStyle, at.x, at.y, width,
                           height, owner, nullptr, instance, state);
}

WNDCLASSEXW secondaryClass(HINSTANCE instance, const wchar_t* name, WNDPROC procedure) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The class takes a system colour index plus one in place of a brush handle.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = name;
    return windowClass;
}

}  // namespace lumenfold::win32
