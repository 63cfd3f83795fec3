#include "app/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace lumenfold::app {

namespace {
// Longest screenshot delay accepted: ten minutes.
constexpr int kMaxScreenshotDelayMs = 600'000;
}  // namespace

QStringList screenshotWindowNames() {
    return {QStringLiteral("settings"), QStringLiteral("scan-gun-test"), QStringLiteral("query")};
}

CommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Lumenfold: evidence videos and photos of parcel packing."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption cameraFile(
        QStringLiteral("camera-file"),
        QStringLiteral("Use a video file or an image folder as the only camera (looping)."),
        QStringLiteral("FILE"));
    QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                  QStringLiteral("Write a PNG of the main window and quit."),
                                  QStringLiteral("FILE"));
    screenshot.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption screenshotDelay(
        QStringLiteral("screenshot-delay"),
        QStringLiteral("Milliseconds between start-up and the screenshot."), QStringLiteral("MS"));
    screenshotDelay.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption screenshotWindow(
        QStringLiteral("screenshot-window"),
        QStringLiteral("Photograph this secondary window instead of the main window."),
        QStringLiteral("NAME"));
    screenshotWindow.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({help, cameraFile, screenshot, screenshotDelay, screenshotWindow});

    CommandLine result;
    result.helpText = parser.helpText();
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.error =
            QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());
        return result;
    }
    result.helpRequested = parser.isSet(help);
    if (parser.isSet(cameraFile)) {
        result.options.cameraFile = parser.value(cameraFile);
        if (result.options.cameraFile.isEmpty()) {
            result.error = QStringLiteral("--camera-file needs a file or folder name");
            return result;
        }
    }
    if (parser.isSet(screenshot)) {
        result.options.screenshotFile = parser.value(screenshot);
        if (result.options.screenshotFile.isEmpty()) {
            result.error = QStringLiteral("--screenshot needs a file name");
            return result;
        }
    }
    if (parser.isSet(screenshotDelay)) {
        bool ok = false;
        const int delay = parser.value(screenshotDelay).toInt(&ok);
        if (!ok || delay < 0 || delay > kMaxScreenshotDelayMs) {
            result.error = QStringLiteral("--screenshot-delay needs milliseconds from 0 to %1")
                               .arg(kMaxScreenshotDelayMs);
            return result;
        }
        result.options.screenshotDelayMs = delay;
    }
    if (parser.isSet(screenshotWindow)) {
        result.options.screenshotWindow = parser.value(screenshotWindow);
        if (!screenshotWindowNames().contains(result.options.screenshotWindow)) {
            result.error = QStringLiteral("--screenshot-window needs one of: %1")
                               .arg(screenshotWindowNames().join(QStringLiteral(", ")));
            return result;
        }
    }
    return result;
}

}  // namespace lumenfold::app
