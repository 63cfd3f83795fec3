#include "front/Startup.h"

#include <exception>

namespace lumenfold::front {

int runStartupSteps(const StartupSteps& steps) {
    // Whatever happens with the shortcut, the start goes on.
    if (steps.ensureDesktopShortcut) {
        steps.ensureDesktopShortcut();
    }
    std::optional<std::string> fatal;
    int exitCode = kExitNormal;
    try {
        if (!steps.createWindow()) {
            steps.destroyWindow();
            return kExitWindowFailed;
        }
        exitCode = steps.runEventLoop();
        if (steps.takeEscapedException) {
            fatal = steps.takeEscapedException();
        }
        // Teardown also after an escaped exception, so that nothing still open is lost.
        steps.destroyWindow();
    } catch (const std::exception& error) {
        fatal = error.what();
        try {
            steps.destroyWindow();
        } catch (const std::exception&) {
            // The first exception is the one reported.
        }
    }
    if (fatal) {
        steps.showFatalError(*fatal);
        return kExitException;
    }
    return exitCode;
}

}  // namespace lumenfold::front
