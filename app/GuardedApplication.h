#pragma once

#include <optional>
#include <string>

#include <QApplication>

namespace lumenfold::app {

/// The Qt application object. An exception that escapes an event handler cannot pass through
/// Qt's event loop, so it is caught here: its text is kept, every running event loop ends and
/// exec() returns kExitException. Start-up then tears down and reports it.
class GuardedApplication : public QApplication {
    Q_OBJECT

  public:
    GuardedApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    /// Text of the first exception that escaped an event handler since the last call
    /// (UTF-8), if any; forgets it.
    std::optional<std::string> takeEscapedException();

  private:
    std::optional<std::string> escapedException_;
};

}  // namespace lumenfold::app
