#include "app/Startup.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "app/ExitCodes.h"
#include "app/GuardedApplication.h"
#include "app/MainWindow.h"
#include "app/SignalRelay.h"
#include "base/Utf8.h"
#include "settings/SettingsFile.h"
#include "shell/DesktopShortcut.h"
#include "ui/main/MainWindowView.h"
#include "ui/query/QueryWindow.h"
#include "ui/settings/ScanGunTestWindow.h"
#include "ui/settings/SettingsWindow.h"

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

// One step on the way to a secondary window: the button to press in the window in front and
// the window it opens.
struct WindowStep {
    const char* button;
    const char* window;
};

std::vector<WindowStep> stepsToWindow(const QString& name) {
    if (name == QStringLiteral("query")) {
        return {{"queryButton", ui::kQueryWindowObjectName}};
    }
    std::vector<WindowStep> steps = {{"settingsButton", ui::kSettingsWindowObjectName}};
    if (name == QStringLiteral("scan-gun-test")) {
        steps.push_back({"scanGunTestButton", ui::kScanGunTestWindowObjectName});
    }
    return steps;
}

// A scan as a packer would make it, so that the test window shows its success line.
void scanIntoTest(QWidget& window) {
    auto* edit = window.findChild<QLineEdit*>(QStringLiteral("scanGunEdit"));
    if (edit == nullptr) {
        return;
    }
    edit->setText(QStringLiteral("SF1234567890123"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &enter);
}

// Presses the buttons that lead to the window named in options (as a user would, so each
// window opens modally over the one before), photographs it, then closes every window.
void photographSecondaryWindow(MainWindow& mainWindow, const StartupOptions& options,
                               bool& failed) {
    constexpr int kTickMs = 100;
    constexpr int kMaxTicks = 100;
    // Time for the window to fill in what it measures (the disk indicator steps every second).
    constexpr int kSettleTicks = 15;
    auto* timer = new QTimer(&mainWindow);
    timer->setInterval(kTickMs);
    QObject::connect(
        timer, &QTimer::timeout, timer,
        [timer, &mainWindow, &options, &failed, steps = stepsToWindow(options.screenshotWindow),
         reached = std::size_t{0}, pressed = false, shot = false, ticks = 0,
         settled = 0]() mutable {
            QWidget* front = QApplication::activeModalWidget();
            if (front == nullptr) {
                front = &mainWindow.view();
            }
            if (shot || ++ticks > kMaxTicks) {
                if (!shot) {
                    std::fprintf(stderr,
                                 "lumenfold: the window to photograph did "
                                 "not open\n");
                    failed = true;
                    shot = true;
                }
                // Close from the front: each window's loop ends before the next.
                if (front != &mainWindow.view()) {
                    front->close();
                } else {
                    timer->stop();
                    mainWindow.view().close();
                }
                return;
            }
            if (reached < steps.size()) {
                if (front->objectName() == QLatin1StringView(steps[reached].window)) {
                    if (front->objectName() ==
                        QLatin1StringView(ui::kScanGunTestWindowObjectName)) {
                        scanIntoTest(*front);
                    }
                    ++reached;
                    pressed = false;
                } else if (!pressed) {
                    auto* button =
                        front->findChild<QPushButton*>(QLatin1StringView(steps[reached].button));
                    if (button != nullptr) {
                        QMetaObject::invokeMethod(button, &QPushButton::click,
                                                  Qt::QueuedConnection);
                        pressed = true;
                    }
                }
                return;
            }
            // The query window is photographed with its list, once its
            // search is back.
            if (front->objectName() == QLatin1StringView(ui::kQueryWindowObjectName)) {
                auto* search = front->findChild<QPushButton*>(QStringLiteral("searchButton"));
                if (search != nullptr && !search->isEnabled()) {
                    return;
                }
            }
            if (++settled < kSettleTicks) {
                return;
            }
            const QPixmap picture = grabWindow(*front);
            if (picture.isNull() || !picture.save(options.screenshotFile, "PNG")) {
                std::fprintf(stderr, "lumenfold: could not write the screenshot %s\n",
                             options.screenshotFile.toLocal8Bit().constData());
                failed = true;
            }
            shot = true;
        });
    timer->start();
}

void scheduleScreenshot(MainWindow& mainWindow, const StartupOptions& options, bool& failed) {
    if (!options.screenshotWindow.isEmpty()) {
        QTimer::singleShot(options.screenshotDelayMs, &mainWindow,
                           [&mainWindow, &options, &failed] {
                               photographSecondaryWindow(mainWindow, options, failed);
                           });
        return;
    }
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
        auto mainWindow = std::make_unique<MainWindow>(environment.settingsDirectory,
                                                       environment.makeServices(cameraFile));
        if (!mainWindow->create()) {
            return kExitWindowFailed;
        }
        if (!options.screenshotFile.isEmpty()) {
            scheduleScreenshot(*mainWindow, options, screenshotFailed);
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
    if (screenshotFailed) {
        return kExitScreenshotFailed;
    }
    return exitCode;
}

}  // namespace lumenfold::app
