#include "app/Startup.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "app/ExitCodes.h"
#include "app/GuardedApplication.h"
#include "app/MainWindow.h"
#include "base/Utf8.h"
#include "settings/SettingsFile.h"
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
    if (!options.screenshotClick.isEmpty()) {
        auto* button = mainWindow.view().findChild<QPushButton*>(options.screenshotClick);
        if (button == nullptr) {
            std::fprintf(stderr, "lumenfold: no button %s to press for the screenshot\n",
                         options.screenshotClick.toLocal8Bit().constData());
            failed = true;
            QMetaObject::invokeMethod(&mainWindow.view(), &QWidget::close, Qt::QueuedConnection);
            return;
        }
        // A modal window runs its own loop inside the click; the shot below fires in it.
        QTimer::singleShot(0, button, &QPushButton::click);
    }
    QTimer::singleShot(options.screenshotDelayMs, &mainWindow, [&mainWindow, &options, &failed] {
        QWidget* modal = QApplication::activeModalWidget();
        const QPixmap shot = grabWindow(modal != nullptr ? *modal : mainWindow.view());
        if (shot.isNull() || !shot.save(options.screenshotFile, "PNG")) {
            std::fprintf(stderr, "lumenfold: could not write the screenshot %s\n",
                         options.screenshotFile.toLocal8Bit().constData());
            failed = true;
        }
        if (modal != nullptr) {
            // The main window closes once the modal window's loop has ended.
            modal->close();
            QMetaObject::invokeMethod(&mainWindow.view(), &QWidget::close, Qt::QueuedConnection);
        } else {
            mainWindow.view().close();
        }
    });
}

}  // namespace

StartupEnvironment productEnvironment() {
    return {executableDirectory(),
            [](const QString& text) {
                QMessageBox::critical(nullptr, QStringLiteral("程序异常"), text);
            },
            productServices};
}

int runLumenfold(GuardedApplication& application, const StartupOptions& options,
                 const StartupEnvironment& environment) {
    // The Windows start-up steps before the window (DPI awareness, common controls, COM,
    // media framework start) have no counterpart to prepare here: Qt is per-monitor DPI
    // aware by itself, and the camera and media libraries set themselves up when opened.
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
