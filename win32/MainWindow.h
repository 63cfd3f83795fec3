#pragma once

#include <windows.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "front/AppServices.h"
#include "front/MainWindowCore.h"
#include "front/MainWindowDesign.h"
#include "front/ScanGunBuffer.h"
#include "settings/SettingsFile.h"

namespace lumenfold::win32 {

/// The main window on Win32: class QuillmarkNativeMvp with the header controls of the design,
/// the preview painted through a GDI back buffer, and the 16 ms poll timer; its logic is the
/// shared front::MainWindowCore, for which it is the surface. Owns that logic and with it the
/// station. UI thread only.
class MainWindow : public front::MainWindowSurface {
  public:
    MainWindow(HINSTANCE instance, SettingsPlace place, front::AppServices services);
    ~MainWindow() override;

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    /// Registers the class, creates and shows the window, starts the poll; false when the
    /// window cannot be created.
    bool create(int showCommand);

    /// The message loop of the UI thread until WM_QUIT: in scan-gun mode WM_CHAR of letters,
    /// digits, "-" and "_" goes to the scan-gun buffer instead of the window, and Enter hands
    /// the line over; Space ends the recording with "空格键结束录像". Returns the quit code.
    int runMessageLoop();

    /// Text of an exception a window procedure caught (it ended the loop with code 4), once.
    std::optional<std::string> takeEscapedException();

    HWND handle() const { return window_; }
    front::MainWindowCore& core() { return *core_; }

    // front::MainWindowSurface
    void showStationView(const StationView& view) override;
    void showBusinessMode(bool photoMode) override;
    void showPreviewSettings(bool mirror, bool flip, bool zoomLabelOnScan) override;
    void repaintStatusNow() override;
    void soundPlayed(EventSound sound) override;
    void showMessage(front::MessageIcon icon, std::string_view title,
                     std::string_view text) override;

  private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void createControls();
    void layOut();
    void command(int id);
    void paint();
    void freeBackBuffer();
    void openSettingsWindow();
    void openQueryWindow();
    HBRUSH staticColours(HDC dc, HWND control);
    // Handles a message of the loop itself; true when it was taken.
    bool takeKeystroke(const MSG& message);

    HINSTANCE instance_;
    std::unique_ptr<front::MainWindowCore> core_;
    HWND window_ = nullptr;
    std::array<HWND, front::kHeaderControlCount> controls_{};
    HFONT font17_ = nullptr;
    HFONT font17Bold_ = nullptr;
    HFONT font21Bold_ = nullptr;
    HFONT font13_ = nullptr;
    bool ownsFont17_ = true;

    // Back buffer of the preview.
    HDC bufferDc_ = nullptr;
    HBITMAP bufferBitmap_ = nullptr;
    HGDIOBJ previousBitmap_ = nullptr;
    int bufferWidth_ = 0;
    int bufferHeight_ = 0;

    // What is shown, so that only changes repaint.
    std::string statusText_;
    StatusTone statusTone_ = StatusTone::Neutral;
    std::string startStopText_;
    bool startStopEnabled_ = true;
    bool cameraRunning_ = false;
    FramePtr frame_;
    LabelZoom zoom_;
    bool mirror_ = false;
    bool flip_ = false;
    bool zoomLabelOnScan_ = false;

    front::ScanGunBuffer scanGun_;
    std::optional<std::string> escapedException_;
};

}  // namespace lumenfold::win32
