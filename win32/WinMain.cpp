// Entry point of Lumenfold on Windows: prepares the process, then runs the shared start-up
// sequence with the Win32 main window.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "front/CommandLine.h"
#include "front/Startup.h"
#include "platform/windows/MediaFoundationCameras.h"
#include "platform/windows/WindowsDesktop.h"
#include "settings/SettingsFile.h"
#include "win32/Gui.h"
#include "win32/MainWindow.h"
#include "win32/ProductServices.h"
#include "win32/WideText.h"

namespace {

using namespace lumenfold;

// Gives the arguments as UTF-8 with the program name at index 0, the form run() hands to
// front::parseCommandLine.
std::vector<std::string> commandLineArguments() {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    // Falling back to a bare program name keeps the list from being empty when Windows cannot
    // split the command line.
    if (list == nullptr) {
        return {"lumenfold"};
    }
    for (int i = 0; i < count; ++i) {
        arguments.push_back(win32::utf8(list[i]));
    }
    // The pointer array and its strings are one allocation, so a single LocalFree releases both;
    // the loop has already converted the strings to UTF-8 copies.
    LocalFree(list);
    return arguments;
}

// A GUI program has no console: usage goes to a message box.
void showUsage(const std::string& text) {
    MessageBoxW(nullptr, win32::wide(text).c_str(), L"Lumenfold", MB_OK | MB_ICONINFORMATION);
}

// Usage errors and help return before CoInitializeEx, so those paths owe no CoUninitialize.
int run(HINSTANCE instance, int showCommand) {
    const front::CommandLine commandLine = front::parseCommandLine(commandLineArguments());
    if (!commandLine.error.empty()) {
        showUsage(commandLine.error + "\n\n" + commandLine.helpText);
        return front::kExitUsage;
    }
    if (commandLine.helpRequested) {
        showUsage(commandLine.helpText);
        return front::kExitNormal;
    }
    // The manifest asks for the same; this covers a copy started without it.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    INITCOMMONCONTROLSEX controls{sizeof(controls),
                                  ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    // FAILED lets S_FALSE through (COM already initialised on this thread), which also has to be
    // balanced by a CoUninitialize.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return front::kExitPlatformFailed;
    }
    const SettingsPlace place = settingsPlace();
    int exitCode = front::kExitNormal;
    {
        // The shortcut comes before Media Foundation, as the design orders the steps.
        ensureDesktopLinkAtStart(place.configDirectory, runningExecutable());
        const MediaFoundationRuntime media;
        if (isFailure(media.status())) {
            CoUninitialize();
            return front::kExitMediaFailed;
        }
        // Declared after media, so it is destroyed first if it still holds a window when the block
        // ends. The steps capture it by reference and share it; it stays null until createWindow
        // has built the object.
        std::unique_ptr<win32::MainWindow> window;
        front::StartupSteps steps;
        steps.createWindow = [&] {
            // The camera file is UTF-8 bytes from commandLineArguments(). Going through
            // std::u8string makes the path decode them as UTF-8; a plain std::string would be read
            // in the ANSI code page and garble non-ASCII names.
            window = std::make_unique<win32::MainWindow>(
                instance, place,
                win32::productServices(
                    std::filesystem::path(std::u8string(commandLine.options.cameraFile.begin(),
                                                        commandLine.options.cameraFile.end()))));
            return window->create(showCommand);
        };
        // Dereferences window unchecked, so it may run only between createWindow and
        // destroyWindow.
        steps.runEventLoop = [&] { return window->runMessageLoop(); };
        // Unlike runEventLoop, this tolerates a null window, as when the constructor threw or
        // destroyWindow has already run.
        steps.takeEscapedException = [&]() -> std::optional<std::string> {
            return window ? window->takeEscapedException() : std::nullopt;
        };
        steps.destroyWindow = [&] { window.reset(); };
        // Without an owner, the message box does not depend on the main window existing.
        steps.showFatalError = [](const std::string& text) {
            win32::messageBox(nullptr, front::MessageIcon::Error, front::kFatalErrorTitle, text);
        };
        exitCode = front::runStartupSteps(steps);
    }
    CoUninitialize();
    return exitCode;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*commandLine*/,
                    int showCommand) {
    return run(instance, showCommand);
}
