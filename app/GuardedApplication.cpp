/*
 * Wraps Qt's event delivery so that a std::exception leaving a handler becomes a stored text and a
 * request to exit.
 */
#include "app/GuardedApplication.h"

#include <exception>
#include <utility>

#include "app/ExitCodes.h"

namespace lumenfold::app {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        // More handlers may throw before the loops have ended; the first text stays, as the
        // likeliest cause.
        if (!escapedException_) {
            escapedException_ = error.what();
        }
        exit(kExitException);
        return false;
    }
}

std::optional<std::string> GuardedApplication::takeEscapedException() {
    return std::exchange(escapedException_, std::nullopt);
}

}  // namespace lumenfold::app
