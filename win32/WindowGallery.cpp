// lumenfold-wingallery: opens one of the secondary windows on its own, with the product's code,
// for the tests under Wine and their photographs (the main window needs the whole station).
//   lumenfold-wingallery settings FOLDER      the settings window over FOLDER's portable settings
//   lumenfold-wingallery scan-gun-test        the scan-gun test window
//   lumenfold-wingallery query DATA_DIRECTORY the evidence query window
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/SettingsFile.h"
#include "win32/QueryWindow.h"
#include "win32/SettingsWindow.h"
#include "win32/WideText.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*commandLine*/,
                    int /*showCommand*/) {
    using namespace lumenfold;
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> arguments(list, list + count);
    LocalFree(list);
    INITCOMMONCONTROLSEX controls{sizeof(controls),
                                  ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 1;
    }
    int result = 0;
    if (arguments.size() == 3 && arguments[1] == L"settings") {
        const SettingsPlace place = portableSettingsPlace(std::filesystem::path(arguments[2]));
        win32::runSettingsWindow(nullptr, instance, loadSettings(place), {}, place, nullptr);
    } else if (arguments.size() == 2 && arguments[1] == L"scan-gun-test") {
        win32::runScanGunTest(nullptr, instance, nullptr);
    } else if (arguments.size() == 3 && arguments[1] == L"query") {
        win32::runQueryWindow(nullptr, instance, win32::utf8(arguments[2]));
    } else {
        result = 64;
    }
    CoUninitialize();
    return result;
}
