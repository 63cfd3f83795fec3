#pragma once

#include <QString>
#include <QStringList>

namespace lumenfold::app {

/// What the command line asks for (front::StartupOptions in Qt's strings).
struct StartupOptions {
    /// --camera-file FILE: a video file or an image folder that stands in as the only camera.
    QString cameraFile;
};

/// The outcome of reading the command line.
struct CommandLine {
    StartupOptions options;
    bool helpRequested = false;  ///< --help or -h: print helpText and exit
    QString error;               ///< non-empty when the command line is not understood
    QString helpText;            ///< usage text, always filled
};

/// Reads the arguments (the program name first, as in QCoreApplication::arguments()) with
/// front::parseCommandLine.
CommandLine parseCommandLine(const QStringList& arguments);

}  // namespace lumenfold::app
