#pragma once

#include <QString>
#include <QStringList>

#include "app/CommandLine.h"
#include "app/Startup.h"

// The screenshot tool: the application, started as the product starts, that photographs its
// own window (or a secondary window opened through its buttons, as a user would) and quits.
// scripts/screenshots runs it under Xvfb for the pictures of the README.
namespace lumenfold::screenshot {

/// The picture could not be written (after a run that otherwise ended normally).
inline constexpr int kExitScreenshotFailed = 5;

/// What to photograph.
struct ScreenshotOptions {
    /// --screenshot FILE: the PNG to write; empty: no picture, the application as it is.
    QString file;
    /// --screenshot-delay MS: how long after start-up the picture is taken.
    int delayMs = 1500;
    /// --screenshot-window NAME: one of windowNames(), opened through the buttons that lead
    /// to it and photographed instead of the main window; empty: the main window.
    QString window;
};

/// The windows --screenshot-window knows: "settings", "scan-gun-test" and "query".
QStringList windowNames();

/// The tool's command line: its own switches, the rest read as the application reads its own.
struct ScreenshotCommandLine {
    app::CommandLine application;
    ScreenshotOptions screenshot;
    QString error;  ///< a switch of the tool that is not understood; else application.error
};

/// Reads the arguments (the program name first, as in QCoreApplication::arguments()).
ScreenshotCommandLine parseScreenshotCommandLine(const QStringList& arguments);

/// Runs the application as runLumenfold does and takes the picture options ask for, then
/// closes every window. Returns runLumenfold's exit code, or kExitScreenshotFailed when the
/// picture could not be written (or its window did not open) and no exception ended the run.
int runAndPhotograph(app::GuardedApplication& application, const app::StartupOptions& startup,
                     const ScreenshotOptions& options, app::StartupEnvironment environment);

}  // namespace lumenfold::screenshot
