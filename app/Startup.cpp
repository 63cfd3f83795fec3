#include "app/Startup.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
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
#include "settings/SettingsFile.h"
#include "shell/DesktopShortcut.h"
#include "ui/main/MainWindowView.h"

namespace lumenfold::app {

StartupEnvironment productEnvironment() {
    SettingsPlace place = settingsPlace();
    std::filesystem::path configDirectory = place.configDirectory;
    return {std::move(place),
            [](const QString& text) {
                QMessageBox::critical(nullptr, QStringLiteral("程序异常"), text);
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
    // The desktop launcher comes first; whatever happens there, the start goes on.
    if (environment.ensureDesktopShortcut) {
        environment.ensureDesktopShortcut();
    }
    std::optional<std::string> fatal;
    int exitCode = kExitNormal;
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
    try {
        const std::filesystem::path cameraFile(QFile::encodeName(options.cameraFile).toStdString());
        auto mainWindow = std::make_unique<MainWindow>(environment.settingsPlace,
                                                       environment.makeServices(cameraFile));
        if (!mainWindow->create()) {
            return kExitWindowFailed;
        }
        if (environment.windowCreated) {
            environment.windowCreated(*mainWindow);
        }
        openWindow = mainWindow.get();
        exitCode = GuardedApplication::exec();
        openWindow = nullptr;
        fatal = application.takeEscapedException();
        // Teardown also after an escaped exception, so that nothing still open is lost.
        mainWindow.reset();
    } catch (const std::exception& error) {
        fatal = error.what();
    }
    if (fatal) {
        environment.showFatalError(QString::fromStdU16String(utf8ToUtf16(*fatal)));
        return kExitException;
    }
    return exitCode;
}

}  // namespace lumenfold::app
