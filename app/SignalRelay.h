#pragma once

#include <functional>

#include <QObject>

class QSocketNotifier;

namespace lumenfold::app {

/// Turns SIGTERM, SIGINT and SIGHUP (shutdown, kill, Ctrl-C in a terminal, logout or a closed
/// terminal) into a call on the UI thread for as long as it lives. The handler itself only
/// writes the signal's number into a pipe (nothing else is safe inside a signal handler); a
/// socket notifier reads the other end in the event loop and calls onSignal there, once per
/// signal. The previous handlers come back when it goes. One at a time per process.
class SignalRelay : public QObject {
    Q_OBJECT

  public:
    explicit SignalRelay(std::function<void(int signal)> onSignal);
    ~SignalRelay() override;

    SignalRelay(const SignalRelay&) = delete;
    SignalRelay& operator=(const SignalRelay&) = delete;

    /// Whether the handlers are in place (false when the pipe could not be made, or another
    /// relay is active).
    bool active() const { return active_; }

  private:
    void drain();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
    bool active_ = false;
};

}  // namespace lumenfold::app
