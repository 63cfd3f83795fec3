/*
 * Runs the main window on the UI thread: window messages and keystrokes become calls on the core,
 * and the core's reports come back through the surface methods. create() makes the window,
 * attaches the core and starts the poll timer; runMessageLoop() then passes each message through
 * takeKeystroke() before dispatch. The values last shown decide what is redrawn, and paint() draws
 * from the stored frame and zoom. An exception from a message or a scanned line is kept as text
 * and ends the loop with its own exit code. The core must outlive the window, since WM_DESTROY
 * still calls it.
 */
#include "win32/MainWindow.h"

#include <commctrl.h>

#include <algorithm>
#include <cwctype>
#include <exception>
#include <stdexcept>
#include <utility>

#include "base/Ticks.h"
#include "front/Startup.h"
#include "station/LabelZoom.h"
#include "win32/Gui.h"
#include "win32/QueryWindow.h"
#include "win32/SettingsWindow.h"
#include "win32/WideText.h"

namespace lumenfold::win32 {

namespace {

COLORREF colour(front::Rgb rgb) {
    return RGB(rgb.red, rgb.green, rgb.blue);
}

// A key-down that repeats (bit 30 of lParam: the key was down before).
bool repeated(LPARAM lParam) {
    // A first press of Space can arrive with lParam 0x00390001 and gives false; its auto-repeat
    // arrives with 0x40390001, where bit 30 is set, and gives true. A key-up has that bit set as
    // well, so the test says something about key-downs only.
    return (lParam & (1L << 30)) != 0;
}

bool modifierHeld() {
    // GetKeyState gives a negative value while a key is down. It reflects the keyboard as of the
    // message last taken from the queue, so it matches the keystroke being examined. VK_MENU is
    // Alt.
    return GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0 || GetKeyState(VK_SHIFT) < 0 ||
           GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0;
}

}  // namespace

MainWindow::MainWindow(HINSTANCE instance, SettingsPlace place, front::AppServices services)
    : instance_(instance),
      core_(std::make_unique<front::MainWindowCore>(std::move(place), std::move(services))) {}

// Detaching first keeps the core from calling a surface that is being taken down. The core is
// released last because DestroyWindow sends WM_DESTROY synchronously and its handler still uses
// core_. After a normal close window_ is already null, so the window is not destroyed twice.
MainWindow::~MainWindow() {
    core_->attach(nullptr);
    if (window_ != nullptr) {
        DestroyWindow(window_);
    }
    core_.reset();
}

bool MainWindow::create(int showCommand) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance_;
    windowClass.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(1));
    windowClass.hIconSm = windowClass.hIcon;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    // Kept in a variable because the class structure only points at the characters, which must
    // live through the registration and the creation below.
    const std::wstring className = wide(front::kMainWindowClass);
    windowClass.lpszClassName = className.c_str();
    if (!registerWindowClass(windowClass)) {
        return false;
    }
    // WS_CLIPCHILDREN keeps the final BitBlt of paint() off the header controls. Passing this lets
    // windowProcedure find the object; WM_NCCREATE and WM_CREATE run inside this call, so window_
    // and the controls are set when it returns successfully.
    const HWND made = CreateWindowExW(0, className.c_str(), wide(front::kMainWindowTitle).c_str(),
                                      WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                                      CW_USEDEFAULT, front::kMainWindowWidth,
                                      front::kMainWindowHeight, nullptr, nullptr, instance_, this);
    if (made == nullptr) {
        return false;
    }
    // The core gets its surface before it starts, so what it reports while starting reaches
    // existing controls. The timer is set after that, so no poll tick meets a core that has not
    // been started.
    core_->attach(this);
    core_->start();
    SetTimer(window_, front::kPollTimerId, front::kPollMilliseconds, nullptr);
    ShowWindow(window_, showCommand);
    UpdateWindow(window_);
    core_->present();
    if (core_->autoStartWanted()) {
        // As if the button were pressed once the window is up.
        PostMessageW(window_, WM_COMMAND, MAKEWPARAM(front::kStartStopId, BN_CLICKED), 0);
    }
    return true;
}

int MainWindow::runMessageLoop() {
    MSG message;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            return static_cast<int>(message.wParam);
        }
        // GetMessageW returns -1 on an error. A plain test for non-zero would take that for a
        // message and dispatch a structure that was not filled in.
        if (got < 0) {
            return front::kExitNormal;
        }
        // TranslateMessage queues WM_CHAR for an earlier WM_KEYDOWN, and it comes back through
        // this loop, so the filter sees characters as well as keys. A taken message is neither
        // translated nor dispatched.
        if (takeKeystroke(message)) {
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

bool MainWindow::takeKeystroke(const MSG& message) {
    if (window_ == nullptr || !core_) {
        return false;
    }
    // Read live: a mode switched in the settings window counts from the next keystroke.
    if (message.message == WM_CHAR && core_->scanGunMode()) {
        const auto ch = static_cast<wchar_t>(message.wParam);
        front::ScanGunBuffer::Outcome outcome =
            scanGun_.feed(static_cast<char16_t>(ch), std::iswalnum(ch) != 0);
        if (outcome.line) {
            // This runs in the loop, outside windowProcedure, so the catch there does not cover
            // it. The same route is taken here: store the text, then quit with kExitException.
            try {
                core_->handleScanGunLine(*outcome.line);
            } catch (const std::exception& error) {
                escapedException_ = error.what();
                PostQuitMessage(front::kExitException);
            }
        }
        return outcome.taken;
    }
    // "空格键结束录像": Space ends the recording instead of pressing the focused button (which
    // presses itself on the key's release, so that is taken too).
    if ((message.message == WM_KEYDOWN || message.message == WM_KEYUP) &&
        message.wParam == VK_SPACE && core_->stopOnSpace() && scanGun_.contents().empty() &&
        !modifierHeld() && (message.hwnd == window_ || IsChild(window_, message.hwnd))) {
        // Holding Space gives one call: the repeats and the key-up are taken without another. A
        // Space pressed with a modifier, or while the scan-gun buffer holds characters, does not
        // get here.
        if (message.message == WM_KEYDOWN && !repeated(message.lParam)) {
            core_->endRecordingBySpace();
        }
        return true;
    }
    return false;
}

std::optional<std::string> MainWindow::takeEscapedException() {
    return std::exchange(escapedException_, std::nullopt);
}

LRESULT CALLBACK MainWindow::windowProcedure(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
    auto* self = windowState(window, message, lParam, &MainWindow::window_);
    // CreateWindowExW sends WM_GETMINMAXINFO before WM_NCCREATE, when the user data is still
    // empty; such early messages get the default handling.
    if (self == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    // An exception must not cross the system's frames: it ends the loop, and start-up shows
    // it as it shows one from anywhere else.
    try {
        return self->handle(message, wParam, lParam);
    } catch (const std::exception& error) {
        // A text already stored stays: a further exception, thrown by a message handled before the
        // loop reaches WM_QUIT, does not replace it.
        if (!self->escapedException_) {
            self->escapedException_ = error.what();
        }
        PostQuitMessage(front::kExitException);
        return 0;
    }
}

LRESULT MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            createControls();
            layOut();
            return 0;
        case WM_SIZE:
            layOut();
            return 0;
        case WM_CTLCOLORSTATIC:
            return reinterpret_cast<LRESULT>(
                staticColours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) {
                command(LOWORD(wParam));
                return 0;
            }
            break;
        case WM_TIMER:
            if (wParam == front::kPollTimerId) {
                core_->pollTick();
                return 0;
            }
            break;
        case WM_ERASEBKGND:
            // The paint covers everything through the back buffer: no flicker.
            return 1;
        case WM_PAINT:
            paint();
            return 0;
        case WM_CLOSE:
            KillTimer(window_, front::kPollTimerId);
            // Closing stops scanning and saves a running recording before the loop ends.
            core_->close();
            DestroyWindow(window_);
            return 0;
        case WM_DESTROY:
            // Needed for a window destroyed without WM_CLOSE, as by the destructor. After WM_CLOSE
            // the timer is already gone and the call changes nothing.
            KillTimer(window_, front::kPollTimerId);
            core_->attach(nullptr);
            freeBackBuffer();
            for (HFONT* font : {&font17Bold_, &font21Bold_, &font13_}) {
                if (*font != nullptr) {
                    DeleteObject(*font);
                    *font = nullptr;
                }
            }
            // The stock font belongs to the system, so only a font made by createUiFont is
            // deleted.
            if (font17_ != nullptr && ownsFont17_) {
                DeleteObject(font17_);
            }
            font17_ = nullptr;
            // From here on the null handle tells the surface methods and the destructor that there
            // is nothing left to draw on or to destroy.
            window_ = nullptr;
            PostQuitMessage(front::kExitNormal);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

void MainWindow::createControls() {
    font17_ = createUiFont(17, false);
    if (font17_ == nullptr) {
        font17_ = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        ownsFont17_ = false;
    }
    font21Bold_ = createUiFont(21, true);
    font13_ = createUiFont(13, false);
    font17Bold_ = createUiFont(17, true);
    RECT client{};
    GetClientRect(window_, &client);
    for (std::size_t i = 0; i < front::kHeaderControls.size(); ++i) {
        const front::HeaderControl& control = front::kHeaderControls[i];
        HFONT font = font17_;
        // The pixel size decides before the bold flag: a 21 px control gets the bold font even
        // with the flag unset, a 13 px one the normal font even with it set, and only the other
        // sizes look at the flag.
        if (control.fontPixels == 21) {
            font = font21Bold_;
        } else if (control.fontPixels == 13) {
            font = font13_;
        } else if (control.bold) {
            font = font17Bold_;
        }
        DWORD style = 0;
        const wchar_t* className = L"Static";
        switch (control.kind) {
            case front::HeaderControlKind::Label:
                style = i == front::kStatusLineIndex ? SS_CENTER | SS_CENTERIMAGE : 0;
                break;
            case front::HeaderControlKind::Button:
                className = L"Button";
                style = WS_TABSTOP;
                break;
            case front::HeaderControlKind::ModeSwitch:
                className = L"Button";
                // WS_GROUP opens a radio group at the recording button. Clicking one auto radio
                // button clears the others of its group, and mode switches that follow without
                // WS_GROUP belong to the same group.
                style = WS_TABSTOP | BS_PUSHLIKE | BS_AUTORADIOBUTTON |
                        (i == front::kRecordingModeIndex ? WS_GROUP : 0);
                break;
        }
        controls_[i] = createControl(window_, className, control.text, style, control.id,
                                     front::headerControlRect(i, client.right), font);
    }
    // The remembered texts start as what the controls were created with, so the first
    // showStationView() writes only what differs.
    statusText_ = front::kHeaderControls[front::kStatusLineIndex].text;
    startStopText_ = front::kHeaderControls[front::kStartStopIndex].text;
}

void MainWindow::layOut() {
    RECT client{};
    GetClientRect(window_, &client);
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        if (controls_[i] != nullptr) {
            const front::PixelRect rect = front::headerControlRect(i, client.right);
            MoveWindow(controls_[i], rect.x, rect.y, rect.width, rect.height, TRUE);
        }
    }
}

// Answers WM_CTLCOLORSTATIC: the text colour is set on the DC, and the returned brush fills the
// control's background. The brush of GetSysColorBrush is owned by the system and must not be
// deleted. The status line's colour is read from statusTone_ here, so a changed tone shows only
// once the control is repainted.
HBRUSH MainWindow::staticColours(HDC dc, HWND control) {
    COLORREF text = 0;
    if (control == controls_[front::kProductNameIndex]) {
        text = colour(front::kProductNameColor);
    } else if (control == controls_[front::kModeLineIndex]) {
        text = colour(front::kModeLineColor);
    } else if (control == controls_[front::kStatusLineIndex]) {
        text = colour(front::statusToneRgb(statusTone_));
    } else {
        return reinterpret_cast<HBRUSH>(DefWindowProcW(window_, WM_CTLCOLORSTATIC,
                                                       reinterpret_cast<WPARAM>(dc),
                                                       reinterpret_cast<LPARAM>(control)));
    }
    SetTextColor(dc, text);
    SetBkMode(dc, TRANSPARENT);
    return GetSysColorBrush(COLOR_WINDOW);
}

void MainWindow::command(int id) {
    switch (id) {
        case front::kStartStopId:
            core_->startOrStop();
            break;
        case front::kRecordingModeId:
            core_->selectBusinessMode(kBusinessModeRecording);
            InvalidateRect(window_, nullptr, FALSE);
            break;
        case front::kPhotoModeId:
            core_->selectBusinessMode(kBusinessModePhoto);
            InvalidateRect(window_, nullptr, FALSE);
            break;
        case front::kQueryId:
            openQueryWindow();
            break;
        case front::kSettingsId:
            openSettingsWindow();
            break;
        default:
            break;
    }
}

void MainWindow::openSettingsWindow() {
    std::optional<AppSettings> saved =
        runSettingsWindow(window_, instance_, core_->settings(), core_->station().cameras(),
                          core_->settingsPlace(), core_->services().sounds.get());
    // The result is empty when nothing was saved. The main window's messages are dispatched while
    // the settings window is open, so the main window may be gone by the time this returns.
    if (!saved || window_ == nullptr) {
        return;
    }
    core_->applySavedSettings(std::move(*saved));
    InvalidateRect(window_, nullptr, FALSE);
}

void MainWindow::openQueryWindow() {
    // Over the main window, whose poll goes on: camera, scanning and recording do not pause.
    runQueryWindow(window_, instance_, core_->settings().dataDirectory);
}

void MainWindow::showStationView(const StationView& view) {
    if (window_ == nullptr) {
        return;
    }
    HWND status = controls_[front::kStatusLineIndex];
    if (view.statusText != statusText_) {
        statusText_ = view.statusText;
        setWindowText(status, statusText_);
    }
    if (view.statusTone != statusTone_) {
        statusTone_ = view.statusTone;
        // A new tone leaves the text as it is; invalidating makes the control ask for its colours
        // again through WM_CTLCOLORSTATIC.
        InvalidateRect(status, nullptr, TRUE);
    }
    HWND startStop = controls_[front::kStartStopIndex];
    if (view.startStopText != startStopText_) {
        startStopText_ = view.startStopText;
        setWindowText(startStop, startStopText_);
    }
    if (view.startStopEnabled != startStopEnabled_) {
        startStopEnabled_ = view.startStopEnabled;
        EnableWindow(startStop, startStopEnabled_ ? TRUE : FALSE);
    }
    // Repaints without erase only for a new frame, a new zoom or a new waiting text.
    if (view.cameraRunning != cameraRunning_ || view.previewFrame != frame_ ||
        !(view.labelZoom == zoom_)) {
        cameraRunning_ = view.cameraRunning;
        frame_ = view.previewFrame;
        zoom_ = view.labelZoom;
        InvalidateRect(window_, nullptr, FALSE);
    }
}

void MainWindow::showBusinessMode(bool photoMode) {
    if (window_ == nullptr) {
        return;
    }
    // Both buttons are set explicitly, because BM_SETCHECK does not clear the rest of the group as
    // a click does. It also sends no BN_CLICKED, so command() is not entered from here.
    SendMessageW(controls_[front::kRecordingModeIndex], BM_SETCHECK,
                 photoMode ? BST_UNCHECKED : BST_CHECKED, 0);
    SendMessageW(controls_[front::kPhotoModeIndex], BM_SETCHECK,
                 photoMode ? BST_CHECKED : BST_UNCHECKED, 0);
    setWindowText(controls_[front::kModeLineIndex], front::modeLineText(photoMode));
}

// The values are kept even without a window, so a later paint uses them; only the repaint request
// needs the handle.
void MainWindow::showPreviewSettings(bool mirror, bool flip, bool zoomLabelOnScan) {
    if (mirror != mirror_ || flip != flip_ || zoomLabelOnScan != zoomLabelOnScan_) {
        mirror_ = mirror;
        flip_ = flip;
        zoomLabelOnScan_ = zoomLabelOnScan;
        if (window_ != nullptr) {
            InvalidateRect(window_, nullptr, FALSE);
        }
    }
}

void MainWindow::repaintStatusNow() {
    if (window_ != nullptr) {
        HWND status = controls_[front::kStatusLineIndex];
        InvalidateRect(status, nullptr, TRUE);
        // UpdateWindow delivers WM_PAINT at once instead of leaving it to the message loop, so the
        // status shows even if the caller then keeps the UI thread busy.
        UpdateWindow(status);
    }
}

void MainWindow::soundPlayed(EventSound /*sound*/) {}

void MainWindow::showMessage(front::MessageIcon icon, std::string_view title,
                             std::string_view text) {
    // Over an open secondary window when there is one: the main window is disabled then.
    HWND owner = window_ != nullptr ? GetLastActivePopup(window_) : nullptr;
    messageBox(owner, icon, title, text);
}

// Works on a half-made buffer and on none at all: each handle is checked, and everything is null
// or zero afterwards. The order counts: a bitmap still selected into a DC cannot be deleted, so
// the previous one goes back in and the DC is deleted before the bitmap.
void MainWindow::freeBackBuffer() {
    if (bufferDc_ != nullptr) {
        if (previousBitmap_ != nullptr) {
            SelectObject(bufferDc_, previousBitmap_);
        }
        DeleteDC(bufferDc_);
    }
    if (bufferBitmap_ != nullptr) {
        DeleteObject(bufferBitmap_);
    }
    bufferDc_ = nullptr;
    bufferBitmap_ = nullptr;
    previousBitmap_ = nullptr;
    bufferWidth_ = 0;
    bufferHeight_ = 0;
}

void MainWindow::paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window_, &ps);
    RECT client{};
    GetClientRect(window_, &client);
    const int cw = std::max<int>(1, client.right);
    const int ch = std::max<int>(1, client.bottom);
    // The buffer is reused from paint to paint and remade only when the client size has changed.
    if (bufferDc_ == nullptr || cw != bufferWidth_ || ch != bufferHeight_) {
        freeBackBuffer();
        bufferDc_ = CreateCompatibleDC(dc);
        bufferBitmap_ = bufferDc_ != nullptr ? CreateCompatibleBitmap(dc, cw, ch) : nullptr;
        if (bufferDc_ == nullptr || bufferBitmap_ == nullptr) {
            freeBackBuffer();
            // EndPaint must pair with BeginPaint on this way out too. The exception then reaches
            // windowProcedure, which stores its text and ends the loop.
            EndPaint(window_, &ps);
            throw std::runtime_error("CreateCompatibleBitmap failed");
        }
        previousBitmap_ = SelectObject(bufferDc_, bufferBitmap_);
        bufferWidth_ = cw;
        bufferHeight_ = ch;
    }
    RECT all{0, 0, cw, ch};
    FillRect(bufferDc_, &all, GetSysColorBrush(COLOR_WINDOW));
    const front::PixelRect panel = front::previewPanel(cw, ch);
    // The panel ends 14 pixels above the client's bottom edge: with a client height of 700 its
    // bottom is 686.
    RECT panelRect{panel.x, panel.y, panel.x + panel.width, ch - 14};
    HBRUSH panelBrush = CreateSolidBrush(colour(front::kPanelColor));
    FillRect(bufferDc_, &panelRect, panelBrush);
    DeleteObject(panelBrush);
    HGDIOBJ previousFont = SelectObject(bufferDc_, font17_);
    SetBkMode(bufferDc_, TRANSPARENT);

    const FramePtr frame = frame_;
    if (frame == nullptr || frame->width <= 0 || frame->height <= 0) {
        SetTextColor(bufferDc_, colour(front::kWaitingTextColor));
        const std::wstring text = wide(front::previewWaitingText(cameraRunning_));
        DrawTextW(bufferDc_, text.c_str(), -1, &panelRect,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    } else {
        // Decided anew at each paint from the current ticks, so the zoom needs no timer of its own
        // here: a repaint at a moment when it does not count draws the whole frame.
        const bool zoomed =
            labelZoomShowing(zoom_, zoomLabelOnScan_, nowTicks(), frame->width, frame->height);
        const ZoomRect source = zoomed ? zoom_.rect : ZoomRect{0, 0, frame->width, frame->height};
        const front::PixelRect target =
            front::previewPlacement(panel.width, panelRect.bottom - panelRect.top,
                                    source.right - source.left, source.bottom - source.top);
        if (target.width > 0 && target.height > 0) {
            const int dx = panel.x + target.x;
            const int dy = panel.y + target.y;
            SetStretchBltMode(bufferDc_, HALFTONE);
            SetBrushOrgEx(bufferDc_, 0, 0, nullptr);
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            info.bmiHeader.biWidth = frame->width;
            info.bmiHeader.biHeight = -frame->height;  // top-down
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            // A negative extent makes StretchDIBits draw backwards, so the start moves to the last
            // column. With dx 100 and a target width of 640, the mirrored call gets x 739 and w
            // -640 and covers columns 739 down to 100. flip_ does the same with the rows.
            const int x = mirror_ ? dx + target.width - 1 : dx;
            const int w = mirror_ ? -target.width : target.width;
            const int y = flip_ ? dy + target.height - 1 : dy;
            const int h = flip_ ? -target.height : target.height;
            StretchDIBits(bufferDc_, x, y, w, h, source.left, source.top,
                          source.right - source.left, source.bottom - source.top,
                          frame->pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
            if (zoomed) {
                // The banner is drawn after the picture and placed from its top-left corner, so
                // mirror and flip do not affect its text.
                const front::PixelRect& b = front::kBannerRect;
                RECT banner{dx + b.x, dy + b.y, dx + b.x + b.width, dy + b.y + b.height};
                HBRUSH bannerBrush = CreateSolidBrush(colour(front::kBannerColor));
                FillRect(bufferDc_, &banner, bannerBrush);
                DeleteObject(bannerBrush);
                SetTextColor(bufferDc_, RGB(255, 255, 255));
                RECT textRect = banner;
                textRect.left += front::kBannerTextIndent;
                std::wstring text = wide(front::labelZoomBannerText(zoom_.text));
                DrawTextW(bufferDc_, text.data(), -1, &textRect,
                          DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
            }
        }
    }
    // A font still selected into a DC cannot be deleted, so font17_ must not stay in the buffer
    // between paints.
    SelectObject(bufferDc_, previousFont);
    BitBlt(dc, 0, 0, cw, ch, bufferDc_, 0, 0, SRCCOPY);
    EndPaint(window_, &ps);
}

}  // namespace lumenfold::win32
