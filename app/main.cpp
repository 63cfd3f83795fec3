// Entry point of Lumenfold: reads the command line, then runs the application.
#include <cstdio>

#include "app/ApplicationIcon.h"
#include "app/CommandLine.h"
#include "app/ExitCodes.h"
#include "app/GuardedApplication.h"
#include "app/Startup.h"
#include "base/MemoryReuse.h"
#include "settings/SettingsFile.h"
#include "ui/common/QtTranslations.h"

int main(int argc, char* argv[]) {
    using namespace lumenfold::app;
    // Process-wide allocator settings have to be in place before other threads run, so this
    // precedes the application object.
    lumenfold::keepFreedMemoryForReuse();
    GuardedApplication application(argc, argv);
    GuardedApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
    GuardedApplication::setWindowIcon(applicationIcon(lumenfold::executableDirectory()));
    // Missing translations only cost a warning; start-up goes on.
    if (!lumenfold::ui::installQtChineseTranslations(application)) {
        std::fputs(
            "lumenfold: Qt's Chinese translations are missing; standard buttons and "
            "dialogs stay in English\n",
            stderr);
    }
    // Parsed from Qt's argument list, not argv: Qt has already taken out the options it handles
    // itself, such as -platform.
    const CommandLine commandLine = parseCommandLine(GuardedApplication::arguments());
    // Checked ahead of helpRequested, so a command line with both ends as a usage error on stderr.
    if (!commandLine.error.isEmpty()) {
        // The toLocal8Bit temporaries live until the whole call ends, which keeps the constData
        // pointers valid.
        std::fprintf(stderr, "lumenfold: %s\n\n%s", commandLine.error.toLocal8Bit().constData(),
                     commandLine.helpText.toLocal8Bit().constData());
        return kExitUsage;
    }
    if (commandLine.helpRequested) {
        std::fputs(commandLine.helpText.toLocal8Bit().constData(), stdout);
        return kExitNormal;
    }
    return runLumenfold(application, commandLine.options, productEnvironment());
}
