#pragma once

#include <filesystem>
#include <functional>

#include <QString>

#include "app/CommandLine.h"
#include "app/ProductServices.h"
#include "settings/SettingsFile.h"

namespace lumenfold::app {

class GuardedApplication;
class MainWindow;

/// What start-up takes from its surroundings; tests replace the parts that need a person.
struct StartupEnvironment {
    /// Where the settings and the opt-out markers live (settingsPlace() in the product).
    SettingsPlace settingsPlace;
    /// Shows the "程序异常" message with an exception's text; a message box in the product.
    std::function<void(const QString& text)> showFatalError;
    /// The devices for a camera file (empty: the machine's cameras); productServices.
    std::function<AppServices(const std::filesystem::path& cameraFile)> makeServices;
    /// The desktop launcher step before the window (ensureDesktopShortcutAtStart in the
    /// product); empty: skipped.
    std::function<void()> ensureDesktopShortcut;
    /// Called with the main window once it is created, before the event loop runs (the
    /// screenshot tool schedules its picture here); empty in the product.
    std::function<void(MainWindow&)> windowCreated;
};

/// The product's environment: settings in the executable's place (beside it when its folder
/// is writable, else the user's XDG folders), errors in a message box, the desktop launcher
/// made when missing.
StartupEnvironment productEnvironment();

/// Runs the application on an existing application object: builds the main window, runs
/// the event loop until the window closes, tears down. SIGTERM, SIGINT and SIGHUP close the
/// window as its close box does (the running recording is saved). Returns the process exit
/// code: 0 after a normal close (also one asked for by a signal), 3 when the window cannot be
/// created, 4 after an exception (the teardown, which stops the camera and finishes a running
/// recording, still runs before the message is shown).
int runLumenfold(GuardedApplication& application, const StartupOptions& options,
                 const StartupEnvironment& environment);

}  // namespace lumenfold::app
