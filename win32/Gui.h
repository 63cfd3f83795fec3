#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "front/MainWindowCore.h"
#include "front/WindowGeometry.h"

// Small Win32 helpers the windows share: fonts, controls, message boxes, window texts and the
// modal secondary window pattern.
namespace lumenfold::win32 {

/// A "Microsoft YaHei UI" font of that pixel height (ClearType); null when it cannot be made.
HFONT createUiFont(int pixelHeight, bool bold);

/// The shared dialog font (16 px, normal), made on first use and kept for the process; the
/// stock default GUI font when it cannot be made.
HFONT dialogFont();

/// A child control of a class at a client rectangle, with an id (0: none), a UTF-8 text and a
/// font; WS_CHILD and WS_VISIBLE are added to style.
HWND createControl(HWND parent, const wchar_t* className, std::string_view text, DWORD style,
                   int id, const front::PixelRect& rect, HFONT font, DWORD extendedStyle = 0);

/// The text of a window (an edit's contents) as UTF-8.
std::string windowText(HWND window);
/// Sets a window's text from UTF-8.
void setWindowText(HWND window, std::string_view text);

/// A message box over owner with a UTF-8 title and text; returns when it is closed.
void messageBox(HWND owner, front::MessageIcon icon, std::string_view title, std::string_view text);

/// Registers a window class; one that exists already counts as registered.
bool registerWindowClass(const WNDCLASSEXW& windowClass);

/// Top-left corner of a window of ownSize centred on an owner's outer rectangle: left = owner
/// left + max(0, (owner width - own width) / 2), top likewise.
POINT centredOnOwner(const RECT& owner, SIZE ownSize);

/// Runs the modal loop of a secondary window until it has been destroyed: the owner is
/// disabled first and re-enabled and brought to the foreground afterwards. filter, when
/// given, sees every message first and returns true to take it; the rest goes through the
/// dialog-key handling, then translation and dispatch. A WM_QUIT met on the way is posted
/// again for the main loop.
void runModalLoop(HWND window, HWND owner,
                  bool (*filter)(const MSG& message, void* context) = nullptr,
                  void* context = nullptr);

/// Creates a secondary window of a registered class (dialog-modal frame, caption, system
/// menu, plus extraStyle) of an outer size, centred on owner; state is the creation parameter.
HWND createSecondaryWindow(HWND owner, HINSTANCE instance, const wchar_t* className,
                           std::string_view title, int width, int height, DWORD extraStyle,
                           void* state);

/// The window class of a secondary window: arrow cursor, the standard dialog background.
WNDCLASSEXW secondaryClass(HINSTANCE instance, const wchar_t* name, WNDPROC procedure);

/// Gives a window and every child control the font.
void setFontOnChildren(HWND window, HFONT font);

/// The object a window procedure works for: the creation parameter, kept in the window's user
/// data from WM_NCCREATE on (where its handle member is set too); null before that message.
template <typename State>
State* windowState(HWND window, UINT message, LPARAM lParam, HWND State::* handle) {
    if (message == WM_NCCREATE) {
        auto* state =
            static_cast<State*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
        state->*handle = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    }
    return reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace lumenfold::win32
