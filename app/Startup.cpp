#include "app/Startup.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include <QApplication>
#include <QFile>
#include <QMessageBox>

#include "app/ExitCodes.h"
#include "app/GuardedApplication.h"
#include "app/MainWindow.h"
#include "app/SignalRelay.h"
#include "base/Utf8.h"
#include "front/Startup.h"
#include "settings/SettingsFile.h"
#include "shell/DesktopShortcut.h"
#include "ui/main/MainWindowView.h"

namespace lumenfold::app {

StartupEnvironment productEnvironment() {
    SettingsPlace place = settingsPlace();
    std::filesystem::path configDirectory = place.configDirectory;
    return {std::move(place),
            [](const QString& text) {
                QMessageBox::critical(nullptr, QString::fromUtf8(front::kFatalErrorTitle), text);
            },
            productServices,
            [configDirectory] {
                ensureDesktopShortcutAtStart(configDirectory, runningExecutablePath());
            },
            // Nothing else runs beside the window.
            {}};
}

int runLumenfold(GuardedApplication& application, const StartupOptions& options,
                 const StartupEnvironment& environment) {
    // The Windows start-up steps before the window (DPI awareness, common controls, COM,
    // media framework start) have no counterpart to prepare here: Qt is per-monitor DPI
    // aware by itself, and the camera and media libraries set themselves up when opened.
    // The event loop ends when the main window closes, not when some last window does.
    application.setQuitOnLastWindowClosed(false);
    // SIGTERM, SIGINT and SIGHUP (shutdown, kill, Ctrl-C, logout) close the window the way its
    // close box does: scanning stops, a running recording is saved, the exit code is 0. The
    // relay stays until teardown is over, so a second signal cannot cut the saving short.
    MainWindow* openWindow = nullptr;
    const SignalRelay closeOnSignal([&openWindow](int signal) {
        if (openWindow != nullptr) {
            std::fprintf(stderr, "lumenfold: signal %d: closing the window\n", signal);
            std::exchange(openWindow, nullptr)->view().close();
        }
    });
    std::unique_ptr<MainWindow> mainWindow;
    front::StartupSteps steps;
    steps.ensureDesktopShortcut = environment.ensureDesktopShortcut;
    steps.createWindow = [&] {
        const std::filesystem::path cameraFile(QFile::encodeName(options.cameraFile).toStdString());
        mainWindow = std::make_unique<MainWindow>(environment.settingsPlace,
                                                  environment.makeServices(cameraFile));
        if (!mainWindow->create()) {
            return false;
        }
        if (environment.windowCreated) {
            environment.windowCreated(*mainWindow);
        }
        openWindow = mainWindow.get();
        return true;
    };
    steps.runEventLoop = [&] {
        const int exitCode = GuardedApplication::exec();
        openWindow = nullptr;
        return exitCode;
    };
    steps.takeEscapedException = [&] { return application.takeEscapedException(); };
    steps.destroyWindow = [&] {
        openWindow = nullptr;
        mainWindow.reset();
    };
    steps.showFatalError = [&](const std::string& text) {
        environment.showFatalError(QString::fromStdU16String(utf8ToUtf16(text)));
    };
    return front::runStartupSteps(steps);
}

}  // namespace lumenfold::app
