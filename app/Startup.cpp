#include "app/Startup.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <QFile>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "app/ExitCodes.h"
#include "app/GuardedApplication.h"
#include "app/MainWindow.h"
#include "base/Utf8.h"
#include "settings/SettingsFile.h"
#include "shell/DesktopShortcut.h"
#include "ui/main/MainWindowView.h"

namespace lumenfold::app {

namespace {

// The window as the display shows it when the platform can read the screen (a real X
// server), else as the widgets paint it (the offscreen platform).
QPixmap grabWindow(QWidget& window) {
    if (QScreen* screen = window.screen()) {
        QPixmap shot = screen->grabWindow(window.winId());
        if (!shot.isNull()) {
            return shot;
        }
    }
    return window.grab();
}

void scheduleScreenshot(MainWindow& mainWindow, const StartupOptions& options, bool& failed) {
    QTimer::singleShot(options.screenshotDelayMs, &mainWindow, [&mainWindow, &options, &failed] {
        const QPixmap shot = grabWindow(mainWindow.view());
        if (shot.isNull() || !shot.save(options.screenshotFile, "PNG")) {
            std::fprintf(stderr, "lumenfold: could not write the screenshot %s\n",
                         options.screenshotFile.toLocal8Bit().constData());
            failed = true;
        }
        mainWindow.view().close();
    });
}

}  // namespace

StartupEnvironment productEnvironment() {
    return {executableDirectory(),
            [](const QString& text) {
                QMessageBox::critical(nullptr, QStringLiteral("程序异常"), text);
            },
            productServices, [] { ensureDesktopShortcutAtStart(); }};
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
    bool screenshotFailed = false;
    // The event loop ends when the main window closes, not when some last window does.
    application.setQuitOnLastWindowClosed(false);
    try {
        const std::filesystem::path cameraFile(QFile::encodeName(options.cameraFile).toStdString());
        auto mainWindow = std::make_unique<MainWindow>(environment.settingsDirectory,
                                                       environment.makeServices(cameraFile));
        if (!mainWindow->create()) {
            return kExitWindowFailed;
        }
        if (!options.screenshotFile.isEmpty()) {
            scheduleScreenshot(*mainWindow, options, screenshotFailed);
        }
        exitCode = GuardedApplication::exec();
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
    if (screenshotFailed) {
        return kExitScreenshotFailed;
    }
    return exitCode;
}

}  // namespace lumenfold::app
