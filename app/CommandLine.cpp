/*
 * Turns the arguments into UTF-8, lets front::parseCommandLine interpret them and copies its
 * answer into Qt strings; no option is interpreted here.
 */
#include "app/CommandLine.h"

#include <string>
#include <vector>

#include "front/CommandLine.h"

namespace lumenfold::app {

CommandLine parseCommandLine(const QStringList& arguments) {
    std::vector<std::string> utf8;
    utf8.reserve(static_cast<std::size_t>(arguments.size()));
    for (const QString& argument : arguments) {
        utf8.push_back(argument.toUtf8().toStdString());
    }
    const front::CommandLine parsed = front::parseCommandLine(utf8);
    CommandLine result;
    // Options are copied one by one, so a new front option reaches the application only with its
    // own line here.
    result.options.cameraFile = QString::fromStdString(parsed.options.cameraFile);
    result.helpRequested = parsed.helpRequested;
    result.error = QString::fromStdString(parsed.error);
    result.helpText = QString::fromStdString(parsed.helpText);
    return result;
}

}  // namespace lumenfold::app
