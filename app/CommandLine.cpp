#include "app/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace lumenfold::app {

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
    parser.addOptions({help, cameraFile});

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
    return result;
}

}  // namespace lumenfold::app
