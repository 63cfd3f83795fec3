#pragma once

#include <QString>
#include <QStringList>

namespace lumenfold::app {

/// What the command line asks for. The settings file remains the product's configuration;
/// these switches serve machines without a camera and the screenshot script.
struct StartupOptions {
    /// --camera-file FILE: a video file or an image folder that stands in as the only camera.
    QString cameraFile;
    /// --screenshot FILE (not in the help): write a PNG of the window and quit.
    QString screenshotFile;
    /// --screenshot-delay MS (not in the help): wait this long after start-up first.
    int screenshotDelayMs = 1500;
    /// --screenshot-window NAME (not in the help): open that secondary window as its button
    /// would and photograph it instead of the main window; one of screenshotWindowNames().
    QString screenshotWindow;
};

/// The outcome of reading the command line.
struct CommandLine {
    StartupOptions options;
    bool helpRequested = false;  ///< --help or -h: print helpText and exit
    QString error;               ///< non-empty when the command line is not understood
    QString helpText;            ///< usage text, always filled
};

/// The windows --screenshot-window knows: "settings", "scan-gun-test" and "query".
QStringList screenshotWindowNames();

/// Reads the arguments (the program name first, as in QCoreApplication::arguments()).
CommandLine parseCommandLine(const QStringList& arguments);

}  // namespace lumenfold::app
